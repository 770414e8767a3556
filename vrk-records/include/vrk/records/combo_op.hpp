#pragma once
// A bulk edit of combinations (argument `op` of combos_preview), tagged by `kind`.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "vrk/base/decimal.hpp"
#include "vrk/records/field_ops.hpp"

namespace vrk::records {

// Not the order of PriceChangeKind.
enum class ImpactChange : std::uint8_t { Set, Amount, Percent };
inline constexpr std::array<std::string_view, 3> impact_change_texts{"set", "amount", "percent"};

struct ImpactOp {
  ImpactChange change = ImpactChange::Set;
  base::Decimal value;
};

struct DefaultOp {};

// Kinds "stock", "impact", "value", "default", in this order.
using ComboOp = std::variant<StockOp, ImpactOp, SetValueOp, DefaultOp>;
inline constexpr std::array<std::string_view, 4> combo_op_kind_texts{"stock", "impact", "value", "default"};

}  // namespace vrk::records
