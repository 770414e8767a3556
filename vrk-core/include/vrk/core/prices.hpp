#pragma once
// Price arithmetic: bulk price edits, tax conversions and the price roundings.
// Arithmetic that leaves the decimal range fails with a Validation error, never wraps.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/price_op.hpp"

namespace vrk::core {

using base::Decimal;
using base::Result;
using records::PriceOp;
using records::Rounding;

// A product as the price and promotion rules read it; prices exclude tax.
struct ProductPrice {
  std::uint64_t id = 0;
  Decimal price;
  Decimal wholesale_price;  // zero when unknown
  Decimal tax_rate;         // percent: 20 for 20 %
};

enum class PriceWarning : std::uint8_t { NotPositive, BelowCost, BigChange, RaisedToFloor };
inline constexpr std::array<std::string_view, 4> price_warning_texts{"not_positive", "below_cost", "big_change",
                                                                     "raised_to_floor"};

struct PriceResult {
  std::vector<PriceWarning> warnings;
  std::uint64_t id = 0;
  Decimal before;     // exactly 6 decimals
  Decimal after;      // exactly 6 decimals
  Decimal after_ttc;  // exactly 6 decimals
  std::optional<Decimal> margin;  // one decimal at most; none for a price of zero or less
};

Result<Decimal> apply_price_change(const Decimal& price, const PriceOp& op);
Result<Decimal> price_with_tax(const Decimal& price, const Decimal& rate);
Result<Decimal> price_without_tax(const Decimal& price, const Decimal& rate);
Result<Decimal> apply_rounding(const Decimal& price, Rounding rounding);
// Nothing when the product's price does not change.
Result<std::optional<PriceResult>> apply_price_op(const ProductPrice& product, const PriceOp& op);

// (price − cost) × 100 / price, one decimal half to even; none for a price of zero or less.
Result<std::optional<Decimal>> margin_rate(const Decimal& price, const Decimal& cost);

}  // namespace vrk::core
