#pragma once
// Promotions: what the promotion previews share (their plan store, the short dates of
// their labels), the read-only overview and campaign prices, and the promo codes with the
// purge of the expired ones nobody used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/promo.hpp"

namespace vrk::app {

struct ShopSession;

// Day and month of a date or shop date-time, "24/12", with the year when it is not the
// current one ("15/02/2027"); "…" for a text shorter than a date.
std::string short_date(std::string_view text);
// The same against a given current year ("2026").
std::string short_date(std::string_view text, std::string_view current_year);
// The whole date with its year, "24/12/2025"; "…" likewise.
std::string full_date(std::string_view text);
// This machine's local time as the shop writes its date-times, "2026-12-16 17:05:00".
std::string local_now_text();

// Puts a promotion plan into the open shop's slot, replacing whatever waits there.
PlanSummary store_promo_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                             const vrk::base::Json& params, std::vector<PlanChange> lines);

vrk::base::Result<vrk::records::PromosOverview> promos_overview(ShopSession& shop);

// The previews of a whole campaign. Each price is a line of its own (several may belong
// to one product), its texts wrapped with the product; the plan waits in the slot.

// Deletes every price of the campaign `label` (as received) that carries its snapshot.
vrk::base::Result<PlanSummary> campaign_delete_preview(ShopSession& shop, std::string_view label);
// Moves the campaign to the period of the dates `from` and `to` ("AAAA-MM-JJ" or empty).
vrk::base::Result<PlanSummary> campaign_dates_preview(ShopSession& shop, std::string_view label,
                                                      std::string_view from, std::string_view to);
// Copies every price of `label` under `new_label` (trimmed) on the period of `from` and `to`.
vrk::base::Result<PlanSummary> campaign_duplicate_preview(ShopSession& shop, std::string_view label,
                                                          std::string_view new_label, std::string_view from,
                                                          std::string_view to);

// One specific price of a campaign, completed from the catalog cache.
struct CampaignPriceRow {
  vrk::records::SpecificPriceRow price;
  std::string reference;  // empty when the product is not cached
  std::string name;       // "Produit #{}" when it is not
  std::string price_ttc;  // empty when it is not
};

// The prices of the campaign `label` (as received), in the shop's order.
vrk::base::Result<std::vector<CampaignPriceRow>> campaign_prices(ShopSession& shop, std::string_view label);
std::string campaign_prices_to_json(const std::vector<CampaignPriceRow>& rows);

// The module's list of cart rules (no id) or the usage of one rule, unchanged.
vrk::base::Result<vrk::base::Json> cart_rules(ShopSession& shop, std::optional<std::uint64_t> id);

struct CartRulePurgeRow {
  std::uint64_t id = 0;
  std::string code;
  std::string name;
  std::string to;
  std::uint64_t carts = 0;
  friend bool operator==(const CartRulePurgeRow&, const CartRulePurgeRow&) = default;
};

// The rules of the module's list that have expired before `now_local` and that no order used.
std::vector<CartRulePurgeRow> purge_selection(const vrk::base::Json& list, std::string_view now_local);
std::string purge_label(std::size_t rows);

struct CartRulesPurge {
  std::uint64_t plan_id = 0;
  std::string label;
  std::vector<CartRulePurgeRow> lines;
};

// Stores the plan of kind "cart_rules_purge" that deletes the selected rules.
vrk::base::Result<CartRulesPurge> cart_rules_purge_preview(ShopSession& shop, std::string_view now_local);
std::string cart_rules_plan_to_json(const CartRulesPurge& purge);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::CampaignPriceRow> {
  using R = vrk::app::CampaignPriceRow;
  static constexpr std::string_view name = "CampaignPriceRow";
  static constexpr auto list = std::tuple{flatten(&R::price), member("reference", &R::reference),
                                          member("name", &R::name), member("priceTtc", &R::price_ttc)};
};

template <>
struct vrk::base::Members<vrk::app::CartRulePurgeRow> {
  using R = vrk::app::CartRulePurgeRow;
  static constexpr std::string_view name = "CartRulePurgeRow";
  static constexpr auto list =
      std::tuple{member("id", &R::id), member("code", &R::code), member("name", &R::name),
                 member("to", &R::to), member("carts", &R::carts)};
};

template <>
struct vrk::base::Members<vrk::app::CartRulesPurge> {
  using R = vrk::app::CartRulesPurge;
  static constexpr std::string_view name = "CartRulesPurge";
  static constexpr auto list =
      std::tuple{member("planId", &R::plan_id), member("label", &R::label), member("lines", &R::lines)};
};
