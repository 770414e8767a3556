#pragma once
// The bulk price edit the page sends (argument `op` of price_preview).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vrk/base/decimal.hpp"

namespace vrk::records {

enum class PriceChangeKind : std::uint8_t { Percent, Amount, Set };
inline constexpr std::array<std::string_view, 3> price_change_kind_texts{"percent", "amount", "set"};

enum class PriceBase : std::uint8_t { Ht, Ttc };
inline constexpr std::array<std::string_view, 2> price_base_texts{"ht", "ttc"};

// Shared with the promotion operation.
enum class Rounding : std::uint8_t { Cent, X90, X99 };
inline constexpr std::array<std::string_view, 3> rounding_texts{"cent", "x90", "x99"};

struct PriceOp {
  PriceChangeKind change = PriceChangeKind::Percent;
  base::Decimal value;
  PriceBase base = PriceBase::Ht;
  Rounding rounding = Rounding::Cent;
  std::optional<base::Decimal> margin_floor;
};

}  // namespace vrk::records
