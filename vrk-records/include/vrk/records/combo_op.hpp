#pragma once
// A bulk edit of combinations (argument `op` of combos_preview), tagged by `kind`.

#include <cstdint>
#include <variant>

#include "vrk/base/decimal.hpp"
#include "vrk/records/field_ops.hpp"

namespace vrk::records {

// Not the order of PriceChangeKind.
enum class ImpactChange : std::uint8_t { Set, Amount, Percent };

struct ImpactOp {
  ImpactChange change = ImpactChange::Set;
  base::Decimal value;
};

struct DefaultOp {};

// Kinds "stock", "impact", "value", "default", in this order.
using ComboOp = std::variant<StockOp, ImpactOp, SetValueOp, DefaultOp>;

}  // namespace vrk::records
