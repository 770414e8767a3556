#pragma once
// price_preview: one price rule over the selected products, read from the catalog cache;
// the changes become a plan of kind "price" in the open shop's slot.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/core/prices.hpp"
#include "vrk/records/price_op.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

struct ShopSession;

struct PriceLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::string wholesale_price;  // the cache's text
  std::string before, after, after_ttc;
  std::optional<std::string> margin;
  std::vector<std::string> alerts;
  // The default combination's new price as the shop shows it, for a product with combinations.
  std::optional<std::string> default_after_ttc;
};

struct PricePreview {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t selected = 0, changed = 0, unchanged = 0, blocked = 0, below_cost = 0, big_change = 0,
                raised_to_floor = 0;
  std::string avg_change = "0";
  std::vector<PriceLine> lines;  // at most price_display_lines
};

inline constexpr std::size_t price_display_lines = 2000;

// "Prix +10 % HT · arrondi x,90 · plancher 25 %".
std::string price_rule_description(const vrk::records::PriceOp& op);

// The preview's figures, display lines and plan lines for products read from the cache.
struct PricePlan {
  PricePreview answer;  // plan_id and label not set
  std::vector<PlanChange> lines;
};
vrk::base::Result<PricePlan> compute_price_plan(std::span<const vrk::store::SelectedProduct> products,
                                                std::size_t selected, const vrk::records::PriceOp& op);

// The selected ids as the page sends them: a list of ids, or a text of ids and inclusive
// ranges "first-last" joined by commas ("1-500,733,900-1200"), which keeps the request of
// a big selection small. The text stands for the list it spells out, in that order.
vrk::base::Result<std::vector<std::uint64_t>> selected_ids_arg(const vrk::base::Json& value);

// At most this many ids from one text, so a mistyped range cannot exhaust the memory.
inline constexpr std::uint64_t selected_ids_max = 10'000'000;

// Reads the cache, computes, stores the plan and answers.
vrk::base::Result<PricePreview> price_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                              const vrk::records::PriceOp& op);

std::string price_plan_to_json(const PricePreview& p);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::PriceLine> {
  using R = vrk::app::PriceLine;
  static constexpr std::string_view name = "PriceLine";
  static constexpr auto list = std::tuple{member("id", &R::id),
                                          member("reference", &R::reference),
                                          member("name", &R::name),
                                          member("wholesalePrice", &R::wholesale_price),
                                          member("before", &R::before),
                                          member("after", &R::after),
                                          member("afterTtc", &R::after_ttc),
                                          member("margin", &R::margin, Optional),
                                          member("alerts", &R::alerts),
                                          member("defaultAfterTtc", &R::default_after_ttc, Optional)};
};

template <>
struct vrk::base::Members<vrk::app::PricePreview> {
  using R = vrk::app::PricePreview;
  static constexpr std::string_view name = "PricePreview";
  static constexpr auto list = std::tuple{member("planId", &R::plan_id),
                                          member("label", &R::label),
                                          member("selected", &R::selected),
                                          member("changed", &R::changed),
                                          member("unchanged", &R::unchanged),
                                          member("blocked", &R::blocked),
                                          member("belowCost", &R::below_cost),
                                          member("bigChange", &R::big_change),
                                          member("raisedToFloor", &R::raised_to_floor),
                                          member("avgChange", &R::avg_change),
                                          member("lines", &R::lines)};
};
