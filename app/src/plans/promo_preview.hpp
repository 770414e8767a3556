#pragma once
// promo_preview: a campaign of specific prices over the selected products, checked against
// the prices the shop already holds for them; one creation per accepted product, as a plan
// of kind "promo" in the open shop's slot.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/promo_ops.hpp"

namespace vrk::app {

struct ShopSession;

struct PromoLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::string price_ttc;
  std::string final_ttc;
  std::optional<std::string> margin;
  std::optional<std::string> note;
  bool blocked = false;
  bool rise = false;  // the campaign would raise the price the shop shows now
  // The default combination's price before and after, for a product with combinations.
  std::optional<std::string> default_ttc;
  std::optional<std::string> default_final_ttc;
  friend bool operator==(const PromoLine&, const PromoLine&) = default;
};

struct PromoPreview {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t selected = 0;
  std::uint64_t created = 0;
  std::uint64_t floored = 0;
  std::uint64_t overlaps = 0;
  std::uint64_t blocked = 0;
  std::vector<PromoLine> lines;        // at most promo_display_lines
  std::uint64_t rises = 0;             // products whose price the campaign raises
  std::optional<std::string> warning;  // what the preview could not take into account
};

inline constexpr std::size_t promo_display_lines = 2000;
// Product ids per request for the prices the shop already holds.
inline constexpr std::size_t promo_fetch_chunk = 500;

// "Campagne « Soldes » : −20 % · 24/06 → … · arrondi x,90".
std::string promo_plan_label(const vrk::records::PromoOp& op);
// "{letter}{ns in lower-case hex}-{id}": keys of one clock reading differ by the id only.
std::string clock_client_key(char letter, std::uint64_t clock_ns, std::uint64_t id);
// "c{ns in lower-case hex}-{product id}".
std::string promo_client_key(std::uint64_t clock_ns, std::uint64_t product_id);
// Nanoseconds since 1970, 0 before.
std::uint64_t promo_clock_ns();

// Lines that raise the shop's current price are kept out of the plan unless `confirm_rises`.
vrk::base::Result<PromoPreview> promo_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                              const vrk::records::PromoOp& op, bool confirm_rises = false);
std::string promo_preview_to_json(const PromoPreview& preview);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::PromoLine> {
  using R = vrk::app::PromoLine;
  static constexpr std::string_view name = "PromoLine";
  static constexpr auto list = std::tuple{member("id", &R::id),
                                          member("reference", &R::reference),
                                          member("name", &R::name),
                                          member("priceTtc", &R::price_ttc),
                                          member("finalTtc", &R::final_ttc),
                                          member("margin", &R::margin),
                                          member("note", &R::note),
                                          member("blocked", &R::blocked),
                                          member("rise", &R::rise),
                                          member("defaultTtc", &R::default_ttc),
                                          member("defaultFinalTtc", &R::default_final_ttc)};
};

template <>
struct vrk::base::Members<vrk::app::PromoPreview> {
  using R = vrk::app::PromoPreview;
  static constexpr std::string_view name = "PromoPreview";
  static constexpr auto list = std::tuple{member("planId", &R::plan_id),    member("label", &R::label),
                                          member("selected", &R::selected), member("created", &R::created),
                                          member("floored", &R::floored),   member("overlaps", &R::overlaps),
                                          member("blocked", &R::blocked),   member("lines", &R::lines),
                                          member("rises", &R::rises),       member("warning", &R::warning)};
};
