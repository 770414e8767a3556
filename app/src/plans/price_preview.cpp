#include "plans/price_preview.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/stretch_pipeline.hpp"
#include "vrk/base/record.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/core/customer_price.hpp"

namespace vrk::app {

using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Result;
using vrk::core::PriceWarning;
using vrk::records::PriceBase;
using vrk::records::PriceChangeKind;
using vrk::records::Rounding;

namespace {

std::string plain(const Decimal& d) {
  return d.normalized().to_string();
}

std::string signed_plain(const Decimal& d) {
  return (d.is_negative() ? "" : "+") + plain(d);
}

// One id of the ids text: digits only, the whole piece.
std::optional<std::uint64_t> text_id(std::string_view t) {
  std::uint64_t v = 0;
  if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

Result<std::vector<std::uint64_t>> ids_from_text(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (text.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view piece = text.substr(from, comma - from);
    const std::size_t dash = piece.find('-');
    const auto first = text_id(piece.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : text_id(piece.substr(dash + 1));
    if (!first || !last)
      return fail(vrk::base::AppError::validation("« " + std::string(piece) +
                                                  " » n'est ni un numéro de produit ni une plage début-fin"));
    if (*last < *first)
      return fail(vrk::base::AppError::validation("plage « " + std::string(piece) + " » à l'envers"));
    if (*last - *first >= selected_ids_max - out.size())
      return fail(vrk::base::AppError::validation("plus de " + std::to_string(selected_ids_max) +
                                                  " produits dans la liste"));
    for (std::uint64_t id = *first;; ++id) {
      out.push_back(id);
      if (id == *last) break;
    }
    if (comma == text.size()) return out;
    from = comma + 1;
  }
}

}  // namespace

Result<std::vector<std::uint64_t>> selected_ids_arg(const vrk::base::Json& value) {
  if (value.is_string()) return ids_from_text(value.get_ref<const std::string&>());
  return vrk::base::read_record<std::vector<std::uint64_t>>(value);
}

std::string price_rule_description(const vrk::records::PriceOp& op) {
  std::string change;
  switch (op.change) {
    case PriceChangeKind::Percent:
      change = signed_plain(op.value) + " %";
      break;
    case PriceChangeKind::Amount:
      change = signed_plain(op.value) + " €";
      break;
    case PriceChangeKind::Set:
      change = "= " + plain(op.value) + " €";
      break;
  }
  const char* base = op.base == PriceBase::Ht ? "HT" : "TTC";
  const char* rounding = op.rounding == Rounding::Cent  ? "centime"
                         : op.rounding == Rounding::X90 ? "x,90"
                                                        : "x,99";
  std::string out = "Prix " + change + " " + base + " · arrondi " + rounding;
  if (op.margin_floor.value) out += " · plancher " + plain(*op.margin_floor.value) + " %";
  return out;
}

namespace {

// A line that may be shown, written out only once it is among the shown ones.
struct ShownLine {
  const vrk::store::SelectedProduct* product = nullptr;
  vrk::core::PriceResult priced;
};

// What one stretch of the products gives, merged in order afterwards.
struct PricedPart {
  std::uint64_t products = 0, changed = 0, blocked = 0, below_cost = 0, big_change = 0, raised_to_floor = 0;
  std::vector<PlanChange> plan;
  std::vector<Decimal> steps;  // each planned line's change in %, in product order
  // The lines that can be shown: each list in product order and at most price_display_lines.
  std::vector<ShownLine> alerted, plain;
  std::optional<vrk::base::AppError> error;  // the first failure; nothing after it is counted
};

void price_part(std::span<const vrk::store::SelectedProduct> products, const vrk::records::PriceOp& op,
                PricedPart& out) {
  const Decimal hundred = Decimal::from_int(100);
  out.products = products.size();
  for (const auto& p : products) {
    const auto id = static_cast<std::uint64_t>(p.id);
    auto priced = vrk::core::apply_price_op({id, p.price, p.wholesale_price, p.tax_rate}, op);
    if (!priced) return void(out.error = priced.error());
    if (!*priced) continue;
    auto& r = **priced;
    ++out.changed;
    bool blocked = false;
    for (PriceWarning w : r.warnings) switch (w) {
        case PriceWarning::NotPositive:
          ++out.blocked, blocked = true;
          break;
        case PriceWarning::BelowCost:
          ++out.below_cost;
          break;
        case PriceWarning::BigChange:
          ++out.big_change;
          break;
        case PriceWarning::RaisedToFloor:
          ++out.raised_to_floor;
          break;
      }
    if (!blocked) {
      out.plan.push_back({id, "price", r.before.to_string(), r.after.to_string()});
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
    auto& shown = r.warnings.empty() ? out.plain : out.alerted;
    if (shown.size() < price_display_lines) shown.push_back({&p, std::move(r)});
  }
}

PriceLine line_of(const ShownLine& s) {
  const auto& p = *s.product;
  const auto& r = s.priced;
  PriceLine line{static_cast<std::uint64_t>(p.id), p.reference,          p.name,
                 p.wholesale_price.to_string(),    r.before.to_string(), r.after.to_string(),
                 r.after_ttc.to_string(),          std::nullopt,         {}, std::nullopt};
  if (r.margin) line.margin = r.margin->to_string();
  for (PriceWarning w : r.warnings)
    line.alerts.emplace_back(vrk::core::price_warning_texts[static_cast<std::size_t>(w)]);
  return line;
}

// The parts taken in product order, as one pass over all of them would have counted. Each
// part's shown lines are written out as it is taken, so its products are no longer needed.
class PlanJoin {
 public:
  // Room for a line per product, which is their most.
  PlanJoin(std::size_t selected, std::size_t products) {
    plan_.answer.selected = selected;
    plan_.lines.reserve(products);
  }

  void take(PricedPart& part) {
    if (error_) return;
    PricePreview& a = plan_.answer;
    products_ += part.products;
    a.changed += part.changed;
    a.blocked += part.blocked;
    a.below_cost += part.below_cost;
    a.big_change += part.big_change;
    a.raised_to_floor += part.raised_to_floor;
    for (const Decimal& s : part.steps) {
      auto added = sum_.add(s);
      if (!added) return void(error_ = added.error());
      sum_ = *added;
    }
    if (part.error) return void(error_ = std::move(*part.error));
    std::move(part.plan.begin(), part.plan.end(), std::back_inserter(plan_.lines));
    // Lines with alerts first, then by id (the products come in id order): of each kind, the
    // first price_display_lines are all that can be shown.
    for (const auto& line : part.alerted)
      if (alerted_.size() < price_display_lines) alerted_.push_back(line_of(line));
    for (const auto& line : part.plain)
      if (plain_.size() < price_display_lines) plain_.push_back(line_of(line));
    part = PricedPart{};
  }

  Result<PricePlan> finish() {
    if (error_) return fail(std::move(*error_));
    PricePreview& a = plan_.answer;
    a.unchanged = products_ - a.changed;
    if (!plan_.lines.empty()) {
      VRK_TRY(avg, sum_.div(Decimal::from_uint(plan_.lines.size())));
      a.avg_change = avg.round_dp(1).normalized().to_string();
    }
    a.lines = std::move(alerted_);
    for (auto& line : plain_) {
      if (a.lines.size() == price_display_lines) break;
      a.lines.push_back(std::move(line));
    }
    return std::move(plan_);
  }

 private:
  PricePlan plan_;
  Decimal sum_;
  std::uint64_t products_ = 0;
  std::vector<PriceLine> alerted_, plain_;
  std::optional<vrk::base::AppError> error_;  // the first failure; nothing after it is counted
};

}  // namespace

Result<PricePlan> compute_price_plan(std::span<const vrk::store::SelectedProduct> products,
                                     std::size_t selected, const vrk::records::PriceOp& op) {
  // The rule is per product: stretches of the selection are priced side by side, then
  // joined in product order, so the figures and lines are those of one pass.
  const std::size_t parts =
      std::clamp<std::size_t>(products.size() / products_per_stretch, 1, stretch_threads());
  std::vector<PricedPart> priced(parts);
  const std::size_t step = (products.size() + parts - 1) / parts;
  vrk::base::run_at_once(parts, [&](std::size_t k) {
    const std::size_t begin = std::min(products.size(), k * step);
    price_part(products.subspan(begin, std::min(step, products.size() - begin)), op, priced[k]);
  });
  PlanJoin join(selected, products.size());
  for (auto& part : priced) join.take(part);
  return join.finish();
}

namespace {

// The new prices with tax of the shown lines as the shop will show them: its rounding, the
// products' ecotax and their default combination, read from the shop. A shop that cannot be
// read leaves the lines as the cache gives them.
vrk::base::Status shop_prices(ShopSession& shop, std::vector<PriceLine>& lines) {
  if (lines.empty() || !shop.connector) return {};
  auto meta = shop.connector->get_meta();
  if (!meta) return {};
  VRK_TRY(rules, vrk::core::price_rules(meta->prices));
  std::unordered_map<std::uint64_t, vrk::records::ProductRow> live;
  if (module_serves_prices(meta->module_version)) {
    std::vector<std::uint64_t> ids;
    for (const auto& l : lines) ids.push_back(l.id);
    for (std::size_t at = 0; at < ids.size(); at += 500) {
      const std::span<const std::uint64_t> chunk(ids.data() + at,
                                                 std::min<std::size_t>(500, ids.size() - at));
      auto page = shop.connector->get_products_by_ids(chunk);
      if (!page) return {};
      for (auto& row : page->items) live.insert_or_assign(row.id, std::move(row));
    }
  }
  for (auto& line : lines) {
    auto after = Decimal::parse(line.after);
    auto after_ttc = Decimal::parse(line.after_ttc);
    if (!after || !after_ttc) continue;
    const auto row = live.find(line.id);
    if (row == live.end()) {
      VRK_TRY(shown, vrk::core::round_price(*after_ttc, rules.round_mode));
      VRK_TRY(held, (shown.is_negative() ? Decimal() : shown).with_scale(6));
      line.after_ttc = held.to_string();
      continue;
    }
    const auto& p = row->second;
    VRK_TRY(base, vrk::core::customer_price({*after, p.tax_rate, {}, p.ecotax, {}}, rules, nullptr));
    VRK_TRY(held, base.shown.with_scale(6));
    line.after_ttc = held.to_string();
    if (p.default_combination_id != 0) {
      VRK_TRY(d, vrk::core::customer_price({*after, p.tax_rate, p.default_impact, p.ecotax, p.default_ecotax},
                                           rules, nullptr));
      VRK_TRY(d6, d.shown.with_scale(6));
      line.default_after_ttc = d6.to_string();
    }
  }
  return {};
}

}  // namespace

Result<PricePreview> price_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                   const vrk::records::PriceOp& op) {
  // The stretches are priced while the cache reads the next ones, and joined in order as
  // they come, each stretch of products freed once its part is taken.
  PlanJoin join(ids.size(), ids.size());
  StretchPipeline<PricedPart> pipeline(
      [&op](std::span<const vrk::store::SelectedProduct> products, PricedPart& part) -> vrk::base::Status {
        price_part(products, op, part);
        return {};
      },
      stretch_workers(ids.size()),
      [&join](std::vector<vrk::store::SelectedProduct>& products, PricedPart& part) -> vrk::base::Status {
        join.take(part);
        std::vector<vrk::store::SelectedProduct>().swap(products);
        return {};
      });
  VRK_CHECK(read_selection_each(shop, ids, [&](std::vector<vrk::store::SelectedProduct> products) {
    pipeline.add(std::move(products));
  }));
  VRK_CHECK(pipeline.finish());
  VRK_TRY(plan, join.finish());
  PricePreview answer = std::move(plan.answer);
  VRK_CHECK(shop_prices(shop, answer.lines));
  answer.label = price_rule_description(op);
  StoredPlan stored;
  stored.kind = "price";
  stored.label = answer.label;
  stored.params = vrk::records::price_op_to_json(op);
  stored.lines = std::move(plan.lines);
  answer.plan_id = shop.plan_slot.put(std::move(stored));
  return answer;
}

std::string price_plan_to_json(const PricePreview& p) {
  return vrk::base::write_json(p);
}

}  // namespace vrk::app
