/*
 * Checks both directions of a bulk edit: the exact text written for a request, and the reading of
 * the answer. Requests are compared byte for byte, so member order, omitted members, key order and
 * escapes are all fixed here. Answers are read from text only, first against a table of accepted
 * and refused bodies, then by looking at the records that come out.
 */
#include <gtest/gtest.h>

#include <limits>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/bulk.hpp"

namespace vrk::records {
namespace {

using nlohmann::json;
using namespace conformance;

// ---- the request text ----

struct WriterCase {
  // Printed when a case fails, to tell which one it was.
  const char* what;
  BulkRequest request;
  std::string text;
};

// The defaults stand for a plain edit, with no expected value and not forced, so a case spells out
// only what it is about.
BulkRow row(std::uint64_t id, FieldValues set, FieldValues expect = {}, bool force = false) {
  return BulkRow{.id = id, .set = std::move(set), .expect = std::move(expect), .force = force};
}

TEST(BulkRequestWriting, ExactText) {
  // The cases fix what may be left out. "set" is written even when empty, "expect" only when it
  // has entries, "force" only when true, and "station" whenever it is present, even as an empty
  // string. Keys inside a set are sorted by byte: Zeta comes before alpha because capitals have
  // lower codes, price before priceTtc because it is a prefix, and é last because its UTF-8 bytes
  // are above ASCII. Rows keep the caller's order, so the largest id can come before 0.
  const WriterCase cases[] = {
      {"expected value", {"product", {row(7, {{"active", true}}, {{"active", false}})}, std::nullopt},
       R"({"entity":"product","rows":[{"id":7,"set":{"active":true},"expect":{"active":false}}]})"},
      {"forced, no expectation", {"product", {row(7, {{"active", true}}, {}, true)}, std::nullopt},
       R"({"entity":"product","rows":[{"id":7,"set":{"active":true},"force":true}]})"},
      {"neither", {"product", {row(7, {{"active", true}})}, std::nullopt},
       R"({"entity":"product","rows":[{"id":7,"set":{"active":true}}]})"},
      {"keys in byte order", {"product", {row(7, {{"quantity", 5}, {"active", true}})}, std::nullopt},
       R"({"entity":"product","rows":[{"id":7,"set":{"active":true,"quantity":5}}]})"},
      {"station", {"category", {row(3, {{"name", "Chaises"}})}, "Caisse 1"},
       R"({"entity":"category","rows":[{"id":3,"set":{"name":"Chaises"}}],"station":"Caisse 1"})"},
      {"empty station", {"group", {}, ""}, R"({"entity":"group","rows":[],"station":""})"},
      {"no rows", {"product", {}, std::nullopt}, R"({"entity":"product","rows":[]})"},
      {"empty set and expect, not forced", {"customer", {row(3, {})}, std::nullopt},
       R"({"entity":"customer","rows":[{"id":3,"set":{}}]})"},
      {"expect and force both", {"order", {row(9, {{"state", 4}}, {{"state", 3}}, true)}, std::nullopt},
       R"({"entity":"order","rows":[{"id":9,"set":{"state":4},"expect":{"state":3},"force":true}]})"},
      {"byte order: capitals first, prefix before longer",
       {"product", {row(1, {{"price", "1"}, {"priceTtc", "2"}, {"Zeta", 0}, {"alpha", 0}, {"é", 0}})}, std::nullopt},
       R"({"entity":"product","rows":[{"id":1,"set":{"Zeta":0,"alpha":0,"price":"1","priceTtc":"2","é":0}}]})"},
      {"ids 0 and max, rows in caller order",
       {"cart_rule", {row(std::numeric_limits<std::uint64_t>::max(), {}), row(0, {{"code", "ETE"}})}, std::nullopt},
       R"({"entity":"cart_rule","rows":[{"id":18446744073709551615,"set":{}},{"id":0,"set":{"code":"ETE"}}]})"},
      {"JSON values",
       {"product",
        {row(2,
             {{"a", nullptr},
              {"b", -3},
              {"c", 12.5},
              {"d", json::array({1, "x", false})},
              {"e", json{{"z", 1}, {"m", json::object()}}},
              {"f", 18446744073709551615u},
              {"g", 0.1}})},
        std::nullopt},
       R"({"entity":"product","rows":[{"id":2,"set":{"a":null,"b":-3,"c":12.5,"d":[1,"x",false],"e":{"m":{},"z":1},"f":18446744073709551615,"g":0.1}}]})"},
      {"string escapes",
       {"product", {row(4, {{"name", "a\"b\\c\b\f\n\r\t\x01\x1f é €"}})}, "st\"ation"},
       "{\"entity\":\"product\",\"rows\":[{\"id\":4,\"set\":{\"name\":\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f é €\"}}],"
       "\"station\":\"st\\\"ation\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_bulk_request(c.request), c.text) << c.what;
    std::string appended = "prefix";
    // This overload adds to the end of the string it is given. The prefix shows that it neither
    // clears nor overwrites what a caller has already put there.
    write_bulk_request(c.request, appended);
    EXPECT_EQ(appended, "prefix" + c.text) << c.what;
    // Writing the same request twice has to give the same text.
    EXPECT_EQ(write_bulk_request(c.request), write_bulk_request(c.request)) << c.what;
  }
}

TEST(BulkRequestWriting, RowAlone) {
  std::string out;
  // A row written alone has the same form as inside a request, with no envelope and no separator,
  // so a caller joining rows has to add the commas.
  write_bulk_row(row(7, {{"active", true}}, {{"active", false}}), out);
  EXPECT_EQ(out, R"({"id":7,"set":{"active":true},"expect":{"active":false}})");
}

// ---- the answer, read from the body text ----

const std::string product_row =
    R"({"id":7,"reference":"R","name":"N","categoryId":3,"category":"C","price":"19.90","wholesalePrice":"8",)"
    R"("taxRate":"20","quantity":5,"ean13":"","weight":"0","active":true,"dateUpd":"2024-05-01 10:00:00"})";

// Wraps raw results in the smallest valid answer, since "rows" may be absent and "results" may
// not.
std::string results(const std::string& inner) { return R"({"results":[)" + inner + "]}"; }

// The second column is na throughout because there is no value reader to compare with. A status
// may be a string or an object with one key and a null value, so {"error":null} is read and a
// second key is refused. In a result, message and current may be null or absent, yet the array
// form needs at least the first two elements. The last row cases edit product_row: one inserts a
// second price right after the opening brace, the other swaps the 7 characters of "19.90" with its
// quotes for a bare number.
const std::vector<Case> response_cases = {
    {results(R"({"id":7,"status":"ok"})"), na, ok},
    {results(R"({"id":7,"status":"ok","message":null,"current":null})"), na, ok},
    {results(R"({"id":7,"status":"conflict","message":"modifié","current":{"active":false,"price":"1.00"}})"), na, ok},
    {R"({"results":[],"rows":[)" + product_row + "]}", na, ok},
    {R"({"results":[],"rows":null})", na, "invalid type: null, expected a sequence"},
    {R"({"results":null})", na, "invalid type: null, expected a sequence"},
    {R"({"rows":[]})", na, "missing field `results`"},
    {"{}", na, "missing field `results`"},
    {results(R"({"id":7,"status":"OK"})"), na, "unknown variant `OK`, expected one of `ok`, `conflict`, `error`"},
    {results(R"({"id":7,"status":"ok"},{"id":8,"status":"pending"})"), na,
     "unknown variant `pending`, expected one of `ok`, `conflict`, `error`"},
    {results(R"({"id":7,"status":{"error":null}})"), na, ok},
    {results(R"({"id":7,"status":{"Error":null}})"), na,
     "unknown variant `Error`, expected one of `ok`, `conflict`, `error`"},
    {results(R"({"id":7,"status":{"error":1}})"), na, "invalid type: integer `1`, expected unit"},
    {results(R"({"id":7,"status":{"error":null,"ok":null}})"), na, "expected value"},
    {results(R"({"id":7,"status":{}})"), na, "expected value"},
    {results(R"({"id":7,"status":null})"), na, "expected value"},
    {results(R"({"id":7,"status":1})"), na, "expected value"},
    {results(R"({"id":7})"), na, "missing field `status`"},
    {results(R"({"status":"ok"})"), na, "missing field `id`"},
    {results(R"({"id":7,"status":"ok","id":8})"), na, "duplicate field `id`"},
    {results(R"({"id":7,"status":"ok","message":5})"), na, "invalid type: integer `5`, expected a string"},
    {results(R"({"id":7,"status":"ok","current":[]})"), na, "invalid type: sequence, expected a map"},
    {results(R"({"id":7,"status":"ok","current":"x"})"), na, "invalid type: string \"x\", expected a map"},
    {results(R"({"id":-7,"status":"ok"})"), na, "invalid value: integer `-7`, expected u64"},
    {results(R"([7,"ok"])"), na, ok},
    {results(R"([7,"error","refusé",null])"), na, ok},
    {results("[7]"), na, "invalid length 1, expected struct RowResult with 4 elements"},
    {results("[]"), na, "invalid length 0, expected struct RowResult with 4 elements"},
    {results(R"([7,"ok",null,null,1])"), na, "trailing characters"},
    {R"({"results":[],"rows":[)" + std::string(product_row).insert(1, R"("price":"1.00",)") + "]}", na,
     "duplicate field `price`"},
    {R"({"results":[],"rows":[)" + std::string(product_row).replace(product_row.find(R"("19.90")"), 7, "19.9") + "]}",
     na, "invalid type: floating point `19.9`, expected a Decimal type representing a fixed-point number"},
    {R"([[{"id":7,"status":"ok"}]])", na, ok},
    {"[[],[" + product_row + "]]", na, ok},
    {"[]", na, "invalid length 0, expected struct BulkResponse with 2 elements"},
    {"[[],[],1]", na, "trailing characters"},
    {R"({"results":[]} {})", na, "trailing characters"},
    {R"({"results":[],"extra":{"x":[1,2,{"y":null}]}})", na, ok},
    {"null", na, "invalid type: null, expected struct BulkResponse"},
    {"", na, "EOF while parsing a value"},
};

TEST(BulkResponseReading, ConformanceTable) {
  // nullptr takes the place of the value reader, in line with the na column.
  run_cases(response_cases, nullptr, parse_bulk_response_body);
}

TEST(BulkResponseReading, KeepsResultsInOrderWhateverTheirCount) {
  // Three results for two rows sent: the reader keeps them all, the bulk run judges.
  auto answer = parse_bulk_response_body(
      R"({"results":[{"id":0,"status":"ok","current":{"id":51}},[7,{"conflict":null},"modifié",{"price":"2.00","price":"3.00"}],)"
      R"({"status":"error","id":9,"message":"refusé"}],"rows":[)" + product_row + "]}");
  ASSERT_TRUE(answer) << error_message(answer.error());
  // Stops the test on a wrong count, since the lines below index into the results.
  ASSERT_EQ(answer->results.size(), 3u);
  // The result keeps id 0 as sent while the 51 stays inside current; the reader doesn't carry one
  // over to the other.
  EXPECT_EQ(answer->results[0], (RowResult{0, RowStatus::ok, std::nullopt, FieldValues{{"id", 51}}}));
  // "price" occurs twice in current and the last value wins. A map of free keys accepts the
  // repetition, unlike the record's own members, where a second id is refused.
  EXPECT_EQ(answer->results[1], (RowResult{7, RowStatus::conflict, "modifié", FieldValues{{"price", "3.00"}}}));
  // A current that is absent is read as no value, not as an empty map.
  EXPECT_EQ(answer->results[2], (RowResult{9, RowStatus::error, "refusé", std::nullopt}));
  ASSERT_EQ(answer->rows.size(), 1u);
  // The price keeps its trailing zero, so the decimal holds the scale that was sent and not just
  // the amount.
  EXPECT_EQ(answer->rows[0].price.to_string(), "19.90");
  auto bare = parse_bulk_response_body(R"({"results":[]})");
  ASSERT_TRUE(bare);
  // Absent rows are read as an empty list, so callers can loop over them without a check.
  EXPECT_TRUE(bare->rows.empty());
}

}  // namespace
}  // namespace vrk::records
