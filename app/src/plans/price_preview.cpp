#include "plans/price_preview.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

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

namespace {

// What one stretch of the products gives, merged in order afterwards.
struct PricedPart {
  std::uint64_t changed = 0, blocked = 0, below_cost = 0, big_change = 0, raised_to_floor = 0;
  std::vector<PlanChange> plan;
  std::vector<Decimal> steps;  // each planned line's change in %, in product order
  // The display lines kept: each list in product order and at most price_display_lines.
  std::vector<PriceLine> alerted, plain;
  std::optional<vrk::base::AppError> error;  // the first failure; nothing after it is counted
};

void price_part(std::span<const vrk::store::SelectedProduct> products, const vrk::records::PriceOp& op,
                PricedPart& out) {
  const Decimal hundred = Decimal::from_int(100);
  for (const auto& p : products) {
    const auto id = static_cast<std::uint64_t>(p.id);
    auto priced = vrk::core::apply_price_op({id, p.price, p.wholesale_price, p.tax_rate}, op);
    if (!priced) return void(out.error = priced.error());
    if (!*priced) continue;
    const auto& r = **priced;
    ++out.changed;
    bool blocked = false;
    for (PriceWarning w : r.warnings) switch (w) {
        case PriceWarning::NotPositive: ++out.blocked, blocked = true; break;
        case PriceWarning::BelowCost: ++out.below_cost; break;
        case PriceWarning::BigChange: ++out.big_change; break;
        case PriceWarning::RaisedToFloor: ++out.raised_to_floor; break;
      }
    std::string before = r.before.to_string(), after = r.after.to_string();
    // Only the lines that can be shown are written out in full.
    auto& shown = r.warnings.empty() ? out.plain : out.alerted;
    if (shown.size() < price_display_lines) {
      PriceLine line{id,
                     p.reference,
                     p.name,
                     p.wholesale_price.to_string(),
                     before,
                     after,
                     r.after_ttc.to_string(),
                     std::nullopt,
                     {}};
      if (r.margin) line.margin = r.margin->to_string();
      for (PriceWarning w : r.warnings)
        line.alerts.emplace_back(vrk::core::price_warning_texts[static_cast<std::size_t>(w)]);
      shown.push_back(std::move(line));
    }
    if (blocked) continue;
    out.plan.push_back({id, "price", std::move(before), std::move(after)});
    if (!r.before.is_zero()) {
      auto diff = r.after.sub(r.before);
      if (!diff) return void(out.error = diff.error());
      auto scaled = diff->mul(hundred);
      if (!scaled) return void(out.error = scaled.error());
      auto step = scaled->div(r.before);
      if (!step) return void(out.error = step.error());
      out.steps.push_back(*step);
    }
  }
}

// Below this many products one thread does it all.
constexpr std::size_t products_per_part = 4096;
constexpr std::size_t max_parts = 4;

}  // namespace

Result<PricePlan> compute_price_plan(std::span<const vrk::store::SelectedProduct> products,
                                     std::size_t selected, const vrk::records::PriceOp& op) {
  // The rule is per product: stretches of the selection are priced side by side, then
  // joined in product order, so the figures and lines are those of one pass.
  const std::size_t parts = std::clamp<std::size_t>(
      products.size() / products_per_part, 1,
      std::min<std::size_t>(max_parts, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<PricedPart> priced(parts);
  {
    std::vector<std::jthread> workers;
    const std::size_t step = (products.size() + parts - 1) / parts;
    for (std::size_t k = 1; k < parts; ++k)
      workers.emplace_back([&, k] {
        const std::size_t begin = std::min(products.size(), k * step);
        price_part(products.subspan(begin, std::min(step, products.size() - begin)), op, priced[k]);
      });
    price_part(products.first(std::min(step, products.size())), op, priced[0]);
  }

  PricePlan plan;
  PricePreview& a = plan.answer;
  a.selected = selected;
  Decimal sum;
  std::vector<PriceLine> lines;
  for (auto& part : priced) {
    a.changed += part.changed;
    a.blocked += part.blocked;
    a.below_cost += part.below_cost;
    a.big_change += part.big_change;
    a.raised_to_floor += part.raised_to_floor;
    for (const Decimal& s : part.steps) {
      auto added = sum.add(s);
      if (!added) return fail(added.error());
      sum = *added;
    }
    if (part.error) return fail(std::move(*part.error));
    std::move(part.plan.begin(), part.plan.end(), std::back_inserter(plan.lines));
  }
  a.unchanged = products.size() - a.changed;
  if (!plan.lines.empty()) {
    auto avg = sum.div(Decimal::from_uint(plan.lines.size()));
    if (!avg) return fail(avg.error());
    a.avg_change = avg->round_dp(1).normalized().to_string();
  }
  // Lines with alerts first, then by id (the products come in id order).
  for (auto list : {&PricedPart::alerted, &PricedPart::plain})
    for (auto& part : priced)
      for (auto& line : part.*list) {
        if (lines.size() == price_display_lines) break;
        lines.push_back(std::move(line));
      }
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
