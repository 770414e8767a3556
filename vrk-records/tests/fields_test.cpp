#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/fields.hpp"

namespace vrk::records {
namespace {

using testing::Case;
using testing::na;
using testing::ok;

// These records come from a JSON value only.
const std::vector<Case> values_cases = {
    {R"({"id":7,"values":{}})", ok, na},
    {R"({"id":7,"values":{"width":"12.5","upc":""}})", ok, na},
    {R"({"id":7,"values":{"width":12}})", "invalid type: integer `12`, expected a string", na},
    {R"({"id":7,"values":{"availableDate":null}})", "invalid type: null, expected a string", na},
    {R"({"id":7,"values":{"notAField":"kept"}})", ok, na},
    {R"({"id":7,"values":null})", "invalid type: null, expected a map", na},
    {R"({"id":7,"values":[]})", "invalid type: sequence, expected a map", na},
    {R"({"values":{}})", "missing field `id`", na},
    {R"({})", "missing field `id`", na},
    {R"({"id":7})", "missing field `values`", na},
    {R"([7,{"width":"3"}])", ok, na},
    {R"([7,["width"]])", "invalid type: sequence, expected a map", na},
    {"[7]", "invalid length 1, expected struct ProductFieldValues with 2 elements", na},
    {"[]", "invalid length 0, expected struct ProductFieldValues with 2 elements", na},
    {"null", "invalid type: null, expected struct ProductFieldValues", na},
};

const std::vector<Case> fields_cases = {
    {R"({"fields":["upc","width"]})", ok, na},
    {R"({"fields":[]})", ok, na},
    {R"({"fields":["upc","upc"]})", ok, na},
    {R"({"taxRulesGroups":[],"items":[]})", "missing field `fields`", na},
    {"{}", "missing field `fields`", na},
    {R"({"fields":null})", "invalid type: null, expected a sequence", na},
    {R"({"fields":[null]})", "invalid type: null, expected a string", na},
    {R"({"fields":[],"taxRulesGroups":null})", "invalid type: null, expected a sequence", na},
    {R"({"fields":[],"items":null})", "invalid type: null, expected a sequence", na},
    {R"({"fields":[],"taxRulesGroups":[{"id":1,"name":"FR 20 %"}],"items":[{"id":7,"values":{}},{"id":7,"values":{}}]})", ok, na},
    {R"({"fields":[],"taxRulesGroups":[{"id":1}]})", "missing field `name`", na},
    {R"([["upc"]])", ok, na},
    {R"([["upc"],[]])", ok, na},
    {"[]", "invalid length 0, expected struct ProductFields with 3 elements", na},
    {"[[],[],[],[]]", "invalid length 4, expected fewer elements in array", na},
    {"null", "invalid type: null, expected struct ProductFields", na},
};

TEST(ProductFieldValuesReading, ConformanceTable) {
  testing::run_cases(values_cases, value_path<ProductFieldValues>(product_field_values_from_value), nullptr);
}

TEST(ProductFieldsReading, ConformanceTable) {
  testing::run_cases(fields_cases, value_path<ProductFields>(product_fields_from_value), nullptr);
}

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

}  // namespace
}  // namespace vrk::records
