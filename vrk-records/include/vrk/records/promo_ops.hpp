#pragma once
// A promotion campaign the page describes, and one specific price to create in the shop.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/records/price_op.hpp"

namespace vrk::records {

enum class PromoKind : std::uint8_t { Percent, Amount };
inline constexpr std::array<std::string_view, 2> promo_kind_texts{"percent", "amount"};

struct PromoOp {
  std::string campaign;
  PromoKind kind = PromoKind::Percent;
  base::Decimal value;
  std::string from;  // year-month-day or empty
  std::string to;
  std::uint64_t group_id = 0;    // 0: every group
  std::uint64_t country_id = 0;  // 0: every country
  std::uint64_t from_quantity = 0;
  std::optional<Rounding> rounding;
  bool floor_at_cost = false;
};

struct NewSpecificPrice {
  std::string client_key;
  std::string campaign;
  std::string reduction;       // exactly 6 decimals
  std::string reduction_type;  // "percentage" or "amount"
  bool reduction_tax = true;
  std::string from;
  std::string to;
  std::uint64_t group_id = 0;
  std::uint64_t country_id = 0;
  std::uint64_t from_quantity = 0;
  friend bool operator==(const NewSpecificPrice&, const NewSpecificPrice&) = default;
};

}  // namespace vrk::records
