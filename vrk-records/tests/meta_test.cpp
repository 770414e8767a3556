/*
 * Checks how the shop's meta record is read from body text, in object and in array form. String
 * macros supply the required part of a valid body, and the table rows add one deviation each or
 * close it as it is. The table fixes the acceptance or the message for each input. The tests after
 * it look at what the table cannot show: default values, equality of both forms, repeated map
 * keys, list order and the position in an error.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/meta.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// These macros expand to string literals, which the compiler joins with the literals beside them.
// This one ends in a comma, so another member has to follow it.
#define META_HEAD R"("moduleVersion":"1.4.0","apiVersion":1,"psVersion":"8.1.2","phpVersion":"8.2",)"
// Completes the seven required members and ends without a comma or brace, so a row can close the
// object or append `,"name":value` first.
#define META_BASE META_HEAD R"("shopIds":[1],"capabilities":["pages.before"],"counts":{"product":12})"
// The same seven values by position, with the closing bracket left to the row. What a row appends
// therefore starts at the eighth element, the change cursor. Six more fill all 13 places, and the
// one after that is refused as trailing characters. Closing at once is fine, since the last six
// have defaults.
#define META_ARRAY R"("1.4.0",1,"8.1.2","8.2",[1],["pages.before"],{"product":12})"

// The meta is read from the body text only.
const std::vector<Case> meta_cases = {
    {"{" META_BASE "}", na, ok},
    {"{" META_BASE R"(,"apiVersion2":2,"extra":{"a":[1,{"b":null}]},"more":[[]])" "}", na, ok},
    {"{" META_BASE R"(,"maxIds":null})", na, "invalid type: null, expected a map"},
    {R"({"moduleVersion":"1","apiVersion":2,"psVersion":"8","phpVersion":"8","shopIds":[],"capabilities":[],"counts":{}})", na, ok},
    {"{" META_HEAD R"("shopIds":[-1],"capabilities":[],"counts":{}})", na, "invalid value: integer `-1`, expected u32"},
    {"{" META_HEAD R"("shopIds":[4294967296],"capabilities":[],"counts":{}})", na, "invalid value: integer `4294967296`, expected u32"},
    {"{" META_HEAD R"("shopIds":[1],"capabilities":[],"counts":{"product":12.5}})", na, "invalid type: floating point `12.5`, expected u64"},
    {"{" META_HEAD R"("shopIds":[1],"capabilities":[],"counts":{"product":-2}})", na, "invalid value: integer `-2`, expected u64"},
    {"{" META_HEAD R"("shopIds":1,"capabilities":[],"counts":{}})", na, "invalid type: integer `1`, expected a sequence"},
    {"{" META_HEAD R"("shopIds":[],"capabilities":"pages.before","counts":{}})", na, "invalid type: string \"pages.before\", expected a sequence"},
    {"{" META_HEAD R"("shopIds":[],"capabilities":[1],"counts":{}})", na, "invalid type: integer `1`, expected a string"},
    {"{" META_HEAD R"("shopIds":[],"capabilities":[],"counts":[]})", na, "invalid type: sequence, expected a map"},
    {"{" META_BASE R"(,"changeCursor":-1})", na, "invalid value: integer `-1`, expected u64"},
    {"{" META_BASE R"(,"changeCursor":1.0})", na, "invalid type: floating point `1.0`, expected u64"},
    {"{" META_BASE R"(,"changeCursor":1e3})", na, "invalid type: floating point `1000.0`, expected u64"},
    {"{" META_BASE R"(,"changeCursor":"5"})", na, "invalid type: string \"5\", expected u64"},
    {"{" META_BASE R"(,"thumbnailType":null})", na, "invalid type: null, expected a string"},
    {"{" META_BASE R"(,"apiVersion":1})", na, "duplicate field `apiVersion`"},
    {"{" META_BASE R"(,"moduleVersion":7})", na, "duplicate field `moduleVersion`"},
    {R"({"moduleVersion":"1","apiVersion":-1})", na, "invalid value: integer `-1`, expected u32"},
    {R"({"moduleVersion":"1","apiVersion":4294967296})", na, "invalid value: integer `4294967296`, expected u32"},
    {R"({"moduleVersion":"1","apiVersion":1.5})", na, "invalid type: floating point `1.5`, expected u32"},
    {R"({"moduleVersion":"1","apiVersion":1,"psVersion":8})", na, "invalid type: integer `8`, expected a string"},
    {R"({"moduleVersion":"1.4.0","apiVersion":1,"phpVersion":"8.2","shopIds":[1],"capabilities":[],"counts":{}})", na, "missing field `psVersion`"},
    {R"({"counts":{},"capabilities":[]})", na, "missing field `moduleVersion`"},
    {"{}", na, "missing field `moduleVersion`"},
    {R"({"ModuleVersion":"1"})", na, "missing field `moduleVersion`"},
    {"[" META_ARRAY R"(,7,"small_default",{"product":40}])", na, ok},
    {"[" META_ARRAY "]", na, ok},
    {"[" META_ARRAY ",7]", na, ok},
    {"[" META_ARRAY R"(,7,"t",{},134217728,30,null])", na, ok},
    {"[" META_ARRAY R"(,7,"t",{},134217728,30,null,1])", na, "trailing characters"},
    {"[" META_ARRAY ",]", na, "trailing comma"},
    {R"(["1.4.0",1,"8.1.2","8.2",[1],[]])", na, "invalid length 6, expected struct ShopMeta with 13 elements"},
    {"[]", na, "invalid length 0, expected struct ShopMeta with 13 elements"},
    {"{" META_BASE "}\n   \t\r\n", na, ok},
    {"{" META_BASE "}{}", na, "trailing characters"},
    {"{" META_BASE "},", na, "trailing characters"},
    {"", na, "EOF while parsing a value"},
    {"null", na, "invalid type: null, expected struct ShopMeta"},
    {"\"meta\"", na, "invalid type: string \"meta\", expected struct ShopMeta"},
    {"\xEF\xBB\xBF{" META_BASE "}", na, "expected value"},
    {"{" META_BASE ",}", na, "trailing comma"},
};

TEST(ShopMetaReading, ConformanceTable) {
  // The value reader is null, matching the `na` column. Text is read front to back, which decides
  // the error that wins: a bad `apiVersion` is reported although later required members are
  // absent, because those are only missed at the end. A repeated member is refused on its name, so
  // `"moduleVersion":7` gives the duplicate error and not a type error. 4294967296 is one more
  // than a u32 can hold.
  run_cases(meta_cases, nullptr, [](const std::string& t) { return parse_shop_meta_body(t); });
}

TEST(ShopMetaReading, ObjectFormWithDefaults) {
  auto meta = parse_shop_meta_body("{" META_BASE "}");
  ASSERT_TRUE(meta) << error_message(meta.error());
  // The last six members do not occur in the body. Cursor, thumbnail type and id map fall back to
  // zero or empty, while the final three stay unset, so an absent limit can be told from a stated
  // one.
  ShopMeta want{.module_version = "1.4.0",
                .api_version = 1,
                .ps_version = "8.1.2",
                .php_version = "8.2",
                .shop_ids = {1},
                .capabilities = {"pages.before"},
                .counts = {{"product", 12}},
                .change_cursor = 0,
                .thumbnail_type = "",
                .max_ids = {},
                .memory_limit = std::nullopt,
                .time_limit = std::nullopt,
                .prices = std::nullopt};
  EXPECT_EQ(*meta, want);
}

// What the module got from its host, when it says so.
TEST(ShopMetaReading, TheHostsLimits) {
  auto meta = parse_shop_meta_body("{" META_BASE R"(,"memoryLimit":67108864,"timeLimit":10})");
  ASSERT_TRUE(meta) << error_message(meta.error());
  // Comparing the optional with a plain number also fails when it is empty, so no separate
  // presence check is needed.
  EXPECT_EQ(meta->memory_limit, 67108864u);
  EXPECT_EQ(meta->time_limit, 10u);
  // A stated zero must arrive as 0 and not be turned into an unset limit.
  auto unlimited = parse_shop_meta_body("{" META_BASE R"(,"memoryLimit":0,"timeLimit":0})");
  ASSERT_TRUE(unlimited) << error_message(unlimited.error());
  EXPECT_EQ(unlimited->time_limit, 0u);
}

TEST(ShopMetaReading, ArrayFormReadsLikeTheObjectForm) {
  auto from_array = parse_shop_meta_body("[" META_ARRAY R"(,7,"small_default",{"product":40}])");
  // The optional members come in the reverse of their array order, to show that names decide in
  // the object form and positions in the array form.
  auto from_object = parse_shop_meta_body(
      "{" META_BASE R"(,"maxIds":{"product":40},"thumbnailType":"small_default","changeCursor":7})");
  ASSERT_TRUE(from_array) << error_message(from_array.error());
  ASSERT_TRUE(from_object) << error_message(from_object.error());
  EXPECT_EQ(*from_array, *from_object);
  // Equality alone would also hold if both forms dropped these values, so two of them are checked
  // directly.
  EXPECT_EQ(from_array->change_cursor, 7u);
  EXPECT_EQ(from_array->max_ids.at("product"), 40u);
}

TEST(ShopMetaReading, RepeatedMapKeyKeepsTheLaterValue) {
  // Unlike a repeated member of the record itself, a repeated key inside `counts` is accepted:
  // `product` goes from 12 to 40, and two entries remain.
  auto meta = parse_shop_meta_body(
      "{" META_HEAD R"("shopIds":[3,1],"capabilities":["b","a"],"counts":{"product":12,"order":4,"product":40}})");
  ASSERT_TRUE(meta) << error_message(meta.error());
  EXPECT_EQ(meta->counts.at("product"), 40u);
  EXPECT_EQ(meta->counts.size(), 2u);
  // Both lists are given unsorted, so a reader that sorted them would fail here.
  EXPECT_EQ(meta->shop_ids, (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(meta->capabilities, (std::vector<std::string>{"b", "a"}));
}

TEST(ShopMetaReading, ErrorCarriesThePosition) {
  // The two line breaks put the offending -1 on the third line of the text.
  auto meta = parse_shop_meta_body("{\n  \"moduleVersion\": \"1\",\n  \"apiVersion\": -1\n}");
  ASSERT_FALSE(meta);
  // The position is cut off first, so the rest can be compared with the bare message.
  EXPECT_EQ(strip_position(error_message(meta.error())),
            "invalid value: integer `-1`, expected u32");
  // The search text ends before the column number, so the line is pinned and the column is left
  // open.
  EXPECT_NE(error_message(meta.error()).find(" at line 3 column "), std::string::npos)
      << error_message(meta.error());
}

}  // namespace
}  // namespace vrk::records
