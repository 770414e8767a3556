/*
 * Builds the campaign and promo-code plans that wait in the shop's slot, and the read-only lists
 * shown beside them. The three campaign previews follow one path: check the input, fetch the
 * campaign's prices through the connector, turn each usable price into a line of old and new text
 * with price_line, then hand the lines to store_promo_plan. Nothing here changes a price or a code
 * itself; a preview ends once its plan is stored. Most failures return early through VRK_TRY,
 * before the slot is touched, so the plan already waiting there stays.
 */
#include "plans/promos.hpp"

#include "vrk/core/customer_price.hpp"

#include <ctime>
#include <unordered_map>
#include <utility>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/promo_preview.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/customer_price.hpp"
#include "vrk/core/promo.hpp"
#include "vrk/engine/payloads.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::records::SpecificPriceRow;

// Slices by position, so the text must start with YYYY-MM-DD: "2027-02-15 00:00:00" against "2026"
// gives "15/02", then "/2027" because the years differ. The length test also keeps substr from
// throwing on an empty date, which is how an open end becomes "…".
std::string short_date(std::string_view text, std::string_view current_year) {
  if (text.size() < 10) return "…";
  std::string out;
  out.reserve(10);
  out.append(text.substr(8, 2)).append("/").append(text.substr(5, 2));
  // The shop's zero date has no year to tell.
  const std::string_view year = text.substr(0, 4);
  if (year != current_year && year != "0000") out.append("/").append(year);
  return out;
}

std::string short_date(std::string_view text) {
  // The temporary string made by substr lives until the end of the full expression, so the view
  // bound to it stays valid for the whole call.
  return short_date(text, local_now_text().substr(0, 4));
}

std::string full_date(std::string_view text) {
  if (text.size() < 10) return "…";
  return std::string(text.substr(8, 2)) + "/" + std::string(text.substr(5, 2)) + "/" +
         std::string(text.substr(0, 4));
}

std::string local_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Nineteen characters plus the terminating NUL. A longer format needs a larger buffer, since
  // strftime leaves the contents unspecified when the text does not fit.
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

PlanSummary store_promo_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                             const Json& params, std::vector<PlanChange> lines) {
  // Counted before the return statement moves the lines away; reading the size afterwards would
  // depend on a moved-from vector.
  const std::uint64_t n = lines.size();
  return {store_plan(shop, kind, label, std::move(lines), vrk::base::write_json_value(params)),
          std::string(label), n};
}

Result<vrk::records::PromosOverview> promos_overview(ShopSession& shop) {
  VRK_TRY(promos, shop.connector->get_promos({}));
  return vrk::records::PromosOverview{std::move(promos.campaigns), std::move(promos.groups),
                                      std::move(promos.countries), std::move(promos.prices)};
}

namespace {

// The line id comes from the price, not the product, so two prices of one product stay two
// distinct lines. Callers pass an empty old text for a creation and an empty new text for a
// deletion.
PlanChange price_line(const SpecificPriceRow& price, std::string_view old_text, std::string_view new_text) {
  return {vrk::engine::price_line_base + price.id, "specificPrice",
          vrk::engine::wrap_price_text(price.product_id, old_text),
          vrk::engine::wrap_price_text(price.product_id, new_text)};
}

Result<vrk::core::Period> period_of(std::string_view from, std::string_view to) {
  auto period = vrk::core::campaign_period(from, to);
  if (!period) return fail(AppError::validation(period.error()));
  return std::move(*period);
}

std::string period_label(const vrk::core::Period& period) {
  return short_date(period.from) + " → " + short_date(period.to);
}

// Compares the texts exactly, so a price counts as being on the period only when both ends are
// written the same way as in Period.
bool on_period(const SpecificPriceRow& price, const vrk::core::Period& period) {
  return price.from == period.from && price.to == period.to;
}

}  // namespace

Result<PlanSummary> campaign_delete_preview(ShopSession& shop, std::string_view label) {
  VRK_TRY(promos, shop.connector->get_promos(label));
  std::vector<PlanChange> lines;
  // A price without its snapshot could not be made again by an undo: it stays.
  for (const auto& price : promos.prices)
    if (price.spec) lines.push_back(price_line(price, *price.spec, ""));
  const std::string plan_label = "Suppression de la campagne « " + std::string(label) + " »";
  return store_promo_plan(shop, "promo_delete", plan_label, Json{{"campaign", std::string(label)}},
                          std::move(lines));
}

Result<PlanSummary> campaign_dates_preview(ShopSession& shop, std::string_view label, std::string_view from,
                                           std::string_view to) {
  // The dates are checked before the capability and before the prices are fetched, so a mistyped
  // date fails without asking for the campaign.
  VRK_TRY(period, period_of(from, to));
  VRK_CHECK(require_capability(
      shop, "promos.dates",
      "modifier les dates d'une campagne : mettez à jour le module Kelvaro (0.19.0 ou plus)"));
  VRK_TRY(promos, shop.connector->get_promos(label));
  std::vector<PlanChange> lines;
  for (const auto& price : promos.prices) {
    // Already on the new period, or not addressable by the module: nothing to send.
    if (on_period(price, period) || !price.client_key) continue;
    // The reverse payload comes first in the pair and becomes the line's old text; the forward one
    // becomes the new text. Swapping them would make the plan write the present dates and its undo
    // write the new ones.
    const auto [reverse, forward] =
        vrk::core::campaign_dates_payloads(*price.client_key, {price.from, price.to}, period);
    lines.push_back(price_line(price, reverse, forward));
  }
  const std::string plan_label =
      "Campagne « " + std::string(label) + " » : nouvelles dates " + period_label(period);
  return store_promo_plan(shop, "promo_dates", plan_label,
                          Json{{"campaign", std::string(label)}, {"from", period.from}, {"to", period.to}},
                          std::move(lines));
}

Result<PlanSummary> campaign_duplicate_preview(ShopSession& shop, std::string_view label,
                                               std::string_view new_label, std::string_view from,
                                               std::string_view to) {
  const std::string copy(vrk::base::trim_unicode_space(new_label));
  // Counts characters, not bytes: "Soldes été" is 10 long although it takes 12 bytes in UTF-8. The
  // count is taken after trimming, so a label made of spaces is refused as empty.
  const std::size_t length = vrk::base::utf8_count(copy);
  if (length < 1 || length > 128)
    return fail(AppError::validation("donnez une étiquette à la copie (128 caractères au plus)"));
  // Asks for all campaigns, not just the source, because the new label must differ from every
  // existing one. The comparison is exact, so a difference in case makes another label.
  VRK_TRY(all, shop.connector->get_promos({}));
  for (const auto& campaign : all.campaigns)
    if (campaign.label == copy) return fail(AppError::validation("la campagne « " + copy + " » existe déjà"));
  VRK_TRY(period, period_of(from, to));
  VRK_TRY(source, shop.connector->get_promos(label));
  // Looks at all source prices, including those without a snapshot that the copy loop skips; a
  // single match refuses the whole copy.
  for (const auto& price : source.prices)
    if (on_period(price, period))
      return fail(AppError::validation(
          "choisissez d'autres dates : PrestaShop refuse deux prix identiques sur la même période"));
  // A copy that ends before now would be created already over.
  if (!period.to.empty() && period.to < local_now_text())
    return fail(AppError::validation("la copie serait déjà terminée : choisissez d'autres dates"));

  // One clock reading serves the whole copy, and the price id makes each key distinct: a reading
  // of 255 and price 12 give "dff-12".
  const std::uint64_t now_ns = promo_clock_ns();
  std::vector<PlanChange> lines;
  for (const auto& price : source.prices) {
    if (!price.spec) continue;
    auto payload =
        vrk::core::campaign_copy_payload(*price.spec, clock_client_key('d', now_ns, price.id), copy, period);
    // A price whose payload cannot be built is left out without an error, so the plan may hold
    // fewer lines than the campaign has prices.
    if (payload) lines.push_back(price_line(price, "", *payload));
  }
  // With the year: a copy may land in another year than its campaign.
  const std::string plan_label = "Campagne « " + copy + " » (copie de « " + std::string(label) +
                                 " ») : " + full_date(period.from) + " → " + full_date(period.to);
  return store_promo_plan(
      shop, "promo", plan_label,
      Json{{"campaign", copy}, {"copyOf", std::string(label)}, {"from", period.from}, {"to", period.to}},
      std::move(lines));
}

namespace {

// The product's price as the shop shows it without a specific price (ecotax apart: the cache
// does not hold it).
Result<std::string> price_ttc(const vrk::store::SelectedProduct& p, const vrk::core::PriceRules& rules) {
  VRK_TRY(c, vrk::core::customer_price({p.price, p.tax_rate, {}, {}, {}}, rules, nullptr));
  return c.shown.to_string();
}

}  // namespace

Result<std::vector<CampaignPriceRow>> campaign_prices(ShopSession& shop, std::string_view label) {
  VRK_TRY(promos, shop.connector->get_promos(label));
  // The shop's rounding; its defaults when the meta cannot be read.
  const auto meta = shop.connector->get_meta();
  VRK_TRY(rules, vrk::core::price_rules(meta ? meta->prices : std::nullopt));
  std::vector<std::uint64_t> product_ids;
  product_ids.reserve(promos.prices.size());
  for (const auto& p : promos.prices) product_ids.push_back(p.product_id);
  VRK_TRY(products, read_selection(shop, product_ids));
  // Holds pointers into products, which must therefore stay alive and unmodified until the rows
  // are built. Prices of the same product share one entry.
  std::unordered_map<std::uint64_t, const vrk::store::SelectedProduct*> by_id;
  by_id.reserve(products.size());
  for (const auto& p : products) by_id.emplace(static_cast<std::uint64_t>(p.id), &p);

  std::vector<CampaignPriceRow> rows;
  rows.reserve(promos.prices.size());
  for (auto& price : promos.prices) {
    CampaignPriceRow row;
    if (auto it = by_id.find(price.product_id); it != by_id.end()) {
      row.reference = it->second->reference;
      row.name = it->second->name;
      VRK_TRY(ttc, price_ttc(*it->second, rules));
      row.price_ttc = std::move(ttc);
    } else {
      row.name = "Produit #" + std::to_string(price.product_id);
    }
    // Moved last: the lookup and the fallback name above still read price.product_id.
    row.price = std::move(price);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string campaign_prices_to_json(const std::vector<CampaignPriceRow>& rows) {
  return vrk::base::write_json(rows);
}

Result<Json> cart_rules(ShopSession& shop, std::optional<std::uint64_t> id) {
  return shop.connector->get_cart_rules(id);
}

namespace {

const Json& member_of(const Json& rule, const char* key) {
  return vrk::base::member_or_null(rule, key);
}

std::string text_or_empty(const Json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

// A rule is kept only when every test passes, so a missing or mistyped field spares it from
// deletion. With now "2026-12-16 17:05:00", an end of "2026-12-16 17:04:59" is selected, while one
// equal to now is not, because the comparison is strict.
std::vector<CartRulePurgeRow> purge_selection(const Json& list, std::string_view now_local) {
  std::vector<CartRulePurgeRow> rows;
  const Json& items = member_of(list, "items");
  if (!items.is_array()) return rows;
  for (const Json& rule : items) {
    const Json& to = member_of(rule, "to");
    if (!to.is_string()) continue;
    const auto& end = to.get_ref<const std::string&>();
    // An empty or zero date means no end. Without this test both would sort before now and pass
    // for expired.
    if (end.empty() || end.starts_with("0000")) continue;
    // Byte order, a prefix before the longer text: the shop's zero-padded date-times in time order.
    if (!(std::string_view(end) < now_local)) continue;
    const Json& orders = member_of(rule, "orders");
    // The count must be present as an unsigned number equal to 0; an unknown usage is not taken
    // for no usage.
    if (!orders.is_number_unsigned() || orders.get<std::uint64_t>() != 0) continue;
    const Json& id = member_of(rule, "id");
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() == 0) continue;
    const Json& carts = member_of(rule, "carts");
    // The cart count is only carried along for display: it does not influence the selection, and
    // falls back to 0 when unreadable.
    rows.push_back({id.get<std::uint64_t>(), text_or_empty(member_of(rule, "code")),
                    text_or_empty(member_of(rule, "name")), end,
                    carts.is_number_unsigned() ? carts.get<std::uint64_t>() : 0});
  }
  return rows;
}

std::string purge_label(std::size_t rows) {
  // French keeps the singular for 0 as well as 1: "0 code promo périmé non utilisé", but "2 codes
  // promo périmés non utilisés".
  const char* s = rows >= 2 ? "s" : "";
  return "Suppression de " + std::to_string(rows) + " code" + s + " promo périmé" + s + " non utilisé" + s;
}

Result<CartRulesPurge> cart_rules_purge_preview(ShopSession& shop, std::string_view now_local) {
  VRK_TRY(list, shop.connector->get_cart_rules(std::nullopt));
  CartRulesPurge purge;
  purge.lines = purge_selection(list, now_local);
  purge.label = purge_label(purge.lines.size());
  StoredPlan plan;
  plan.kind = "cart_rules_purge";
  plan.label = purge.label;
  plan.lines.reserve(purge.lines.size());
  // Rows are copied rather than moved because purge.lines is also returned to the caller. The line
  // id is the rule's own id, without the offset price_line adds, and the empty new text marks the
  // deletion.
  for (const auto& row : purge.lines) plan.lines.push_back({row.id, "cartRuleDelete", row.code, ""});
  purge.plan_id = shop.plan_slot.put(std::move(plan));
  return purge;
}

std::string cart_rules_plan_to_json(const CartRulesPurge& purge) {
  return vrk::base::write_json(purge);
}

}  // namespace vrk::app
