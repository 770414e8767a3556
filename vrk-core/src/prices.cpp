/*
 * Computes a product's new price without tax from one price operation, together with its margin
 * and warnings, and offers the tax, rounding and margin steps as functions of their own.
 * apply_price_op works in a fixed order: change, rounding, margin floor, then comparison with the
 * old price. On the tax-inclusive base, tax is added before the change and taken off after the
 * rounding. A failed decimal step goes back to the caller through VRK_TRY.
 */
#include "vrk/core/prices.hpp"

#include "vrk/base/try.hpp"

namespace vrk::core {
namespace {

using base::RoundingStrategy;

const Decimal hundred = Decimal::from_int(100);

Result<Decimal> held6(const Decimal& d) {
  return d.round_dp(6).with_scale(6);
}

}  // namespace

Result<Decimal> apply_price_change(const Decimal& price, const PriceOp& op) {
  switch (op.change) {
    case records::PriceChangeKind::Percent: {
      // The value is a signed change: 10 on a price of 50 gives 50 × 110 / 100 = 55, and -10 gives
      // 45. Dividing last keeps the inexact step at the end.
      VRK_TRY(factor, hundred.add(op.value));
      VRK_TRY(scaled, price.mul(factor));
      return scaled.div(hundred);
    }
    case records::PriceChangeKind::Amount: return price.add(op.value);
    case records::PriceChangeKind::Set: break;
  }
  return op.value;
}

Result<Decimal> price_with_tax(const Decimal& price, const Decimal& rate) {
  VRK_TRY(factor, hundred.add(rate));
  VRK_TRY(scaled, price.mul(factor));
  VRK_TRY(ttc, scaled.div(hundred));
  return ttc.round_dp(6);
}

Result<Decimal> price_without_tax(const Decimal& price, const Decimal& rate) {
  VRK_TRY(divisor, hundred.add(rate));
  // At a rate of 20, a price of 120 gives 120 × 100 / 120 = 100.
  VRK_TRY(scaled, price.mul(hundred));
  VRK_TRY(ht, scaled.div(divisor));
  return ht.round_dp(6);
}

Result<Decimal> apply_rounding(const Decimal& price, Rounding rounding) {
  if (rounding == Rounding::Cent) return price.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
  // The smallest value not below the price that ends in .90 (or .99).
  const Decimal ending = *Decimal::from_parts(rounding == Rounding::X90 ? 90 : 99, 2, false);
  VRK_TRY(candidate, price.round_dp(0, RoundingStrategy::ToNegativeInfinity).add(ending));
  // With .90, a price of 12.34 gives 12.90 at once, while 12.95 lies above 12.90 and moves on to
  // 13.90. One step is enough, because the price is less than one unit above its whole part.
  if (candidate < price) {
    VRK_TRY(next, candidate.add(Decimal::from_int(1)));
    return next.with_scale(2);
  }
  return candidate.with_scale(2);
}

Result<std::optional<Decimal>> margin_rate(const Decimal& price, const Decimal& cost) {
  // The rate is the gain over the selling price, so a zero or negative price has none. Price 50
  // and cost 30 give 20 × 100 / 50 = 40.0.
  if (price <= Decimal()) return std::optional<Decimal>();
  VRK_TRY(gain, price.sub(cost));
  VRK_TRY(scaled, gain.mul(hundred));
  VRK_TRY(rate, scaled.div(price));
  // One decimal always, as the grid shows it: 100.0, not 100.
  VRK_TRY(one_decimal, rate.round_dp(1).with_scale(1));
  return std::optional<Decimal>(one_decimal);
}

Result<std::optional<PriceResult>> apply_price_op(const ProductPrice& product, const PriceOp& op) {
  Decimal next;
  if (op.base == records::PriceBase::Ttc) {
    VRK_TRY(ttc, price_with_tax(product.price, product.tax_rate));
    VRK_TRY(changed, apply_price_change(ttc, op));
    VRK_TRY(rounded, apply_rounding(changed, op.rounding));
    // Tax comes off after rounding, so the chosen ending belongs to the tax-inclusive price.
    VRK_TRY(ht, price_without_tax(rounded, product.tax_rate));
    next = ht;
  } else {
    VRK_TRY(changed, apply_price_change(product.price, op));
    VRK_TRY(rounded, apply_rounding(changed, op.rounding));
    next = rounded;
  }

  PriceResult result;
  result.id = product.id;
  const Decimal& cost = product.wholesale_price;
  const auto& margin_floor = op.margin_floor.value;
  // A floor of 100 or more would make room zero or negative, which breaks the division and the
  // comparison below. A product without a cost has no margin to protect.
  if (margin_floor && *margin_floor < hundred && !cost.is_zero()) {
    VRK_TRY(room, hundred.sub(*margin_floor));
    VRK_TRY(scaled, cost.mul(hundred));
    // next < cost × 100 / room, compared without dividing (room > 0) when the product fits.
    const auto next_scaled = next.mul(room);
    // Cost 60 with a floor of 40 leaves room 60: a price of 90 is below, as 90 × 60 = 5400 is less
    // than 60 × 100 = 6000, and is raised to 6000 / 60 = 100. If the product overflows, the
    // divided floor is compared instead.
    bool below = false;
    std::optional<Decimal> floor;
    if (next_scaled) {
      below = *next_scaled < scaled;
    } else {
      VRK_TRY(f, scaled.div(room));
      floor = f;
      below = next < f;
    }
    if (below) {
      if (!floor) {
        VRK_TRY(f, scaled.div(room));
        floor = f;
      }
      next = floor->round_dp(2, RoundingStrategy::AwayFromZero);  // never undercut the floor
      result.warnings.push_back(PriceWarning::RaisedToFloor);
    }
  }
  // Both prices are brought to six decimals before comparing. The test follows the floor, so a
  // price raised back to its old value counts as unchanged.
  VRK_TRY(after, held6(next));
  VRK_TRY(before, product.price.with_scale(6, RoundingStrategy::MidpointAwayFromZero));
  if (after == before) return std::optional<PriceResult>();

  if (after <= Decimal())
    result.warnings.push_back(PriceWarning::NotPositive);
  else if (after < cost)
    result.warnings.push_back(PriceWarning::BelowCost);
  // |new − old| × 100 / old > 50, that is |new − old| × 2 > old for a positive old price
  // (a negative old price gives a negative rate).
  if (!before.is_zero() && !before.is_negative()) {
    // From 10 to 15 the doubled change is 10, which is not above 10, so there is no warning; 15.01
    // gives one.
    VRK_TRY(delta, after.sub(before));
    VRK_TRY(twice, delta.abs().mul(Decimal::from_int(2)));
    if (twice > before) result.warnings.push_back(PriceWarning::BigChange);
  }
  VRK_TRY(margin, margin_rate(after, cost));
  VRK_TRY(ttc, price_with_tax(after, product.tax_rate));
  VRK_TRY(after_ttc, ttc.with_scale(6));
  result.before = before;
  result.after = after;
  result.after_ttc = after_ttc;
  result.margin = margin;
  return std::optional<PriceResult>(std::move(result));
}

}  // namespace vrk::core
