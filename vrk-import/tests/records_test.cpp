// The import records: the readings and their refusals, the writers, and the stored list of
// profiles.
#include <gtest/gtest.h>

#include "vrk/import/records.hpp"

namespace vrk::import {
namespace {

using vrk::base::Json;
using F = Field;

// Compared as exact text, so the names, their order and the backquotes all count. A change to the
// accepted field names has to be made here too, or the cases for mappings, options and stored
// profiles that end with this list fail.
constexpr const char* field_list =
    "expected one of `reference`, `ean13`, `name`, `wholesalePrice`, `price`, `priceTtc`, `quantity`, "
    "`quantityAdd`, `weight`, `active`, `manufacturer`, `categories`, `defaultCategory`, `images`, "
    "`parentReference`, `attributes`";

// A reading as the command layer does it: the value, or the reader's message.
template <class T>
std::variant<T, std::string> read(const std::string& json) {
  // The JSON is parsed into a tree before the record is read, so these messages carry no line or
  // column, unlike those of read_profile_list, which takes the text itself.
  auto got = vrk::base::read_record<T>(Json::parse(json));
  if (got) return *got;
  return got.error().text();
}

// A mapping is a list in which position matters: null reads as an empty optional and keeps its
// place, so `[null,null]` gives two elements and `[]` none. A field may be a plain string or a map
// with one key whose value is null, so `"price"` and `{"price":null}` mean the same. Names match
// by exact case, hence the refusal of `Price`.
TEST(ImportRecords, MappingElements) {
  const std::vector<std::pair<std::string, std::variant<ProductMapping, std::string>>> cases = {
      {"[null,null]", ProductMapping{std::nullopt, std::nullopt}},
      {"[]", ProductMapping{}},
      {R"(["reference",{"price":null},null,"attributes"])",
       ProductMapping{F::Reference, F::Price, std::nullopt, F::Attributes}},
      {R"(["Price"])", std::string("unknown variant `Price`, ") + field_list},
      {R"([{"price":1}])", "invalid type: integer `1`, expected unit"},
      {R"([3])", "invalid type: integer `3`, expected string or map"},
      {R"([true])", "invalid type: boolean `true`, expected string or map"},
      {R"([{}])", "invalid value: map, expected map with a single key"},
      {R"([{"price":null,"name":null}])", "invalid value: map, expected map with a single key"},
      {R"("price")", "invalid type: string \"price\", expected a sequence"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(read<ProductMapping>(json), expected) << json;

  // The expected side holds an optional inside a variant, which keeps three outcomes apart: a
  // field, a successful reading of null as no field, and a refusal with its message.
  const std::vector<std::pair<std::string, std::variant<std::optional<CustomerField>, std::string>>>
      customer = {
          {R"("groups")", std::optional(CustomerField::Groups)},
          {R"({"newsletter":null})", std::optional(CustomerField::Newsletter)},
          {"null", std::optional<CustomerField>()},
          {R"("Groups")", "unknown variant `Groups`, expected one of `email`, `groups`, `newsletter`"},
          {"[1]", "invalid type: sequence, expected string or map"},
      };
  for (const auto& [json, expected] : customer) {
    auto got = deserialize_customer_field(Json::parse(json));
    if (const auto* text = std::get_if<std::string>(&expected)) {
      // ASSERT leaves the test at once, so error() is not reached on a result that holds a value.
      ASSERT_FALSE(got.has_value()) << json;
      EXPECT_EQ(got.error().text(), *text);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, std::get<std::optional<CustomerField>>(expected));
    }
  }
  EXPECT_EQ(*deserialize_import_field(Json::parse(R"({"images":null})")), F::Images);
  EXPECT_EQ(*import_field_identifier("ean13"), F::Ean13);
  // The std::string is needed because two C string pointers cannot be joined with `+`.
  EXPECT_EQ(import_field_identifier("EAN13").error().text(),
            std::string("unknown variant `EAN13`, ") + field_list);
}

// Options can be read from an object or from an array. The array form goes by position, as
// mapping, key, create, and needs exactly three elements; two and four are refused with different
// messages.
TEST(ImportRecords, OptionsAndMatchKey) {
  // Where several fields are absent, one is reported: `{"key":"reference"}` lacks both `mapping`
  // and `create`, and the message names `mapping`. A null key is refused, although null is
  // accepted as a mapping element.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"mapping":[],"key":"reference"})", "missing field `create`"},
      {R"({"key":"reference"})", "missing field `mapping`"},
      {R"({"mapping":[],"create":true})", "missing field `key`"},
      {R"({"mapping":[],"key":"reference","create":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"mapping":[],"key":"EAN13","create":true})",
       "unknown variant `EAN13`, expected `reference` or `ean13`"},
      {R"({"mapping":[],"key":null,"create":true})", "invalid type: null, expected string or map"},
      {R"({"mapping":["x"],"key":"reference","create":true})",
       std::string("unknown variant `x`, ") + field_list},
      {R"([[],"ean13"])", "invalid length 2, expected struct Options with 3 elements"},
      {R"([[],"ean13",false,1])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& [json, text] : refusals) {
    auto got = read<Options>(json);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << json;
    EXPECT_EQ(std::get<std::string>(got), text) << json;
  }
  auto array_form = std::get<Options>(read<Options>(R"([[],"ean13",false])"));
  EXPECT_TRUE(array_form.mapping.empty());
  EXPECT_EQ(array_form.key, MatchKey::Ean13);
  EXPECT_FALSE(array_form.create);
  // Members may come in any order and an unknown one such as `other` is ignored. The key also
  // accepts the one-key map form.
  auto object_form = std::get<Options>(
      read<Options>(R"({"other":[1],"create":true,"key":{"ean13":null},"mapping":["name",null]})"));
  EXPECT_EQ(object_form.mapping, (ProductMapping{F::Name, std::nullopt}));
  EXPECT_EQ(object_form.key, MatchKey::Ean13);
  EXPECT_TRUE(object_form.create);
}

TEST(ImportRecords, StoredProfileList) {
  // Columns count from 1 and point at where reading stopped. In the first case `"Prix":` ends at
  // column 31, so the bad `3` is at 32; an unknown name is reported at its closing quote, as with
  // `"prix"` at 37. Wording differs from the tree reader too: `{}` as a field gives "expected
  // value" here, but "expected map with a single key" there.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"([{"name":"a","columns":{"Prix":3},"key":"reference"}])", "expected value at line 1 column 32"},
      {R"(["a"])", "invalid type: string \"a\", expected struct Profile at line 1 column 4"},
      {R"([{"name":"a","columns":{"Prix":{"price":1}},"key":"reference"}])",
       "invalid type: integer `1`, expected unit at line 1 column 41"},
      {R"([{"name":"a","columns":{"Prix":{}},"key":"reference"}])", "expected value at line 1 column 33"},
      {R"([{"name":"a","columns":{"Prix":{"price":null,"name":null}},"key":"reference"}])",
       "expected value at line 1 column 45"},
      {R"([{"name":"a","columns":{"Prix":"prix"},"key":"reference"}])",
       std::string("unknown variant `prix`, ") + field_list + " at line 1 column 37"},
      {R"([{"name":"a","name":"b","columns":{},"key":"reference"}])",
       "duplicate field `name` at line 1 column 19"},
      {"[{\"name\":\"a\",\n\"columns\":{}}]", "missing field `key` at line 2 column 13"},
      {R"([["a",{}]])", "invalid length 2, expected struct Profile with 3 elements at line 1 column 9"},
      {R"([["a",{},"ean13",1]])", "trailing characters at line 1 column 18"},
      {R"([] x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, message] : refusals) {
    auto got = read_profile_list(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), message) << text;
  }
  // `Prix` appears twice on purpose. The later value wins but the first position stays, so the
  // entries run Prix, Code, Rien with Prix as PriceTtc. The second profile uses the array form:
  // name, columns, key.
  auto list = read_profile_list(
      R"([{"name":"Fournisseur","columns":{"Prix":{"price":null},"Code":"reference","Rien":null,"Prix":"priceTtc"},"key":"ean13"},["b",{},"reference"]])");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].columns.entries,
            (std::vector<std::pair<std::string, std::optional<Field>>>{
                {"Prix", F::PriceTtc}, {"Code", F::Reference}, {"Rien", std::nullopt}}));
  EXPECT_EQ((*list)[0].key, MatchKey::Ean13);
  EXPECT_TRUE((*list)[1].columns.empty());
  EXPECT_EQ(
      serialize_import_profile((*list)[0]),
      R"({"name":"Fournisseur","columns":{"Prix":"priceTtc","Code":"reference","Rien":null},"key":"ean13"})");
}

// An entry that is no Profile stays in its place, as its text; only a value that is no
// array holds nothing.
TEST(ImportRecords, StoredEntriesOneByOne) {
  // Well-formed JSON that is refused as a Profile because `color` is not a known field name.
  const std::string newer = R"({"name":"Nouveau","columns":{"Couleur":"color"},"key":"reference"})";
  // Refused for lack of a key. Its odd spacing shows what is kept: blanks around the entry are
  // dropped, those inside it stay.
  const std::string cut = R"( { "name" : "sans clé", "columns" : {} } )";
  const std::string text = R"([{"name":"A","columns":{"Réf":"reference"},"key":"reference"},)" + newer + "," +
                           cut + R"(,{"name":"B","columns":{},"key":"ean13"}])";
  StoredProfiles stored = read_stored_profiles(text);
  ASSERT_EQ(stored.entries.size(), 4u);
  EXPECT_EQ(stored.profiles().size(), 2u);
  EXPECT_EQ(stored.entries[1].text, newer);
  EXPECT_EQ(stored.entries[2].text, R"({ "name" : "sans clé", "columns" : {} })");
  // The name decides what is replaced: the old `A` leaves the first place and the new one goes to
  // the end, after `B`. The two unreadable entries keep their order and their text.
  stored.put({"A", {}, MatchKey::Ean13});
  EXPECT_EQ(write_stored_profiles(stored),
            "[" + newer +
                R"(,{ "name" : "sans clé", "columns" : {} },{"name":"B","columns":{},"key":"ean13"},)" +
                R"({"name":"A","columns":{},"key":"ean13"}])");

  // Broken text is dropped whole: `[1,` and `[1] x` yield no entries even though a complete `1`
  // comes first.
  for (std::string_view none : {"", "{}", "\"x\"", "[1,", "[1] x", "nul"})
    EXPECT_TRUE(read_stored_profiles(none).entries.empty()) << none;
  // Entries that are not objects survive as well, while the blanks between entries are not written
  // back.
  EXPECT_EQ(write_stored_profiles(read_stored_profiles("[1, {\"a\":[]} ]")), "[1,{\"a\":[]}]");
}

TEST(ImportRecords, Writers) {
  CustomerPlanRow row{7, "a@b.fr", "Ana Lopez", RowAction::Unchanged, {}, ""};
  EXPECT_EQ(vrk::base::write_json(row),
            R"({"line":7,"key":"a@b.fr","name":"Ana Lopez","action":"unchanged","diffs":[],"detail":""})");
  // The counts are given by position and all differ, so two swapped counters would show in the
  // output. No value is given for `belowCost` and `renames`, which are written as 0.
  CustomerImportPlanSummary summary{12, "Import clients", {1, 0, 2, 3, 4}, 5, {row}};
  // The summary holds its own copy of the row, so this diff does not reach `row`.
  summary.lines[0].diffs.push_back({CustomerField::Groups, "", "Pros"});
  EXPECT_EQ(
      vrk::base::write_json(summary),
      R"({"planId":12,"label":"Import clients","counts":{"update":1,"create":0,"unchanged":2,"missing":3,"error":4},)"
      R"("sent":5,"belowCost":0,"renames":0,"lines":[{"line":7,"key":"a@b.fr","name":"Ana Lopez","action":"unchanged",)"
      R"("diffs":[{"field":"groups","before":"","after":"Pros"}],"detail":""}]})");
  Profile p{"P", {}, MatchKey::Reference};
  // A column without a field is written as null rather than left out, so its name is kept in the
  // stored profile.
  p.columns.set("Colonne", std::nullopt);
  EXPECT_EQ(serialize_import_profile(p), R"({"name":"P","columns":{"Colonne":null},"key":"reference"})");
}

}  // namespace
}  // namespace vrk::import
