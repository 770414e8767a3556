/*
 * Checks how two product records and a plain string map are read from JSON. Each table pairs an
 * input text with `ok` or the exact refusal message, and `run_cases` puts it through a reader that
 * `value_path` builds from a value-reading function. The tables settle which shapes are accepted.
 * The later tests compare the contents that come out, since a row marked `ok` does not spell those
 * out.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/fields.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// These records come from a JSON value only.
const std::vector<Case> values_cases = {
    {R"({"id":7,"values":{}})", ok},
    {R"({"id":7,"values":{"width":"12.5","upc":""}})", ok},
    {R"({"id":7,"values":{"width":12}})", "invalid type: integer `12`, expected a string"},
    {R"({"id":7,"values":{"availableDate":null}})", "invalid type: null, expected a string"},
    {R"({"id":7,"values":{"notAField":"kept"}})", ok},
    {R"({"id":7,"values":null})", "invalid type: null, expected a map"},
    {R"({"id":7,"values":[]})", "invalid type: sequence, expected a map"},
    {R"({"values":{}})", "missing field `id`"},
    {R"({})", "missing field `id`"},
    {R"({"id":7})", "missing field `values`"},
    {R"([7,{"width":"3"}])", ok},
    {R"([7,["width"]])", "invalid type: sequence, expected a map"},
    {"[7]", "invalid length 1, expected struct ProductFieldValues with 2 elements"},
    {"[]", "invalid length 0, expected struct ProductFieldValues with 2 elements"},
    {"null", "invalid type: null, expected struct ProductFieldValues"},
};

// Only `fields` is required. The other two lists may be left out, but an explicit null is refused.
// Repeats are no error, neither in `fields` nor among item ids. In array form the trailing lists
// may be missing, so one element is enough, while none or four are refused.
const std::vector<Case> fields_cases = {
    {R"({"fields":["upc","width"]})", ok},
    {R"({"fields":[]})", ok},
    {R"({"fields":["upc","upc"]})", ok},
    {R"({"taxRulesGroups":[],"items":[]})", "missing field `fields`"},
    {"{}", "missing field `fields`"},
    {R"({"fields":null})", "invalid type: null, expected a sequence"},
    {R"({"fields":[null]})", "invalid type: null, expected a string"},
    {R"({"fields":[],"taxRulesGroups":null})", "invalid type: null, expected a sequence"},
    {R"({"fields":[],"items":null})", "invalid type: null, expected a sequence"},
    {R"({"fields":[],"taxRulesGroups":[{"id":1,"name":"FR 20 %"}],"items":[{"id":7,"values":{}},{"id":7,"values":{}}]})", ok},
    {R"({"fields":[],"taxRulesGroups":[{"id":1}]})", "missing field `name`"},
    {R"([["upc"]])", ok},
    {R"([["upc"],[]])", ok},
    {"[]", "invalid length 0, expected struct ProductFields with 3 elements"},
    {"[[],[],[],[]]", "invalid length 4, expected fewer elements in array"},
    {"null", "invalid type: null, expected struct ProductFields"},
};

TEST(ProductFieldValuesReading, ConformanceTable) {
  // The last argument is the slot for a reader of body text, which the meta table fills; here it
  // stays null.
  run_cases(values_cases, value_path<ProductFieldValues>(product_field_values_from_value), nullptr);
}

TEST(ProductFieldsReading, ConformanceTable) {
  run_cases(fields_cases, value_path<ProductFields>(product_fields_from_value), nullptr);
}

// Object and array forms are mixed on purpose: `[1,"FR 20 %"]` and `[7,{}]` must give the same
// structs as named members would. `other` is not listed in `fields` yet has to survive, and the
// second item with id 7 stays a separate entry.
TEST(ProductFieldsReading, ValuesMapKeepsEveryMember) {
  auto f = value_path<ProductFields>(product_fields_from_value)(
      R"({"fields":["width","taxRulesGroup"],"taxRulesGroups":[[1,"FR 20 %"]],)"
      R"("items":[{"id":7,"values":{"width":"12.5","taxRulesGroup":"1","other":""}},[7,{}]]})");
  ASSERT_TRUE(f);
  ProductFields want{.fields = {"width", "taxRulesGroup"},
                     .tax_rules_groups = {{1, "FR 20 %"}},
                     .items = {{7, {{"other", ""}, {"taxRulesGroup", "1"}, {"width", "12.5"}}}, {7, {}}}};
  EXPECT_EQ(*f, want);
}

TEST(ProductFieldsReading, StringMapReader) {
  auto read = value_path<std::map<std::string, std::string>>(read_string_map);
  // Key `b` comes twice and the later value wins, so "2" is replaced by "3" and two entries
  // remain.
  auto map = read(R"({"b":"2","a":"1","b":"3"})");
  ASSERT_TRUE(map);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  const std::vector<Case> cases = {
      {"{}", ok},
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"({"a":true})", "invalid type: boolean `true`, expected a string"},
  };
  run_cases(cases, read, nullptr);
}

}  // namespace
}  // namespace vrk::records
