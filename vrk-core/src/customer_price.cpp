/*
 * Works out the price a customer sees for an item, and picks which specific price row applies to
 * that customer. The row comes first: applied_specific_price filters the rows by audience and
 * ranks the matches, and applied_price turns a row's texts into numbers. customer_price then
 * combines the item, the shop-wide rules from price_rules and that optional reduction, rounding
 * only at the end. Unreadable texts and decimal overflow travel back as errors instead of becoming
 * a price.
 */
#include "vrk/core/customer_price.hpp"

#include <vector>

#include "vrk/base/try.hpp"

namespace vrk::core {
namespace {

using base::AppError;
using base::RoundingStrategy;
using records::SpecificPriceRow;

const Decimal cent_hundred = Decimal::from_int(100);

// `what` names the faulty value in the error message, so each caller passes its own wording.
Result<Decimal> decimal_or(std::string_view text, std::string_view what) {
  auto d = Decimal::parse(text);
  if (!d) return base::fail(AppError::validation(std::string(what) + " illisible : " + std::string(text)));
  return *d;
}

// x × (100 + rate) / 100, unrounded.
Result<Decimal> with_rate(const Decimal& x, const Decimal& rate) {
  VRK_TRY(factor, cent_hundred.add(rate));
  VRK_TRY(scaled, x.mul(factor));
  return scaled.div(cent_hundred);
}

// Zero in a row means no restriction on that field.
bool one_of(std::uint64_t field, std::uint64_t wanted) {
  return field == 0 || field == wanted;
}

// The shop writes an open bound as the empty text or its zero date.
bool open_bound(std::string_view date) {
  return date.empty() || date.starts_with("0000");
}

std::uint64_t field_value(const SpecificPriceRow& r, std::string_view field) {
  if (field == "id_customer") return r.customer_id;
  if (field == "id_shop") return r.shop_id;
  if (field == "id_currency") return r.currency_id;
  if (field == "id_country") return r.country_id;
  if (field == "id_group") return r.group_id;
  return 0;
}

// Must know the same names as field_value: an unknown name gives 0 in both, so it adds the same
// weight to every row and leaves their ranking alone.
std::uint64_t wanted_value(const Audience& who, std::string_view field) {
  if (field == "id_customer") return who.customer_id;
  if (field == "id_shop") return who.shop_id;
  if (field == "id_currency") return who.currency_id;
  if (field == "id_country") return who.country_id;
  if (field == "id_group") return who.group_id;
  return 0;
}

// As the shop's score: the fields in reverse order weigh 2, 4, 8…, each when it equals the
// audience's value (0 included).
std::uint64_t score(const SpecificPriceRow& r, const Audience& who,
                    const std::vector<std::string_view>& fields) {
  std::uint64_t out = 0;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const auto field = fields[fields.size() - 1 - k];
    if (field.empty()) continue;
    // With five fields the last one weighs 2 and the first 32, more than the other four together
    // (30), so an earlier field outranks all later ones.
    if (field_value(r, field) == wanted_value(who, field)) out += std::uint64_t{2} << k;
  }
  return out;
}

// The customer is put ahead of the configured fields and so weighs most. An empty setting yields
// one empty name, which score skips.
std::vector<std::string_view> priority_fields(std::string_view priorities) {
  std::vector<std::string_view> out{"id_customer"};
  while (true) {
    const auto cut = priorities.find(';');
    out.push_back(priorities.substr(0, cut));
    if (cut == std::string_view::npos) break;
    priorities.remove_prefix(cut + 1);
  }
  return out;
}

// Half to the odd neighbour: the one mode the decimal type does not have.
Decimal round_half_odd(const Decimal& v) {
  const Decimal down = v.round_dp(2, RoundingStrategy::ToZero);
  const Decimal up = v.round_dp(2, RoundingStrategy::AwayFromZero);
  // Equal results mean the value already fits two decimals.
  if (down == up) return down;
  const Decimal even = v.round_dp(2, RoundingStrategy::MidpointNearestEven);
  const Decimal away = v.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
  const Decimal toward = v.round_dp(2, RoundingStrategy::MidpointTowardZero);
  if (away == toward) return away;  // not a midpoint
  // 1.125 lies between 1.12 and 1.13; half-even picks 1.12, so the odd choice is the upper one,
  // 1.13. For 1.135 half-even picks the upper 1.14, so the lower 1.13 is returned.
  return even == down ? up : down;
}

}  // namespace

// Absent settings give the default rules, while settings with an unreadable rate or group
// reduction are an error.
Result<PriceRules> price_rules(const std::optional<records::PriceSettings>& settings) {
  PriceRules out;
  if (!settings) return out;
  const auto mode = settings->round_mode;
  // The stored number is cast directly, so the order of RoundMode's enumerators must follow the
  // stored values; a number outside 0 to 5 falls back to half up.
  out.round_mode = mode >= 0 && mode <= 5 ? static_cast<RoundMode>(mode) : RoundMode::HalfUp;
  out.use_ecotax = settings->use_ecotax;
  VRK_TRY(eco, decimal_or(settings->ecotax_rate, "taux d'écotaxe"));
  VRK_TRY(group, decimal_or(settings->visitor_group_reduction, "réduction de groupe"));
  out.ecotax_rate = eco;
  out.group_reduction = group;
  return out;
}

Result<AppliedPrice> applied_price(const SpecificPriceRow& row) {
  const std::string what = "prix spécifique #" + std::to_string(row.id);
  AppliedPrice out;
  // A negative fixed price stands for none, which is why empty text is read as -1. Zero is a real
  // fixed price.
  VRK_TRY(fixed, decimal_or(row.fixed_price.empty() ? "-1" : row.fixed_price, what));
  if (!fixed.is_negative()) out.fixed_price = fixed;
  VRK_TRY(reduction, decimal_or(row.reduction.empty() ? "0" : row.reduction, what));
  out.reduction = reduction;
  out.percentage = row.reduction_type == "percentage";
  out.reduction_tax = row.reduction_tax;
  out.combination_only = row.combination_id != 0;
  return out;
}

namespace {

// Up and Down follow the number line, not the distance from zero: 2.341 gives 2.35 and 2.34, while
// -2.341 gives -2.34 and -2.35.
Decimal rounded_in(const Decimal& value, RoundMode mode) {
  switch (mode) {
    case RoundMode::Up:
      return value.round_dp(2, RoundingStrategy::ToPositiveInfinity);
    case RoundMode::Down:
      return value.round_dp(2, RoundingStrategy::ToNegativeInfinity);
    case RoundMode::HalfDown:
      return value.round_dp(2, RoundingStrategy::MidpointTowardZero);
    case RoundMode::HalfEven:
      return value.round_dp(2, RoundingStrategy::MidpointNearestEven);
    case RoundMode::HalfOdd:
      return round_half_odd(value);
    case RoundMode::HalfUp:
      break;
  }
  return value.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
}

}  // namespace

// Held with two decimals, as the shop shows a price.
Result<Decimal> round_price(const Decimal& value, RoundMode mode) {
  return rounded_in(value, mode).with_scale(2);
}

// The order of steps decides the result: impact, tax, ecotax, specific reduction, then group
// reduction. A price of 10 taxed at 20 % is 12; a percentage reduction of 0.1 brings it to 10.80,
// and a group reduction of 5 to 10.26. The row's percentage is thus a fraction, but the group's is
// in percent.
Result<CustomerPrice> customer_price(const PricedItem& item, const PriceRules& rules,
                                     const AppliedPrice* applied) {
  Decimal price = applied && applied->fixed_price ? *applied->fixed_price : item.price;
  // A fixed price for one combination is that combination's whole price.
  if (!(applied && applied->fixed_price && applied->combination_only)) {
    VRK_TRY(p, price.add(item.impact));
    price = p;
  }
  VRK_TRY(taxed, with_rate(price, item.tax_rate));
  Decimal gross = taxed;
  if (rules.use_ecotax) {
    // A positive ecotax on the combination replaces the product's; the two are not added.
    const Decimal& eco = item.combination_ecotax > Decimal() ? item.combination_ecotax : item.ecotax;
    if (!eco.is_zero()) {
      // Ecotax carries its own tax rate and joins the gross price before reductions, so a
      // percentage reduction applies to it as well.
      VRK_TRY(eco_taxed, with_rate(eco, rules.ecotax_rate));
      VRK_TRY(g, gross.add(eco_taxed));
      gross = g;
    }
  }
  Decimal net = gross;
  if (applied) {
    Decimal reduction;
    if (applied->percentage) {
      VRK_TRY(r, gross.mul(applied->reduction));
      reduction = r;
    } else if (applied->reduction_tax) {
      reduction = applied->reduction;
    } else {
      // An amount stated without tax is raised by the item's rate first, because it is taken from
      // a price that includes tax.
      VRK_TRY(r, with_rate(applied->reduction, item.tax_rate));
      reduction = r;
    }
    VRK_TRY(n, net.sub(reduction));
    net = n;
  }
  if (!rules.group_reduction.is_zero()) {
    VRK_TRY(cut, net.mul(rules.group_reduction));
    VRK_TRY(cut100, cut.div(cent_hundred));
    VRK_TRY(n, net.sub(cut100));
    net = n;
  }
  VRK_TRY(shown, round_price(net, rules.round_mode));
  // Only the shown price is held at 0.00 when reductions exceed the price; net stays unrounded and
  // can be negative.
  return CustomerPrice{gross, net, shown.is_negative() ? *Decimal::from_parts(0, 2, false) : shown};
}

bool specific_price_matches(const SpecificPriceRow& r, const Audience& who) {
  if (!one_of(r.shop_id, who.shop_id) || !one_of(r.currency_id, who.currency_id) ||
      !one_of(r.country_id, who.country_id) || !one_of(r.group_id, who.group_id) ||
      !one_of(r.customer_id, who.customer_id) || !one_of(r.combination_id, who.combination_id))
    return false;
  // A threshold of 0 or 1 counts as none, so such a row matches even a quantity of 0.
  if ((r.from_quantity > 1 ? r.from_quantity : 0) > who.quantity) return false;
  // Dates are compared as text, which orders them properly only when both sides share one
  // year-first layout. Both bounds are inclusive.
  if (!open_bound(r.from) && who.now < r.from) return false;
  if (!open_bound(r.to) && who.now > r.to) return false;
  return true;
}

// Returns an index into rows, or nothing when no row matches the audience.
std::optional<std::size_t> applied_specific_price(std::span<const SpecificPriceRow> rows, const Audience& who,
                                                  std::string_view priorities) {
  const auto fields = priority_fields(priorities);
  std::optional<std::size_t> best;
  std::uint64_t best_score = 0;
  // An open bound becomes empty text, which sorts before any date, so on this criterion a row with
  // an end date beats one without.
  auto end_of = [](const SpecificPriceRow& r) { return open_bound(r.to) ? std::string_view() : r.to; };
  auto start_of = [](const SpecificPriceRow& r) { return open_bound(r.from) ? std::string_view() : r.from; };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (!specific_price_matches(r, who)) continue;
    const std::uint64_t s = score(r, who, fields);
    if (!best) {
      best = i;
      best_score = s;
      continue;
    }
    const auto& b = rows[*best];
    // ORDER BY id_product_attribute DESC, from_quantity DESC, id_specific_price_rule ASC,
    // score DESC, to DESC, from DESC; the first in the shop's order wins a tie.
    auto better = [&]() -> int {
      // Matching rows carry either the wanted combination or 0, so a row for that combination
      // beats a general one whatever their scores.
      if (r.combination_id != b.combination_id) return r.combination_id > b.combination_id ? 1 : -1;
      if (r.from_quantity != b.from_quantity) return r.from_quantity > b.from_quantity ? 1 : -1;
      if (r.rule_id != b.rule_id) return r.rule_id < b.rule_id ? 1 : -1;
      if (s != best_score) return s > best_score ? 1 : -1;
      if (end_of(r) != end_of(b)) return end_of(r) > end_of(b) ? 1 : -1;
      if (start_of(r) != start_of(b)) return start_of(r) > start_of(b) ? 1 : -1;
      return 0;
    }();
    // A tie keeps the earlier row, so the order of rows matters. The score must move along with
    // the index, as later rows are compared against it.
    if (better > 0) {
      best = i;
      best_score = s;
    }
  }
  return best;
}

}  // namespace vrk::core
