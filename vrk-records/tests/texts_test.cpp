/*
 * Checks how the text records are read from a JSON value, both as objects and as positional
 * arrays. Tables of inputs and expected messages go through run_cases, with value_path parsing
 * each body before the record's reader sees it. Most inputs are built from one good base record
 * with a single change, so a failing row points at that change. A last test compares a complete
 * read with the record it should give.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/texts.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Order matters: array() drops the names and writes the values in this sequence, so it must match
// the positions the ProductTexts reader expects. The second of each pair is raw JSON, which is why
// text values carry their own quotes.
const Fields texts_fields = {{"id", "7"},
                             {"langId", "1"},
                             {"reference", R"("REF-7")"},
                             {"manufacturer", R"("Acme")"},
                             {"category", R"("Chaises")"},
                             {"name", R"("Chaise")"},
                             {"descriptionShort", R"("<p>Une <b>chaise</b> &amp; un banc</p>")"},
                             {"metaTitle", R"("")"},
                             {"metaDescription", R"("Chaise en chêne")"},
                             {"linkRewrite", R"("chaise")"}};

// with() replaces a member it finds and appends one it does not. So metaTitle set to null tests a
// wrong type, while description, absent from the base, tests that an extra member is accepted in
// an object. In the array form an appended member is one value too many: 10 + 1 gives the length
// 11 error.
std::string texts(const std::string& name, const std::string& raw) { return object(with(texts_fields, name, raw)); }

// These records come from a JSON value only.
const std::vector<Case> product_texts_cases = {
    {object(texts_fields), ok},
    {texts("metaTitle", "null"), "invalid type: null, expected a string"},
    {texts("description", R"("<p>long</p>")"), ok},
    {texts("langId", R"("1")"), "invalid type: string \"1\", expected u64"},
    {texts("langId", "-1"), "invalid value: integer `-1`, expected u64"},
    {texts("langId", "99"), ok},
    {texts("linkRewrite", "7"), "invalid type: integer `7`, expected a string"},
    {object(without(texts_fields, {"manufacturer", "linkRewrite"})), "missing field `manufacturer`"},
    {"{}", "missing field `id`"},
    {array(texts_fields), ok},
    {array(texts_fields, 9), "invalid length 9, expected struct ProductTexts with 10 elements"},
    {array(with(texts_fields, "x", "0")), "invalid length 11, expected fewer elements in array"},
    {"null", "invalid type: null, expected struct ProductTexts"},
};

// The positional form takes exactly three values, so both two and four fail. In the swapped row
// the error is about the first value, the string where the id belongs, and not about the integer
// after it.
const std::vector<Case> language_cases = {
    {R"({"id":1,"iso":"fr","name":"Français"})", ok},
    {R"([1,"fr","Français"])", ok},
    {R"(["fr",1,"Français"])", "invalid type: string \"fr\", expected u64"},
    {R"([1,"fr"])", "invalid length 2, expected struct Language with 3 elements"},
    {R"([1,"fr","Français",0])", "invalid length 4, expected fewer elements in array"},
    {R"({"id":1,"iso":null,"name":"Français"})", "invalid type: null, expected a string"},
    {R"({"id":1,"name":"Français"})", "missing field `iso`"},
};

// In the row with two items the first is good and the second has a null name: the nested record's
// message must come out as it is, as the error of the whole read.
const std::vector<Case> texts_data_cases = {
    {R"({"languages":[],"items":[]})", ok},
    {R"({"items":[]})", "missing field `languages`"},
    {R"({"languages":[]})", "missing field `items`"},
    {R"({"languages":null,"items":[]})", "invalid type: null, expected a sequence"},
    {R"({"languages":[],"items":{}})", "invalid type: map, expected a sequence"},
    {R"({"languages":[],"items":[)" + object(texts_fields) + "," + texts("name", "null") + "]}",
     "invalid type: null, expected a string"},
    {"[[],[]]", ok},
    {"[[]]", "invalid length 1, expected struct TextsData with 2 elements"},
    {"[]", "invalid length 0, expected struct TextsData with 2 elements"},
    {"[[],[],[]]", "invalid length 3, expected fewer elements in array"},
    {"null", "invalid type: null, expected struct TextsData"},
};

// A nullptr text reader makes run_cases drop its text-path block at compile time, so only the
// value column counts.
TEST(ProductTextsReading, ConformanceTable) {
  run_cases(product_texts_cases, value_path<ProductTexts>(product_texts_from_value), nullptr);
}

TEST(LanguageReading, ConformanceTable) {
  run_cases(language_cases, value_path<Language>(language_from_value), nullptr);
}

TEST(TextsDataReading, ConformanceTable) {
  run_cases(texts_data_cases, value_path<TextsData>(texts_data_from_value), nullptr);
}

TEST(TextsDataReading, KeepsShopTextsAsSent) {
  // One language is positional and the other an object, since a list may mix both forms.
  const std::string text = R"({"languages":[[1,"fr","Français"],{"id":2,"iso":"en","name":"English"}],"items":[)" +
                           object(texts_fields) + "]}";
  auto data = value_path<TextsData>(texts_data_from_value)(text);
  // ASSERT leaves the test on failure, so data is dereferenced below only when it holds a record.
  ASSERT_TRUE(data);
  // The tags, the &amp; entity and the empty metaTitle must arrive unchanged, neither decoded nor
  // stripped nor turned into a missing value.
  TextsData want{.languages = {{1, "fr", "Français"}, {2, "en", "English"}},
                 .items = {{7, 1, "REF-7", "Acme", "Chaises", "Chaise", "<p>Une <b>chaise</b> &amp; un banc</p>", "",
                            "Chaise en chêne", "chaise"}}};
  EXPECT_EQ(*data, want);
}

}  // namespace
}  // namespace vrk::records
