/*
 * Checks the reading of product combinations, their images, attribute groups and the answer that
 * holds all three, through a parsed JSON value and straight from text. Tables of valid and damaged
 * inputs fix the refusal messages for each type, with a second message where the text reader
 * differs. The last test reads a full answer and compares every member, including the values that
 * absent members take.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/combination.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Written in the record's positional order with raw JSON values. imageIds comes last and may be
// absent, which is why cutting the array form to eight elements still gives a valid row.
// priceImpact is a JSON string, not a number.
const Fields combination_fields = {{"id", "11"},         {"productId", "7"},       {"reference", R"("REF-1-R")"},
                                   {"ean13", R"("")"},    {"priceImpact", R"("-1.250000")"}, {"quantity", "4"},
                                   {"default", "true"},   {"attributeIds", "[3,9]"}, {"imageIds", "[5]"}};
// All four members are needed here, productId too, although a combination row may leave its
// productId out.
const Fields image_fields = {{"id", "5"}, {"productId", "7"}, {"position", "1"}, {"cover", "true"}};

std::string combo(const std::string& name, const std::string& raw) { return object(with(combination_fields, name, raw)); }
std::string image(const std::string& name, const std::string& raw) { return object(with(image_fields, name, raw)); }

// productId and imageIds may be absent, but a null in either is refused. "[11]" reports length 2
// although it has one element: the missing productId at index 1 is filled in, and the reading only
// fails at reference, index 2. In the same way seven elements fail at attributeIds, index 7.
// quantity is signed, so -3 reads, but 3.0 is refused because a floating point number is not taken
// for an integer even when it is whole.
const std::vector<Case> combination_cases = {
    {object(combination_fields), ok},
    {object(without(combination_fields, {"productId", "imageIds"})), ok},
    {object(without(combination_fields, {"reference"})), "missing field `reference`"},
    {object(without(combination_fields, {"productId", "default", "ean13"})), "missing field `ean13`"},
    {"{}", "missing field `id`"},
    {combo("productId", "null"), "invalid type: null, expected u64"},
    {combo("imageIds", "null"), "invalid type: null, expected a sequence"},
    {combo("priceImpact", "1.5"), "invalid type: floating point `1.5`, expected a string"},
    {combo("quantity", "-3"), ok},
    {combo("quantity", "3.0"), "invalid type: floating point `3.0`, expected i64"},
    {combo("quantity", R"("3")"), "invalid type: string \"3\", expected i64"},
    {combo("ean13", "null"), "invalid type: null, expected a string"},
    {combo("default", "1"), "invalid type: integer `1`, expected a boolean"},
    {combo("attributeIds", "{}"), "invalid type: map, expected a sequence"},
    {combo("productName", R"("Chaise")"), ok},
    {"[11]", "invalid length 2, expected struct CombinationRow with 9 elements"},
    {"[]", "invalid length 0, expected struct CombinationRow with 9 elements"},
    {array(combination_fields, 8), ok},
    {array(combination_fields, 7), "invalid length 7, expected struct CombinationRow with 9 elements"},
    {array(combination_fields), ok},
    {array(with(combination_fields, "x", "0")), "invalid length 10, expected fewer elements in array",
     "trailing characters"},
    {"null", "invalid type: null, expected struct CombinationRow"},
};

// position is a u32: 0 is accepted, and 4294967296, one above the largest value, is refused as an
// invalid value rather than an invalid type.
const std::vector<Case> image_cases = {
    {object(image_fields), ok},
    {array(image_fields), ok},
    {object(without(image_fields, {"productId"})), "missing field `productId`"},
    {image("position", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
    {image("position", "0"), ok},
    {image("cover", "null"), "invalid type: null, expected a boolean"},
    {array(image_fields, 3), "invalid length 3, expected struct ProductImage with 4 elements"},
    {"{}", "missing field `id`"},
    {"false", "invalid type: boolean `false`, expected struct ProductImage"},
};

// The values inside a group can be objects or arrays, also mixed in one list. A colour may be an
// empty string but neither null nor absent, even when isColor is false. A failure inside a value
// is reported in the value's own terms, so [3,"S"] names AttributeValue and not the group.
const std::vector<Case> combination_group_cases = {
    {R"({"id":1,"name":"Couleur","isColor":true,"values":[{"id":3,"name":"Rouge","color":"#E84C3D"},[4,"Bleu",""]]})", ok},
    {R"({"id":1,"name":"Taille","isColor":false,"values":[]})", ok},
    {R"({"id":1,"name":"Taille","isColor":false})", "missing field `values`"},
    {R"({"id":1,"name":"Taille","values":[]})", "missing field `isColor`"},
    {R"({"id":1,"name":"Taille","isColor":false,"values":[{"id":3,"name":"S"}]})", "missing field `color`"},
    {R"({"id":1,"name":"Taille","isColor":false,"values":[{"id":3,"name":"S","color":null}]})",
     "invalid type: null, expected a string"},
    {R"({"id":1,"name":"Taille","isColor":false,"values":[[3,"S"]]})",
     "invalid length 2, expected struct AttributeValue with 3 elements"},
    {R"([1,"Taille",false,[]])", ok},
    {R"([1,"Taille",false])", "invalid length 3, expected struct AttributeGroup with 4 elements"},
    {"{}", "missing field `id`"},
};

// Must be defined above the table that uses it, since variables at namespace scope in one source
// file are initialised in the order of their definitions.
const std::string groups_json = R"([{"id":1,"name":"Couleur","isColor":true,"values":[{"id":3,"name":"Rouge","color":"#E84C3D"}]}])";

// groups and combinations are required, while images may be absent: [[],[...]] reads with two
// elements, and [[]] fails at index 1. The length message still counts all three members as the
// full form.
const std::vector<Case> combinations_cases = {
    {R"({"groups":)" + groups_json + R"(,"combinations":[)" + object(combination_fields) + "]}", ok},
    {R"({"groups":[],"combinations":[],"images":[)" + object(image_fields) + "]}", ok},
    {R"({"groups":[],"combinations":[],"images":null})", "invalid type: null, expected a sequence"},
    {R"({"combinations":[]})", "missing field `groups`"},
    {R"({"groups":[]})", "missing field `combinations`"},
    {"{}", "missing field `groups`"},
    {R"({"groups":[],"combinations":[)" + object(combination_fields) + "," + combo("priceImpact", "0") + "]}",
     "invalid type: integer `0`, expected a string"},
    {"[[],[" + object(combination_fields) + "," + array(combination_fields, 8) + "]]", ok},
    {"[[]]", "invalid length 1, expected struct Combinations with 3 elements"},
    {"[[],[],[],[]]", "invalid length 4, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct Combinations"},
};

TEST(CombinationRowReading, ConformanceTable) {
  run_cases(combination_cases, value_path<CombinationRow>(combination_row_from_value),
                     text_path<CombinationRow>());
}

TEST(ProductImageReading, ConformanceTable) {
  run_cases(image_cases, value_path<ProductImage>(product_image_from_value), text_path<ProductImage>());
}

TEST(AttributeGroupReading, ConformanceTable) {
  run_cases(combination_group_cases, value_path<AttributeGroup>(attribute_group_from_value),
                     text_path<AttributeGroup>());
}

TEST(CombinationsReading, ConformanceTable) {
  run_cases(combinations_cases, value_path<Combinations>(combinations_from_value),
                     parse_combinations_body);
}

TEST(CombinationsReading, ReadsEveryMember) {
  // The second combination leaves out productId and imageIds, and the members of the answer are
  // all present, so one text covers both given and defaulted values.
  const std::string text = R"({"groups":)" + groups_json + R"(,"combinations":[)" + object(combination_fields) + "," +
                           object(without(combination_fields, {"productId", "imageIds"})) + R"(],"images":[)" +
                           object(image_fields) + "]}";
  CombinationRow full{11, 7, "REF-1-R", "", "-1.250000", 4, true, {3, 9}, {5}};
  // Only the two absent members differ from the full row: the product id reads as 0 and the image
  // list as empty. That 0 does not tell a missing productId from one sent as 0.
  CombinationRow bare = full;
  bare.product_id = 0;
  bare.image_ids.clear();
  Combinations want{.groups = {{1, "Couleur", true, {{3, "Rouge", "#E84C3D"}}}},
                    .combinations = {full, bare},
                    .images = {{5, 7, 1, true}}};
  expect_both_paths(text, want, value_path<Combinations>(combinations_from_value), parse_combinations_body);
}

}  // namespace
}  // namespace vrk::records
