/*
 * Pins the exact text that the JSON writer produces for the shared records, in compact, pretty and
 * array form, and checks that written rows can be read again. Most tests fill a record, write it
 * and compare whole strings, so member order, spacing and escapes all count. The last test works
 * on raw text instead: it turns an object with known keys into an array of its values without
 * going through a record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json_test_records.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"

using namespace jt;
using vrk::base::read_record;
using vrk::base::write_json;
using vrk::base::write_json_pretty;

namespace {

// Leaves `locked_by`, `image_id` and `payment` at their defaults, so the tests also see null, 0
// and "0" written.
Row sample_row() {
  Row r;
  r.id = 18446744073709551615ull;  // beyond 2^53: still written exactly
  r.name = "Écrou \"M4\"\\\n\t\x01";
  // The trailing zero matters: the price must come out as "12.30", not "12.3".
  r.price = *Decimal::parse("12.30");
  r.quantity = -3;
  r.active = true;
  r.category_ids = {4, 2};
  return r;
}

TEST(JsonWriterTest, CompactFollowsTheMemberOrderAndWritesNoneAsNull) {
  EXPECT_EQ(write_json(sample_row()),
            R"({"id":18446744073709551615,"name":"Écrou \"M4\"\\\n\t\u0001","price":"12.30","quantity":-3,)"
            R"("active":true,"lockedBy":null,"imageId":0,"categoryIds":[4,2],"payment":"0"})");
}

// Reads one row from compact text, from a Json value and from pretty text. Each result is written
// again and compared as text, which covers all members at once. The ASSERT lines end the test
// before a failed result is dereferenced.
TEST(JsonWriterTest, WrittenRecordsReadBackOnBothPaths) {
  const Row row = sample_row();
  const std::string text = write_json(row);
  const auto by_text = read_record<Row>(text);
  ASSERT_TRUE(by_text) << by_text.error().text();
  EXPECT_EQ(write_json(*by_text), text);
  const auto by_value = read_record<Row>(vrk::base::to_json_value(row));
  ASSERT_TRUE(by_value) << by_value.error().text();
  EXPECT_EQ(write_json(*by_value), text);
  const auto pretty = read_record<Row>(write_json_pretty(row));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(write_json(*pretty), text);
}

TEST(JsonWriterTest, PrettyFormIndentsTwoSpacesPerLevel) {
  Page page;
  page.items.push_back(Row{});
  // One element is enough to break the inner list over several lines; an empty list stays [] on
  // one line, as the next expectation shows.
  page.items[0].category_ids = {1};
  EXPECT_EQ(write_json_pretty(page),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": 0,\n"
            "      \"name\": \"\",\n"
            "      \"price\": \"0\",\n"
            "      \"quantity\": 0,\n"
            "      \"active\": false,\n"
            "      \"lockedBy\": null,\n"
            "      \"imageId\": 0,\n"
            "      \"categoryIds\": [\n"
            "        1\n"
            "      ],\n"
            "      \"payment\": \"0\"\n"
            "    }\n"
            "  ],\n"
            "  \"nextAfterId\": null,\n"
            "  \"hasMore\": false\n"
            "}");
  EXPECT_EQ(write_json_pretty(Page{}), "{\n  \"items\": [],\n  \"nextAfterId\": null,\n  \"hasMore\": false\n}");
  EXPECT_EQ(vrk::base::write_json_value(Json::object(), true), "{}");
}

TEST(JsonWriterTest, SkipEmptyMembersAreLeftOutOnlyWhenEmpty) {
  Flags f;
  f.station = "caisse";
  EXPECT_EQ(write_json(f), R"({"station":"caisse","op":"upsert"})");
  // An optional holding an empty text is not empty for SkipEmpty; only one without a value is. So
  // "note":"" must appear below.
  f.note = "";
  f.demo = true;
  // Inserted before `active` but expected after it, since the map sorts its keys.
  f.expect["price"] = Json("1.5");
  f.expect["active"] = Json(true);
  f.op = Op::Delete;
  EXPECT_EQ(write_json(f), R"({"station":"caisse","note":"","demo":true,"expect":{"active":true,"price":"1.5"},"op":"delete"})");
}

TEST(JsonWriterTest, FlattenedRecordsPairsAndFloats) {
  Detail d;
  d.row.id = 5;
  d.row.price = *Decimal::parse("19.90");
  d.weight = "0.250";
  d.categories = {{3, "Vis"}, {9, "Écrous"}};
  // A whole double keeps a fraction in the text, 1250.0, so it still looks like a float.
  d.value = 1250;
  EXPECT_EQ(write_json(d),
            R"({"id":5,"name":"","price":"19.90","quantity":0,"active":false,"lockedBy":null,"imageId":0,)"
            R"("categoryIds":[],"payment":"0","weight":"0.250","categories":[[3,"Vis"],[9,"Écrous"]],"value":1250.0})");
  struct Case {
    double value;
    const char* text;
  };
  // The sign of negative zero is kept. JSON has no number for NaN or infinity, so both are written
  // as null.
  const Case floats[] = {{1250, "1250.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e21, "1e+21"},
                         {-0.0, "-0.0"}, {std::nan(""), "null"},
                         {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : floats) {
    d.value = c.value;
    const std::string out = write_json(d);
    // `value` is the last member and no float text holds a colon, so what follows the last colon
    // is the number and the closing brace, such as 0.1}.
    EXPECT_EQ(out.substr(out.rfind(':') + 1), std::string(c.text) + "}") << c.text;
  }
}

TEST(JsonWriterTest, TextsKeepUtf8AndRepairIllFormedBytes) {
  One<std::string> s;
  // E2 82 AC is the UTF-8 form of the euro sign and passes unchanged, as does 7F. FF can't occur
  // in UTF-8, so it is replaced by EF BF BD, the replacement character U+FFFD.
  s.v = "déjà \xE2\x82\xAC \x7f \xff!";
  EXPECT_EQ(write_json(s), "{\"v\":\"déjà € \x7f \xEF\xBF\xBD!\"}");
  One<std::vector<Op>> ops;
  ops.v = {Op::Upsert, Op::Delete};
  EXPECT_EQ(write_json(ops), R"({"v":["upsert","delete"]})");
}

TEST(JsonWriterTest, ArrayFormWritesEveryMemberByPositionAndReadsBack) {
  const Row row = sample_row();
  // The text starts non-empty to show that the call appends and keeps what was there. The x is cut
  // off again before reading back.
  std::string text = "x";
  vrk::base::append_json_values(text, row);
  EXPECT_EQ(text, R"(x[18446744073709551615,"Écrou \"M4\"\\\n\t\u0001","12.30",-3,true,null,0,[4,2],"0"])");
  const auto back = read_record<Row>(std::string_view(text).substr(1));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(write_json(*back), write_json(row));
  // constexpr makes the compiler work out the names, so this stops building if they can no longer
  // be had at compile time.
  constexpr auto names = vrk::base::member_names<Row>();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            (std::vector<std::string_view>{"id", "name", "price", "quantity", "active", "lockedBy", "imageId",
                                           "categoryIds", "payment"}));
}

// Values are copied as raw text, so -2.5e3 stays -2.5e3. The keys must match `names` exactly, in
// number, spelling and order, with no white space between the parts.
TEST(JsonWriterTest, ObjectValuesAreTakenOnlyFromTheNamedKeysInTheirOrder) {
  const std::vector<std::string_view> names = {"id", "name", "tags"};
  struct Case {
    const char* text;
    const char* values;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"id":1,"name":"x","tags":[]})", R"([1,"x",[]])"},
      // Brackets, commas, quotes and escaped backslashes inside values stay as they are.
      {R"({"id":-2.5e3,"name":"a,\"b}\\","tags":[["],",{"k":[1]}],null]})",
       R"([-2.5e3,"a,\"b}\\",[["],",{"k":[1]}],null]])"},
      {R"({"id":null,"name":"\\\\","tags":{"a":"}"}})", R"([null,"\\\\",{"a":"}"}])"},
      {R"({"name":"x","id":1,"tags":[]})", nullptr},         // another order
      {R"({"id":1,"name":"x"})", nullptr},                   // a key missing
      {R"({"id":1,"name":"x","tags":[],"more":1})", nullptr},  // one more
      {R"({"id":1,"names":"x","tags":[]})", nullptr},        // another key
      {R"({"id":1, "name":"x","tags":[]})", nullptr},        // white space
      {R"({"id":1,"name":"x,"tags":[]})", nullptr},          // a cut string
      {R"({"id":,"name":"x","tags":[]})", nullptr},          // no value
      {R"({"id":1,"name":"x","tags":[})", nullptr},          // an open list
      {R"({"id":1,"name":"x","tags":[]}})", nullptr},        // trailing bytes
      {R"([1,"x",[]])", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Text put there beforehand shows that a refusal leaves the output as it was, even when the
    // fault comes last, as with trailing bytes.
    std::string out = "kept";
    const bool taken = vrk::base::append_object_values(out, c.text, names);
    EXPECT_EQ(taken, c.values != nullptr) << c.text;
    EXPECT_EQ(out, std::string("kept") + (c.values ? c.values : "")) << c.text;
  }
  // With no names, an empty object is accepted and gives an empty array.
  std::string none;
  EXPECT_TRUE(vrk::base::append_object_values(none, "{}", {}));
  EXPECT_EQ(none, "[]");
}

}  // namespace
