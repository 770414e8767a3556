/*
 * Holds campaigns, their specific prices and the groups and countries they may target as plain
 * structs, and gives the JSON readers a key table for each struct. The readers declared at the end
 * take a parsed JSON value or a body text and return a Result, so a caller must check for failure
 * before using the record. Amounts and period bounds stay text from end to end; no arithmetic
 * happens on these types. The tables specialise a template of vrk::base, which cannot be done from
 * inside vrk::records, so that namespace is closed after the structs and reopened for the
 * functions.
 */
#pragma once
// Campaigns of specific prices, the groups and countries they may target, and the prices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::records {

// Points at its targets by id; the NamedRef lists that go with those ids sit beside the campaign
// in Promos. Nothing in the type checks that an id occurs there.
struct Campaign {
  std::string label;
  std::uint64_t count = 0;
  std::string from;
  std::string to;
  std::vector<std::uint64_t> group_ids;
  std::vector<std::uint64_t> country_ids;
  friend bool operator==(const Campaign&, const Campaign&) = default;
};

// A member lives in two places, here and in the Members table further down. The table ties a field
// to its JSON key, so a new field has to be added to both.
struct SpecificPriceRow {
  std::uint64_t id = 0;
  std::uint64_t product_id = 0;
  std::string reduction;  // decimal text, kept as sent
  std::string reduction_type;
  bool reduction_tax = false;
  std::string fixed_price;  // decimal text, kept as sent
  std::string from;
  std::string to;
  std::uint64_t group_id = 0;
  std::uint64_t country_id = 0;
  std::uint64_t from_quantity = 0;
  // No value and an empty text are two different states for these three, and the comparison below
  // keeps them apart: a row without a campaign is unequal to a row whose campaign is "".
  std::optional<std::string> campaign;
  std::optional<std::string> client_key;
  std::optional<std::string> spec;  // JSON text, never parsed here
  // Whom else the price is for (0: all), and the catalogue rule that made it (0: none); a
  // module that does not send them serves product-wide prices of its own only.
  std::uint64_t combination_id = 0;
  std::uint64_t customer_id = 0;
  std::uint64_t currency_id = 0;
  std::uint64_t shop_id = 0;
  std::uint64_t rule_id = 0;
  std::optional<std::string> rule_name;
  // Compares the decimal texts as texts: "5.0" and "5.000000" are the same amount, yet rows that
  // differ just in that are unequal.
  friend bool operator==(const SpecificPriceRow&, const SpecificPriceRow&) = default;
};

struct Promos {
  std::vector<Campaign> campaigns;
  std::vector<NamedRef> groups;
  std::vector<NamedRef> countries;
  std::vector<SpecificPriceRow> prices;
  // Product id (as text) -> the product's own order of the specific price fields.
  std::map<std::string, std::string> priorities;
  friend bool operator==(const Promos&, const Promos&) = default;
};

// The page's form of Promos, every member written (the answer of the promotions overview).
struct PromosOverview {
  // The same four lists as in Promos. The priorities map has no counterpart here, so it is lost
  // when a Promos is turned into this form.
  std::vector<Campaign> campaigns;
  std::vector<NamedRef> groups;
  std::vector<NamedRef> countries;
  std::vector<SpecificPriceRow> prices;
  friend bool operator==(const PromosOverview&, const PromosOverview&) = default;
};

}  // namespace vrk::records

// Keys are camelCase and fields snake_case: group_ids travels as "groupIds". Renaming a field
// leaves the JSON alone, while changing one of these strings changes what the other side must
// send.
template <>
struct vrk::base::Members<vrk::records::Campaign> {
  using R = vrk::records::Campaign;
  static constexpr std::string_view name = "Campaign";
  static constexpr auto list = std::tuple{
      member("label", &R::label, vrk::base::Required),
      member("count", &R::count, vrk::base::Required),
      member("from", &R::from, vrk::base::Required),
      member("to", &R::to, vrk::base::Required),
      member("groupIds", &R::group_ids, vrk::base::Required),
      member("countryIds", &R::country_ids, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::SpecificPriceRow> {
  using R = vrk::records::SpecificPriceRow;
  static constexpr std::string_view name = "SpecificPriceRow";
  // The markers fall in three runs: Required up to fromQuantity, DefaultInObject for the three
  // optional texts, Default from combinationId on. That last run covers what some modules do not
  // send; marking it Required would turn their rows away, whereas a zero id there already has a
  // meaning.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("productId", &R::product_id, vrk::base::Required),
      member("reduction", &R::reduction, vrk::base::Required),
      member("reductionType", &R::reduction_type, vrk::base::Required),
      member("reductionTax", &R::reduction_tax, vrk::base::Required),
      member("fixedPrice", &R::fixed_price, vrk::base::Required),
      member("from", &R::from, vrk::base::Required),
      member("to", &R::to, vrk::base::Required),
      member("groupId", &R::group_id, vrk::base::Required),
      member("countryId", &R::country_id, vrk::base::Required),
      member("fromQuantity", &R::from_quantity, vrk::base::Required),
      member("campaign", &R::campaign, vrk::base::DefaultInObject),
      member("clientKey", &R::client_key, vrk::base::DefaultInObject),
      member("spec", &R::spec, vrk::base::DefaultInObject),
      member("combinationId", &R::combination_id, vrk::base::Default),
      member("customerId", &R::customer_id, vrk::base::Default),
      member("currencyId", &R::currency_id, vrk::base::Default),
      member("shopId", &R::shop_id, vrk::base::Default),
      member("ruleId", &R::rule_id, vrk::base::Default),
      member("ruleName", &R::rule_name, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::Promos> {
  using R = vrk::records::Promos;
  static constexpr std::string_view name = "Promos";
  // Not one list is Required, unlike the members of the rows inside them.
  static constexpr auto list = std::tuple{
      member("campaigns", &R::campaigns, vrk::base::Default),
      member("groups", &R::groups, vrk::base::Default),
      member("countries", &R::countries, vrk::base::Default),
      member("prices", &R::prices, vrk::base::Default),
      member("priorities", &R::priorities, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::PromosOverview> {
  using R = vrk::records::PromosOverview;
  static constexpr std::string_view name = "PromosOverview";
  static constexpr auto list = std::tuple{member("campaigns", &R::campaigns), member("groups", &R::groups),
                                          member("countries", &R::countries), member("prices", &R::prices)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<Promos> promos_from_value(const vrk::base::Json& value);
// Reads a single campaign by the same table that serves the campaigns list of Promos.
vrk::base::Result<Campaign> campaign_from_value(const vrk::base::Json& value);
vrk::base::Result<SpecificPriceRow> specific_price_row_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<Promos> parse_promos_body(std::string_view body);

}  // namespace vrk::records
