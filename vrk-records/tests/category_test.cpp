/*
 * Runs category rows and category lists through two readers, one working on a parsed JSON value
 * and one on the raw text, and checks both against tables of inputs and expected outcomes. A case
 * holds a JSON text and the expected result, plus a second message where the text reader words its
 * refusal differently. Most inputs start from one valid set of fields with a member replaced,
 * added or left out, so a refusal points at that change.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/category.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Values are raw JSON, so a string carries its own quotes. The order matters too: array() writes
// the values by position, and isRoot stands last so that cutting to six elements drops just that
// member.
const Fields category_fields = {{"id", "5"},       {"parentId", "2"}, {"name", R"("Chaises")"}, {"depth", "3"},
                                {"position", "1"}, {"active", "true"}, {"isRoot", "false"}};

std::string cat(const std::string& name, const std::string& raw) { return object(with(category_fields, name, raw)); }

// isRoot may be absent but not null, in both forms: six elements read, while five lose active as
// well and are refused. The depth cases sit on the u32 limit, 4294967295 passing and one more
// failing.
const std::vector<Case> category_row_cases = {
    {object(category_fields), ok},
    {object(without(category_fields, {"isRoot"})), ok},
    {cat("isRoot", "null"), "invalid type: null, expected a boolean"},
    {array(category_fields), ok},
    {array(category_fields, 6), ok},
    {array(category_fields, 5), "invalid length 5, expected struct CategoryRow with 7 elements"},
    {array(with(category_fields, "extra", "0")), "invalid length 8, expected fewer elements in array",
     "trailing characters"},
    {object(without(category_fields, {"active", "isRoot"})), "missing field `active`"},
    {cat("depth", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
    {cat("depth", "4294967295"), ok},
    {cat("position", "-1"), "invalid value: integer `-1`, expected u32"},
    {cat("position", "1.5"), "invalid type: floating point `1.5`, expected u32"},
    {cat("active", "1"), "invalid type: integer `1`, expected a boolean"},
    {cat("parentId", "0"), ok},
    {cat("parentId", "-1"), "invalid value: integer `-1`, expected u64"},
    {cat("name", "null"), "invalid type: null, expected a string"},
    {cat("children", R"([{"id":6}])"), ok},
    {"{}", "missing field `id`"},
    {"null", "invalid type: null, expected struct CategoryRow"},
};

// In array form the outer array stands for the list and its single element for items. So [[row]]
// reads, while [row] puts an object where the sequence belongs.
const std::vector<Case> list_cases = {
    {R"({"items":[)" + object(category_fields) + "," + array(category_fields, 6) + "]}", ok},
    // the reader checks nothing about the tree
    {R"({"items":[)" + cat("parentId", "999") + "," + object(category_fields) + "]}", ok},
    {R"({"items":[]})", ok},
    {"{}", "missing field `items`"},
    {R"({"items":null})", "invalid type: null, expected a sequence"},
    {R"({"items":[)" + object(category_fields) + "," + cat("active", "null") + "]}",
     "invalid type: null, expected a boolean"},
    {"[]", "invalid length 0, expected struct CategoryList with 1 element"},
    {"[[" + object(category_fields) + "]]", ok},
    {"[" + object(category_fields) + "]", "invalid type: map, expected a sequence"},
    {"[[],[]]", "invalid length 2, expected fewer elements in array", "trailing characters"},
    {"\"tree\"", "invalid type: string \"tree\", expected struct CategoryList"},
};

TEST(CategoryRowReading, ConformanceTable) {
  run_cases(category_row_cases, value_path<CategoryRow>(category_row_from_value), text_path<CategoryRow>());
}

TEST(CategoryListReading, ConformanceTable) {
  run_cases(list_cases, value_path<CategoryList>(category_list_from_value), parse_category_list_body);
}

TEST(CategoryListReading, ReadsRowsInOrder) {
  // One row is an object and the other positional, with id 5 before id 2, so the expected list
  // would not match if rows were sorted by id.
  const std::string text = R"({"items":[)" + object(category_fields) + R"(,[2,0,"Accueil",1,0,true,true]]})";
  CategoryList want{{{5, 2, "Chaises", 3, 1, true, false}, {2, 0, "Accueil", 1, 0, true, true}}};
  expect_both_paths(text, want, value_path<CategoryList>(category_list_from_value), parse_category_list_body);
}

}  // namespace
}  // namespace vrk::records
