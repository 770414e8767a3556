#include "plans/price_preview.hpp"

#include <algorithm>
#include <mutex>

#include "current.hpp"
#include "plans/previews.hpp"
#include "vrk/base/record.hpp"

namespace vrk::app {

using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Result;
using vrk::core::PriceWarning;
using vrk::records::PriceBase;
using vrk::records::PriceChangeKind;
using vrk::records::Rounding;

namespace {

std::string plain(const Decimal& d) { return d.normalized().to_string(); }

std::string signed_plain(const Decimal& d) { return (d.is_negative() ? "" : "+") + plain(d); }

}  // namespace

std::string price_rule_description(const vrk::records::PriceOp& op) {
  std::string change;
  switch (op.change) {
    case PriceChangeKind::Percent: change = signed_plain(op.value) + " %"; break;
    case PriceChangeKind::Amount: change = signed_plain(op.value) + " €"; break;
    case PriceChangeKind::Set: change = "= " + plain(op.value) + " €"; break;
  }
  const char* base = op.base == PriceBase::Ht ? "HT" : "TTC";
  const char* rounding = op.rounding == Rounding::Cent ? "centime" : op.rounding == Rounding::X90 ? "x,90" : "x,99";
  std::string out = "Prix " + change + " " + base + " · arrondi " + rounding;
  if (op.margin_floor.value) out += " · plancher " + plain(*op.margin_floor.value) + " %";
  return out;
}

Result<PricePlan> compute_price_plan(std::span<const vrk::store::SelectedProduct> products, std::size_t selected,
                                     const vrk::records::PriceOp& op) {
  PricePlan plan;
  PricePreview& a = plan.answer;
  a.selected = selected;
  std::vector<PriceLine> lines;
  Decimal sum;
  const Decimal hundred = Decimal::from_int(100);
  for (const auto& p : products) {
    const auto id = static_cast<std::uint64_t>(p.id);
    auto priced = vrk::core::apply_price_op({id, p.price, p.wholesale_price, p.tax_rate}, op);
    if (!priced) return fail(priced.error());
    if (!*priced) continue;
    const auto& r = **priced;
    ++a.changed;
    PriceLine line{id, p.reference, p.name, p.wholesale_price.to_string(), r.before.to_string(), r.after.to_string(),
                   r.after_ttc.to_string(), std::nullopt, {}};
    if (r.margin) line.margin = r.margin->to_string();
    bool blocked = false;
    for (PriceWarning w : r.warnings) {
      line.alerts.emplace_back(vrk::core::price_warning_texts[static_cast<std::size_t>(w)]);
      switch (w) {
        case PriceWarning::NotPositive: ++a.blocked, blocked = true; break;
        case PriceWarning::BelowCost: ++a.below_cost; break;
        case PriceWarning::BigChange: ++a.big_change; break;
        case PriceWarning::RaisedToFloor: ++a.raised_to_floor; break;
      }
    }
    if (!blocked) {
      plan.lines.push_back({id, "price", line.before, line.after});
      if (!r.before.is_zero()) {
        auto diff = r.after.sub(r.before);
        if (!diff) return fail(diff.error());
        auto scaled = diff->mul(hundred);
        if (!scaled) return fail(scaled.error());
        auto step = scaled->div(r.before);
        if (!step) return fail(step.error());
        auto added = sum.add(*step);
        if (!added) return fail(added.error());
        sum = *added;
      }
    }
    lines.push_back(std::move(line));
  }
  a.unchanged = products.size() - a.changed;
  if (!plan.lines.empty()) {
    auto avg = sum.div(Decimal::from_uint(plan.lines.size()));
    if (!avg) return fail(avg.error());
    a.avg_change = avg->round_dp(1).normalized().to_string();
  }
  // Lines with alerts first, then by id (the products come in id order).
  std::stable_partition(lines.begin(), lines.end(), [](const PriceLine& l) { return !l.alerts.empty(); });
  if (lines.size() > price_display_lines) lines.resize(price_display_lines);
  a.lines = std::move(lines);
  return plan;
}

Result<PricePreview> price_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                   const vrk::records::PriceOp& op) {
  auto products = read_selection(shop, ids);
  if (!products) return fail(products.error());
  auto plan = compute_price_plan(*products, ids.size(), op);
  if (!plan) return fail(plan.error());
  PricePreview answer = std::move(plan->answer);
  answer.label = price_rule_description(op);
  StoredPlan stored;
  stored.kind = "price";
  stored.label = answer.label;
  stored.params = vrk::records::price_op_to_json(op);
  stored.lines = std::move(plan->lines);
  answer.plan_id = shop.plan_slot.put(std::move(stored));
  return answer;
}

std::string price_plan_to_json(const PricePreview& p) { return vrk::base::write_json(p); }

}  // namespace vrk::app
