#include "plans/promos.hpp"

#include <unordered_map>
#include <utility>

#include "current.hpp"
#include "plans/previews.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::records::SpecificPriceRow;

std::string short_date(std::string_view text) {
  if (text.size() < 10) return "…";
  std::string out;
  out.reserve(5);
  out.append(text.substr(8, 2)).append("/").append(text.substr(5, 2));
  return out;
}

PlanSummary store_promo_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                             const Json& params, std::vector<PlanChange> lines) {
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

// Price incl. tax to 2 places, half to even; fewer decimals stay as they are.
Result<std::string> price_ttc(const vrk::store::SelectedProduct& p) {
  const Decimal hundred = Decimal::from_int(100);
  VRK_TRY(factor, hundred.add(p.tax_rate));
  VRK_TRY(scaled, p.price.mul(factor));
  VRK_TRY(ttc, scaled.div(hundred));
  return ttc.round_dp(2).to_string();
}

}  // namespace

Result<std::vector<CampaignPriceRow>> campaign_prices(ShopSession& shop, std::string_view label) {
  VRK_TRY(promos, shop.connector->get_promos(label));
  std::vector<std::uint64_t> product_ids;
  product_ids.reserve(promos.prices.size());
  for (const auto& p : promos.prices) product_ids.push_back(p.product_id);
  VRK_TRY(products, read_selection(shop, product_ids));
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
      VRK_TRY(ttc, price_ttc(*it->second));
      row.price_ttc = std::move(ttc);
    } else {
      row.name = "Produit #" + std::to_string(price.product_id);
    }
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

std::vector<CartRulePurgeRow> purge_selection(const Json& list, std::string_view now_local) {
  std::vector<CartRulePurgeRow> rows;
  const Json& items = member_of(list, "items");
  if (!items.is_array()) return rows;
  for (const Json& rule : items) {
    const Json& to = member_of(rule, "to");
    if (!to.is_string()) continue;
    const auto& end = to.get_ref<const std::string&>();
    if (end.empty() || end.starts_with("0000")) continue;
    // Byte order, a prefix before the longer text: the shop's zero-padded date-times in time order.
    if (!(std::string_view(end) < now_local)) continue;
    const Json& orders = member_of(rule, "orders");
    if (!orders.is_number_unsigned() || orders.get<std::uint64_t>() != 0) continue;
    const Json& id = member_of(rule, "id");
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() == 0) continue;
    const Json& carts = member_of(rule, "carts");
    rows.push_back({id.get<std::uint64_t>(), text_or_empty(member_of(rule, "code")),
                    text_or_empty(member_of(rule, "name")), end,
                    carts.is_number_unsigned() ? carts.get<std::uint64_t>() : 0});
  }
  return rows;
}

std::string purge_label(std::size_t rows) {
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
  for (const auto& row : purge.lines) plan.lines.push_back({row.id, "cartRuleDelete", row.code, ""});
  purge.plan_id = shop.plan_slot.put(std::move(plan));
  return purge;
}

std::string cart_rules_plan_to_json(const CartRulesPurge& purge) {
  return vrk::base::write_json(purge);
}

}  // namespace vrk::app
