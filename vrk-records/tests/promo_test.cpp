/*
 * Checks the readers for campaigns, specific prices and the promos body that holds them, on the
 * value route and the text route. Two field lists supply the base texts, and the tables vary them
 * to fix which members are required, which accept null and how far the positional form may be
 * shortened. A last test compares the complete values read, including what absent members turn
 * into.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/promo.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Lists all six members of a campaign, none of which may be left out; to is empty here, which is
// accepted.
const Fields campaign_fields = {{"label", R"("Soldes d'été")"}, {"count", "12"},      {"from", R"("2024-06-26 08:00:00")"},
                                {"to", R"("")"},                {"groupIds", "[0]"}, {"countryIds", "[8,21]"}};

// Holds the first 14 of 20 positional elements. spec is a JSON string whose content is itself
// JSON, hence the escaped quotes; it is read as plain text and not parsed further.
const Fields price_fields = {
    {"id", "31"},           {"productId", "7"},   {"reduction", R"("0.2")"},        {"reductionType", R"("percentage")"},
    {"reductionTax", "true"}, {"fixedPrice", R"("-1")"}, {"from", R"("")"},        {"to", R"("2024-07-01 00:00:00")"},
    {"groupId", "0"},        {"countryId", "0"},  {"fromQuantity", "1"},           {"campaign", R"("Soldes d'été")"},
    {"clientKey", R"("k-31")"}, {"spec", R"("{\"clientKey\":\"k-31\"}")"},
};

std::string campaign(const std::string& name, const std::string& raw) { return object(with(campaign_fields, name, raw)); }
std::string price(const std::string& name, const std::string& raw) { return object(with(price_fields, name, raw)); }

// Five elements fail because countryIds has no default. An empty date text reads, but null is
// refused for texts and lists alike. A negative number is refused both as count and inside an id
// list.
const std::vector<Case> campaign_cases = {
    {object(campaign_fields), ok},
    {array(campaign_fields), ok},
    {object(without(campaign_fields, {"count"})), "missing field `count`"},
    {array(campaign_fields, 5), "invalid length 5, expected struct Campaign with 6 elements"},
    {array(with(campaign_fields, "x", "1")), "invalid length 7, expected fewer elements in array", "trailing characters"},
    {campaign("from", R"("")"), ok},
    {campaign("count", "-1"), "invalid value: integer `-1`, expected u64"},
    {campaign("count", "2.0"), "invalid type: floating point `2.0`, expected u64"},
    {campaign("groupIds", "null"), "invalid type: null, expected a sequence"},
    {campaign("countryIds", "[1,-1]"), "invalid value: integer `-1`, expected u64"},
    {campaign("label", "null"), "invalid type: null, expected a string"},
    {"{}", "missing field `label`"},
    {"null", "invalid type: null, expected struct Campaign"},
};

// campaign, clientKey and spec may be absent or null in an object, but an array must hold their
// slots, so 13 elements fail where 14 read. The six elements after them can be dropped. The
// overlong case adds those six and then x: 14 + 6 + 1 = 21, one past the limit. Contents of the
// text members are not examined, so an unknown reductionType and a spec that is not JSON both
// read.
const std::vector<Case> price_cases = {
    {object(price_fields), ok},
    {object(without(price_fields, {"campaign", "clientKey", "spec"})), ok},
    {price("campaign", "null"), ok},
    {price("spec", "5"), "invalid type: integer `5`, expected a string"},
    {price("clientKey", "{}"), "invalid type: map, expected a string"},
    // reduction and fixedPrice are texts, held as written
    {price("reduction", "0.2"), "invalid type: floating point `0.2`, expected a string"},
    {price("fixedPrice", "-1"), "invalid type: integer `-1`, expected a string"},
    {price("reduction", R"("not a number")"), ok},
    {price("reductionType", R"("bonus")"), ok},
    {price("reductionTax", "1"), "invalid type: integer `1`, expected a boolean"},
    {price("spec", R"("{not json")"), ok},
    {price("spec", R"("[1,2]")"), ok},
    {price("fromQuantity", "null"), "invalid type: null, expected u64"},
    {object(without(price_fields, {"fromQuantity", "reduction"})), "missing field `reduction`"},
    {"{}", "missing field `id`"},
    // the optional members still need their elements in the positional form
    {array(price_fields), ok},
    {array(with(with(with(price_fields, "campaign", "null"), "clientKey", "null"), "spec", "null")), ok},
    {array(price_fields, 13), "invalid length 13, expected struct SpecificPriceRow with 20 elements"},
    {array(price_fields, 12), "invalid length 12, expected struct SpecificPriceRow with 20 elements"},
    {array(price_fields, 11), "invalid length 11, expected struct SpecificPriceRow with 20 elements"},
    // the scope and rule members may be left off; past them, one too many
    {array(with(price_fields, "combinationId", "5")), ok},
    {array(with(with(with(with(with(with(with(price_fields, "combinationId", "5"), "customerId", "0"), "currencyId", "0"),
                               "shopId", "0"), "ruleId", "2"), "ruleName", R"("Règle")"), "x", "null")),
     "invalid length 21, expected fewer elements in array", "trailing characters"},
    {"[]", "invalid length 0, expected struct SpecificPriceRow with 20 elements"},
    {"7", "invalid type: integer `7`, expected struct SpecificPriceRow"},
};

// All members have defaults, so {} and [] read, and a misspelt name such as campaignz is skipped
// without an error, leaving campaigns empty. The lists may be absent but not null. In the
// positional form the first four elements are lists, while the fifth accepts an object; a sixth is
// one too many.
const std::vector<Case> promos_cases = {
    {"{}", ok},
    {"[]", ok},
    {R"({"campaignz":[],"other":1})", ok},
    {"[[" + object(campaign_fields) + "]]", ok},
    {"[[],[],[],[]]", ok},
    {"[[],[],[],[],{}]", ok},
    {"[[],[],[],[],{},[]]", "invalid length 6, expected fewer elements in array", "trailing characters"},
    {R"({"campaigns":null})", "invalid type: null, expected a sequence"},
    {R"({"groups":{}})", "invalid type: map, expected a sequence"},
    {R"({"countries":3})", "invalid type: integer `3`, expected a sequence"},
    {R"({"prices":null})", "invalid type: null, expected a sequence"},
    {R"({"groups":[{"id":1,"name":"Clients"}],"countries":[[8,"France"]]})", ok},
    {R"({"groups":[{"id":1}]})", "missing field `name`"},
    {R"({"campaigns":[)" + object(campaign_fields) + "," + campaign("count", "-1") + "]}",
     "invalid value: integer `-1`, expected u64"},
    {R"({"prices":[)" + object(price_fields) + "," + price("reduction", "0.2") + "]}",
     "invalid type: floating point `0.2`, expected a string"},
    {R"({"prices":[],"prices":[]})", ok, "duplicate field `prices`"},
    {"null", "invalid type: null, expected struct Promos"},
    {"\"promos\"", "invalid type: string \"promos\", expected struct Promos"},
};

TEST(CampaignReading, ConformanceTable) {
  run_cases(campaign_cases, value_path<Campaign>(campaign_from_value), text_path<Campaign>());
}

TEST(SpecificPriceRowReading, ConformanceTable) {
  run_cases(price_cases, value_path<SpecificPriceRow>(specific_price_row_from_value),
                     text_path<SpecificPriceRow>());
}

// The whole body goes through parse_promos_body on the text route, while the campaign and price
// tables above use the generic text_path.
TEST(PromosReading, ConformanceTable) {
  run_cases(promos_cases, value_path<Promos>(promos_from_value), parse_promos_body);
}

TEST(PromosReading, ReadsEveryList) {
  // Mixes the forms on purpose of coverage: the group is positional and the country an object, yet
  // both must give the same kind of id and name pair.
  const std::string text = R"({"campaigns":[)" + object(campaign_fields) + R"(],"groups":[[1,"Clients"]],)" +
                           R"("countries":[{"id":8,"name":"France"}],"prices":[)" + object(price_fields) + "," +
                           object(without(price_fields, {"campaign", "clientKey", "spec"})) + "]}";
  // The final five zeros and the unset optional are the six trailing members that price_fields
  // leaves out. The expected spec has its escapes resolved to plain quotes.
  SpecificPriceRow full{31, 7, "0.2", "percentage", true, "-1", "", "2024-07-01 00:00:00", 0, 0, 1,
                        "Soldes d'été", "k-31", R"({"clientKey":"k-31"})", 0, 0, 0, 0, 0, std::nullopt};
  // Expected result when campaign, clientKey and spec are absent: they are unset, not empty texts.
  SpecificPriceRow bare = full;
  bare.campaign.reset();
  bare.client_key.reset();
  bare.spec.reset();
  // Designated initialisers must follow the declaration order of the members, so a reordering of
  // Promos has to be mirrored here.
  Promos want{.campaigns = {{"Soldes d'été", 12, "2024-06-26 08:00:00", "", {0}, {8, 21}}},
              .groups = {{1, "Clients"}},
              .countries = {{8, "France"}},
              .prices = {full, bare},
              .priorities = {}};
  expect_both_paths(text, want, value_path<Promos>(promos_from_value), parse_promos_body);
  // An empty array is a valid body and must equal a default Promos, with nothing left to tell it
  // from an absent list.
  auto empty = parse_promos_body("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Promos{});
}

}  // namespace
}  // namespace vrk::records
