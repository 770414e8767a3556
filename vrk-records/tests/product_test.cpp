/*
 * Checks the readers for product rows and product pages, and that the value route and the text
 * route agree wherever they are meant to. Tables cover acceptance and error messages, including
 * cases where the routes differ by design, such as repeated members. The tests after them compare
 * the values read, mostly through a helper that reads a text down both routes and requires equal
 * rows. row_fields is the base text for nearly all of this, so changing a value there means
 * changing the expected values too.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/product.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Lists 15 of the 19 elements a row can have; the last four are left out and take defaults. The
// order is the positional one, with imageId and categoryIds after the 13 required members, so
// cutting the array at 13 removes just those two.
const Fields row_fields = {
    {"id", "1"},
    {"reference", R"("REF-1")"},
    {"name", R"("Chaise")"},
    {"categoryId", "3"},
    {"category", R"("Meubles")"},
    {"price", R"("19.90")"},
    {"wholesalePrice", R"("8.5")"},
    {"taxRate", R"("20.000")"},
    {"quantity", "5"},
    {"ean13", R"("")"},
    {"weight", R"("1.2")"},
    {"active", "true"},
    {"dateUpd", R"("2024-05-01 10:00:00")"},
    {"imageId", "9"},
    {"categoryIds", "[3,4]"},
};

// Shared ending of the decimal errors, kept in one place because many cases below need the exact
// wording.
constexpr std::string_view dec = "expected a Decimal type representing a fixed-point number";

std::string row(const std::string& name, const std::string& raw) { return object(with(row_fields, name, raw)); }
// For JSON of the wrong kind, such as a number where a string is needed. The explicit std::string
// is required because a string_view cannot simply be added to a std::string.
std::string bad_decimal_type(std::string_view found) { return "invalid type: " + std::string(found) + ", " + std::string(dec); }
// For a string that is of the right kind but does not parse as a decimal, such as "10,5" or one
// with a leading space.
std::string bad_decimal_value(std::string_view found) { return "invalid value: " + std::string(found) + ", " + std::string(dec); }

// An integer's spelling decides its kind: 1e1 counts as floating point 10.0, -0 as -0.0, and
// 18446744073709551616, one past the u64 maximum, also turns into a floating point number, so
// these give a type error and not a range error. In the positional form 12 elements fail because
// dateUpd is the thirteenth. The case with too many elements inserts five before the closing
// bracket, 15 + 5 = 20 against 19 allowed. na marks a text that is not valid JSON, from which no
// value can be built.
const std::vector<Case> product_row_cases = {
    {object(row_fields), ok},
    {object(without(row_fields, {"imageId", "categoryIds"})), ok},
    {row("imageId", "null"), "invalid type: null, expected u64"},
    {row("categoryIds", "null"), "invalid type: null, expected a sequence"},
    {row("categoryIds", "[]"), ok},
    {row("categoryIds", "[3,-1]"), "invalid value: integer `-1`, expected u64"},
    {row("categoryIds", R"([3,"4"])"), "invalid type: string \"4\", expected u64"},
    // decimals come only as strings
    {row("price", "12.5"), bad_decimal_type("floating point `12.5`")},
    {row("price", "12"), bad_decimal_type("integer `12`")},
    {row("weight", "null"), bad_decimal_type("null")},
    {row("taxRate", "[]"), bad_decimal_type("sequence")},
    {row("price", R"("12.5")"), ok},
    {row("price", R"("")"), bad_decimal_value("string \"\"")},
    {row("price", R"("abc")"), bad_decimal_value("string \"abc\"")},
    {row("price", R"(" 1")"), bad_decimal_value("string \" 1\"")},
    {row("wholesalePrice", R"("10,5")"), bad_decimal_value("string \"10,5\"")},
    {row("price", R"("1_000.5")"), ok},
    {row("price", R"("1e2")"), ok},
    {row("price", R"("-0.5")"), ok},
    // integers
    {row("quantity", "-3"), ok},
    {row("quantity", "-9223372036854775808"), ok},
    {row("quantity", "3.0"), "invalid type: floating point `3.0`, expected i64"},
    {row("quantity", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
    {row("quantity", R"("3")"), "invalid type: string \"3\", expected i64"},
    {row("id", R"("12")"), "invalid type: string \"12\", expected u64"},
    {row("id", "12.0"), "invalid type: floating point `12.0`, expected u64"},
    {row("id", "1e1"), "invalid type: floating point `10.0`, expected u64"},
    {row("id", "-1"), "invalid value: integer `-1`, expected u64"},
    {row("id", "-0"), "invalid type: floating point `-0.0`, expected u64"},
    {row("id", "18446744073709551615"), ok},
    {row("id", "18446744073709551616"), "invalid type: floating point `1*"},
    {row("categoryId", "null"), "invalid type: null, expected u64"},
    // flags and texts
    {row("active", "1"), "invalid type: integer `1`, expected a boolean"},
    {row("active", "0"), "invalid type: integer `0`, expected a boolean"},
    {row("active", R"("true")"), "invalid type: string \"true\", expected a boolean"},
    {row("active", "null"), "invalid type: null, expected a boolean"},
    {row("reference", "5"), "invalid type: integer `5`, expected a string"},
    {row("ean13", "null"), "invalid type: null, expected a string"},
    {row("dateUpd", "{}"), "invalid type: map, expected a string"},
    {row("name", R"("Chaise \"Louis\" \\ \u00e9t\u00e9")"), ok},
    // undeclared members are skipped, whatever they hold
    {row("priceTtc", R"("23.88")"), ok},
    {row("extra", R"({"a":[1,{"b":[null,true]}],"c":-1.5e300})"), ok},
    {row("Id", R"("not the id")"), ok},
    // the text path passes an extra member over without counting its depth
    {row("deep", std::string(1000, '[') + std::string(1000, ']')), "recursion limit exceeded*", ok},
    // absent members
    {object(without(row_fields, {"dateUpd"})), "missing field `dateUpd`"},
    {object(without(row_fields, {"reference", "name"})), "missing field `reference`"},
    {object(without(row_fields, {"weight", "id"})), "missing field `id`"},
    {object(without(row_fields, {"id"})) , "missing field `id`"},
    {"{}", "missing field `id`"},
    {R"({"Id":1})", "missing field `id`"},
    // several faults: the text path reports the first in the text, the value path the first by name
    {R"({"reference":5,"active":1})", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `5`, expected a string"},
    // a member written twice
    {object(row_fields).insert(1, R"("price":"1.00",)"), ok, "duplicate field `price`"},
    // the later of the two is read on the value path; the text path refuses the repeat unread
    {object(row_fields).insert(object(row_fields).size() - 1, R"(,"id":"x")"), "invalid type: string \"x\", expected u64",
     "duplicate field `id`"},
    // positional form
    {array(row_fields), ok},
    {array(row_fields, 14), ok},
    {array(row_fields, 13), ok},
    {array(row_fields, 12), "invalid length 12, expected struct ProductRow with 19 elements"},
    {array(row_fields, 1), "invalid length 1, expected struct ProductRow with 19 elements"},
    {"[]", "invalid length 0, expected struct ProductRow with 19 elements"},
    {R"(["x"])", "invalid type: string \"x\", expected u64"},
    {array(with(row_fields, "category", "7"), 12), "invalid type: integer `7`, expected a string"},
    {array(row_fields).insert(array(row_fields).size() - 1, R"(,"0",0,"0","0",0)"), "invalid length 20, expected fewer elements in array",
     "trailing characters"},
    {array(row_fields).insert(array(row_fields).size() - 1, ","), na, "trailing comma"},
    // neither form
    {"null", "invalid type: null, expected struct ProductRow"},
    {"5", "invalid type: integer `5`, expected struct ProductRow"},
    {R"("row")", "invalid type: string \"row\", expected struct ProductRow"},
    {"true", "invalid type: boolean `true`, expected struct ProductRow"},
};

// Only items is required. nextAfterId, hasMore and missingIds may each be absent or null, and
// follow items in that order in the positional form. Differences between the routes at row level
// carry up to the page: a repeated price inside an item reads on the value route but fails the
// whole page on the text route. The last case has a second array after the page, which the text
// route refuses as trailing characters.
const std::vector<Case> product_page_cases = {
    {R"({"items":[)" + object(row_fields) + "]}", ok},
    {R"({"items":[]})", ok},
    {R"({"items":[],"nextAfterId":null,"hasMore":null,"missingIds":null})", ok},
    {R"({"items":[],"nextAfterId":12,"hasMore":true,"missingIds":[4,5]})", ok},
    {"{}", "missing field `items`"},
    {R"({"nextAfterId":1,"hasMore":false})", "missing field `items`"},
    {R"({"items":null})", "invalid type: null, expected a sequence"},
    {R"({"items":{}})", "invalid type: map, expected a sequence"},
    {R"({"items":3})", "invalid type: integer `3`, expected a sequence"},
    {R"({"items":[],"hasMore":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"items":[],"hasMore":"false"})", "invalid type: string \"false\", expected a boolean"},
    {R"({"items":[],"nextAfterId":-1})", "invalid value: integer `-1`, expected u64"},
    {R"({"items":[],"nextAfterId":"5"})", "invalid type: string \"5\", expected u64"},
    {R"({"items":[],"nextAfterId":5.0})", "invalid type: floating point `5.0`, expected u64"},
    {R"({"items":[],"missingIds":{}})", "invalid type: map, expected a sequence"},
    {R"({"items":[],"missingIds":[1,-2]})", "invalid value: integer `-2`, expected u64"},
    {R"({"items":[)" + object(row_fields) + "," + object(without(row_fields, {"dateUpd"})) + "]}", "missing field `dateUpd`"},
    {R"({"items":[)" + object(row_fields) + "," + row("price", "1.5") + "]}", bad_decimal_type("floating point `1.5`")},
    {R"({"items":[)" + object(row_fields).insert(1, R"("price":"1.00",)") + "]}", ok, "duplicate field `price`"},
    {R"({"items":[)" + array(row_fields) + "]}", ok},
    {R"({"items":[)" + array(row_fields).insert(array(row_fields).size() - 1, R"(,"0",0,"0","0",0)") + "]}",
     "invalid length 20, expected fewer elements in array", "trailing characters"},
    {R"({"items":[],"extra":{"deep":[[[]]]}})", ok},
    {R"({"items":[],"items":[]})", ok, "duplicate field `items`"},
    // positional form
    {"[[" + object(row_fields) + "]]", ok},
    {"[[]]", ok},
    {"[[],null,null,null]", ok},
    {"[[],7,false,[1]]", ok},
    {"[]", "invalid length 0, expected struct ProductPage with 4 elements"},
    {"[[],7,false,[1],5]", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"[{}]", "invalid type: map, expected a sequence"},
    {"null", "invalid type: null, expected struct ProductPage"},
    {"[[]] []", na, "trailing characters"},
};

TEST(ProductRowReading, ConformanceTable) {
  run_cases(product_row_cases, value_path<ProductRow>(product_row_from_value), text_path<ProductRow>());
}

TEST(ProductPageReading, ConformanceTable) {
  run_cases(product_page_cases, value_path<ProductPage>(product_page_from_value), parse_product_page_body);
}

// Reads one row down both routes, requires equal results and returns the common row, so the
// callers below check values once for both. Only for texts that both routes accept; a repeated
// member would fail here.
ProductRow read_row_both_ways(const std::string& text) {
  auto by_value = value_path<ProductRow>(product_row_from_value)(text);
  auto by_text = text_path<ProductRow>()(text);
  EXPECT_TRUE(by_value) << text;
  EXPECT_TRUE(by_text) << text;
  // The checks above record a failure and carry on, so this return keeps the comparison from
  // dereferencing a result that holds an error. The caller then gets a default row and may report
  // further mismatches.
  if (!by_value || !by_text) return {};
  EXPECT_EQ(*by_value, *by_text);
  return *by_value;
}

// Decimals are compared through their text because that also checks the scale: 20.000 must not
// come back as 20.
TEST(ProductRowReading, ReadsEveryMember) {
  ProductRow r = read_row_both_ways(object(row_fields));
  EXPECT_EQ(r.id, 1u);
  EXPECT_EQ(r.reference, "REF-1");
  EXPECT_EQ(r.name, "Chaise");
  EXPECT_EQ(r.category_id, 3u);
  EXPECT_EQ(r.category, "Meubles");
  EXPECT_EQ(r.price.to_string(), "19.90");
  EXPECT_EQ(r.wholesale_price.to_string(), "8.5");
  EXPECT_EQ(r.tax_rate.to_string(), "20.000");
  EXPECT_EQ(r.quantity, 5);
  EXPECT_EQ(r.ean13, "");
  EXPECT_EQ(r.weight.to_string(), "1.2");
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.date_upd, "2024-05-01 10:00:00");
  EXPECT_EQ(r.image_id, 9u);
  EXPECT_EQ(r.category_ids, (std::vector<std::uint64_t>{3, 4}));
  // The positional form of the same fields must give an equal row, which ties the order of
  // row_fields to the reader's order.
  EXPECT_EQ(read_row_both_ways(array(row_fields)), r);
}

// Cuts the array one element at a time: 13 elements leave both optional members at their defaults
// and equal the object without them, while 14 supply imageId, 9, and leave categoryIds empty.
TEST(ProductRowReading, DefaultsOnlyWhenAbsent) {
  ProductRow from_object = read_row_both_ways(object(without(row_fields, {"imageId", "categoryIds"})));
  EXPECT_EQ(from_object.image_id, 0u);
  EXPECT_TRUE(from_object.category_ids.empty());
  EXPECT_EQ(read_row_both_ways(array(row_fields, 13)), from_object);
  ProductRow fourteen = read_row_both_ways(array(row_fields, 14));
  EXPECT_EQ(fourteen.image_id, 9u);
  EXPECT_TRUE(fourteen.category_ids.empty());
}

// The text held is normalised but keeps its decimals. Underscores and a plus sign are dropped,
// exponents are worked out (25E-2 becomes 0.25), .5 gains its leading zero, 5. loses its point,
// and -0.00 loses its sign while keeping two decimals.
TEST(ProductRowReading, DecimalsKeepTheirWrittenScale) {
  struct {
    std::string text;
    std::string held;
  } const cases[] = {{R"("19.90")", "19.90"}, {R"("12.5")", "12.5"},       {R"("1_000.5")", "1000.5"},
                     {R"("1e2")", "100"},     {R"("25E-2")", "0.25"},      {R"(".5")", "0.5"},
                     {R"("5.")", "5"},        {R"("-0.00")", "0.00"},      {R"("+3")", "3"}};
  for (const auto& c : cases) EXPECT_EQ(read_row_both_ways(row("price", c.text)).price.to_string(), c.held) << c.text;
  EXPECT_EQ(read_row_both_ways(row("quantity", "-3")).quantity, -3);
  // The largest u64 must survive exactly; a detour through a double would round it.
  EXPECT_EQ(read_row_both_ways(row("id", "18446744073709551615")).id, 18446744073709551615u);
}

// Uses the value route alone, since the text route refuses repeats. The extra price is inserted
// right after the opening brace, so 1.00 comes first and the 19.90 from row_fields comes later and
// wins.
TEST(ProductRowReading, RepeatedMemberOnTheValuePathKeepsTheLaterOne) {
  auto r = value_path<ProductRow>(product_row_from_value)(object(row_fields).insert(1, R"("price":"1.00",)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->price.to_string(), "19.90");
}

// An absent optional stays unset, so a page that says nothing about hasMore differs from one that
// says false.
TEST(ProductPageReading, OptionalsAndMissingIds) {
  auto page = parse_product_page_body(R"({"items":[]})");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, ProductPage{});
  auto by_ids = value_path<ProductPage>(product_page_from_value)(R"({"items":[],"missingIds":[8,3,8]})");
  ASSERT_TRUE(by_ids);
  EXPECT_TRUE(by_ids->items.empty());
  // The ids are kept as written, with their order and the repeated 8.
  EXPECT_EQ(by_ids->missing_ids, (std::vector<std::uint64_t>{8, 3, 8}));
  EXPECT_FALSE(by_ids->has_more.has_value());
  EXPECT_FALSE(by_ids->next_after_id.has_value());
  // Three elements out of four: the page stops after hasMore, so missing_ids stays unset. The
  // second row has only its 13 required elements, which shows defaults working at both levels in
  // one text.
  auto positional = parse_product_page_body("[[" + object(row_fields) + "," + array(row_fields, 13) + "],40,true]");
  ASSERT_TRUE(positional) << error_message(positional.error());
  ASSERT_EQ(positional->items.size(), 2u);
  EXPECT_EQ(positional->next_after_id, 40u);
  EXPECT_EQ(positional->has_more, true);
  EXPECT_FALSE(positional->missing_ids.has_value());
  auto page_by_value = value_path<ProductPage>(product_page_from_value)(
      "[[" + object(row_fields) + "," + array(row_fields, 13) + "],40,true]");
  ASSERT_TRUE(page_by_value);
  EXPECT_EQ(*page_by_value, *positional);
}

}  // namespace
}  // namespace vrk::records
