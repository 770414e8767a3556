/*
 * Checks the readers for the grid's arguments: a query, a single condition and a list of row
 * ranges. Text is first turned into a JSON value by `parse`, then given to the reader under test.
 * `refusal` reduces the result to a string, empty when the input was read, so accepted and refused
 * inputs can share one table. Separate comparisons check the values that were read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrk/records/grid.hpp"

namespace vrk::records {
namespace {

base::Json parse(const std::string& text) {
  auto v = base::parse_json_value_body(text);
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns one. A text that fails to parse is reported here, and the test goes on with a default
  // `Json`.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::Json();
}

// Takes the reader as a parameter so that the query, condition and range tables can share it.
template <class F>
std::string refusal(F read, const std::string& text) {
  auto r = read(parse(text));
  return r ? std::string() : r.error().text();
}

// One table row; the input is also printed when a comparison fails, to identify the row.
struct Refusal {
  std::string input;
  std::string message;  // empty: read
};

TEST(GridQueryRead, DefaultsOfTheSmallestObject) {
  auto q = grid_query_arg(parse(R"({"offset":0,"limit":50})"));
  ASSERT_TRUE(q);
  // Everything but `limit` keeps its default, so this also pins the default `offset` to 0.
  GridQuery want;
  want.limit = 50;
  EXPECT_EQ(*q, want);
  // A null `quick` counts as absent, and the unknown member `page` is skipped along with its
  // nested content.
  EXPECT_EQ(*grid_query_arg(parse(R"({"offset":0,"limit":50,"quick":null,"page":{"x":[1]}})")), want);
  // the grid's full array reads like the object
  auto a = grid_query_arg(parse(R"(["",null,null,null,[],false,null,false,0,50])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, want);
}

// The three conditions cover an object without `value`, a two-element array and a full array; a
// missing value becomes an empty string. The category is the largest 64-bit unsigned number, which
// a detour through a double would not preserve. A limit of 5000 comes back unchanged, so the
// reader does not cap it at that size.
TEST(GridQueryRead, EveryMember) {
  auto q = grid_query_arg(parse(R"({"search":"bol","active":true,"quick":"noEan","category":18446744073709551615,
      "conditions":[{"field":"name","op":"contains"},["price","gte"],["a","b","c"]],
      "any":true,"sort":"Name","desc":true,"offset":40000,"limit":5000})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->search, "bol");
  EXPECT_EQ(q->active, true);
  EXPECT_EQ(q->quick, "noEan");
  EXPECT_EQ(q->category, 18446744073709551615ull);
  EXPECT_EQ(q->conditions, (std::vector<Condition>{{"name", "contains", ""}, {"price", "gte", ""}, {"a", "b", "c"}}));
  EXPECT_TRUE(q->any);
  EXPECT_EQ(q->sort, "Name");
  EXPECT_TRUE(q->desc);
  EXPECT_EQ(q->offset, 40000u);
  EXPECT_EQ(q->limit, 5000u);
  // the pickers' form
  auto p = grid_query_arg(parse(R"({"search":"x","active":null,"quick":null,"category":null,"sort":null,
      "desc":false,"offset":0,"limit":8})"));
  ASSERT_TRUE(p);
  // Null leaves the optional empty, which is a different state from false.
  EXPECT_FALSE(p->active.has_value());
  EXPECT_EQ(p->limit, 8u);
}

TEST(GridQueryRead, Refusals) {
  // Holds both required members, so a row built on it fails only because of the member it appends.
  const std::string base = R"("offset":0,"limit":50)";
  // For short arrays the reported length is the position of the first element that has no default,
  // not always the array's size. `[]` skips `search` and stops at `active`, giving 1; `["",null]`
  // has `active`, defaults the next six and stops at `offset`, giving 8. Surplus elements report
  // the real size, as with 11. A number of the right kind but out of range is an "invalid value",
  // while `4.0` is an "invalid type" although it is whole.
  const std::vector<Refusal> cases = {
      {"{" + base + R"(,"search":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"active":"active"})", "invalid type: string \"active\", expected a boolean"},
      {"{" + base + R"(,"category":-3})", "invalid value: integer `-3`, expected u64"},
      {"{" + base + R"(,"category":4.0})", "invalid type: floating point `4.0`, expected u64"},
      {"{" + base + R"(,"conditions":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"conditions":["price"]})", "invalid type: string \"price\", expected struct Condition"},
      {"{" + base + R"(,"conditions":[["price"]]})", "invalid length 1, expected struct Condition with 3 elements"},
      {"{" + base + R"(,"any":null})", "invalid type: null, expected a boolean"},
      {"{" + base + R"(,"desc":null})", "invalid type: null, expected a boolean"},
      {R"({"offset":0})", "missing field `limit`"},
      {R"({})", "missing field `offset`"},
      {R"({"offset":null,"limit":1})", "invalid type: null, expected u64"},
      {R"({"offset":-1,"limit":1})", "invalid value: integer `-1`, expected u64"},
      // members are visited in key order: "active" before "search"
      {R"({"search":1,"active":"x","offset":0,"limit":1})", "invalid type: string \"x\", expected a boolean"},
      {"[]", "invalid length 1, expected struct GridQuery with 10 elements"},
      {R"([""])", "invalid length 1, expected struct GridQuery with 10 elements"},
      {R"(["",null])", "invalid length 8, expected struct GridQuery with 10 elements"},
      {R"(["",null,null,null,[],false,null,false])", "invalid length 8, expected struct GridQuery with 10 elements"},
      {R"(["",null,null,null,[],false,null,false,0])", "invalid length 9, expected struct GridQuery with 10 elements"},
      {R"(["",null,null,null,[],false,null,false,0,1,2])", "invalid length 11, expected fewer elements in array"},
      {R"(["",null,null,null,{},false,null,false,0,1])", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected struct GridQuery"},
      {R"("q")", "invalid type: string \"q\", expected struct GridQuery"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(grid_query_arg, c.input), c.message) << c.input;
}

TEST(ConditionRead, Forms) {
  // `value` may be left out in both forms but may not be null. So two array elements suffice, one
  // is too few because `op` is required, and four are too many.
  const std::vector<Refusal> cases = {
      {R"({"field":"name","op":"contains"})", ""},
      {R"(["price","gte"])", ""},
      {R"(["price","gte","1"])", ""},
      {R"(["price"])", "invalid length 1, expected struct Condition with 3 elements"},
      {R"([])", "invalid length 0, expected struct Condition with 3 elements"},
      {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
      {R"({})", "missing field `field`"},
      {R"({"field":"x"})", "missing field `op`"},
      {R"({"field":"x","op":"y","value":null})", "invalid type: null, expected a string"},
      {R"({"field":null,"op":"y"})", "invalid type: null, expected a string"},
      {R"("price")", "invalid type: string \"price\", expected struct Condition"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(condition_from_value, c.input), c.message) << c.input;
  // The table only proves that this input is read; here the empty default for `value` is checked
  // as well.
  EXPECT_EQ(*condition_from_value(parse(R"({"field":"name","op":"contains"})")), (Condition{"name", "contains", ""}));
}

TEST(RangesRead, Forms) {
  // Only the shape is checked, not the meaning: `[5,2]` runs backwards and
  // `[0,18446744073709551615]` overlaps its neighbours, yet both are read. Elements are read
  // before the length is judged, so `[[-1]]` complains about the number and not about the missing
  // second one. A third element is merely counted, which is why `[1,2,-3]` reports its length and
  // not the negative value.
  const std::vector<Refusal> cases = {
      {"[]", ""},
      {"[[3,6],[9,10],[5,2],[0,18446744073709551615]]", ""},
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[{}]", "invalid type: map, expected a tuple of size 2"},
      {"[3]", "invalid type: integer `3`, expected a tuple of size 2"},
      {"[[]]", "invalid length 0, expected a tuple of size 2"},
      {"[[1]]", "invalid length 1, expected a tuple of size 2"},
      {"[[1,2,3]]", "invalid length 3, expected fewer elements in array"},
      {"[[1,2,-3]]", "invalid length 3, expected fewer elements in array"},
      {"[[-1]]", "invalid value: integer `-1`, expected u64"},
      {"[[1,2.5]]", "invalid type: floating point `2.5`, expected u64"},
      {"[[1,\"2\"]]", "invalid type: string \"2\", expected u64"},
      {"[[1,2],[3]]", "invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(ranges_arg, c.input), c.message) << c.input;
  EXPECT_EQ(*ranges_arg(parse("[[3,6],[9,10]]")), (RowRanges{{3, 6}, {9, 10}}));
}

}  // namespace
}  // namespace vrk::records
