#pragma once
// Field operations of the bulk field editor; StockOp and SetValueOp are also carried
// by the combination operations.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vrk::records {

enum class StockMode : std::uint8_t { Set, Adjust };
inline constexpr std::array<std::string_view, 2> stock_mode_texts{"set", "adjust"};

struct StockOp {
  StockMode mode = StockMode::Set;
  std::int64_t value = 0;
  bool floor_zero = false;
  friend bool operator==(const StockOp&, const StockOp&) = default;
};

enum class ValueField : std::uint8_t { Reference, Ean13, Weight, WholesalePrice };
inline constexpr std::array<std::string_view, 4> value_field_texts{"reference", "ean13", "weight",
                                                                   "wholesalePrice"};

struct SetValueOp {
  ValueField field = ValueField::Reference;
  std::string value;
  bool only_if_empty = false;
  friend bool operator==(const SetValueOp&, const SetValueOp&) = default;
};

// FieldOp kind "active".
struct ActiveOp {
  bool active = false;
  friend bool operator==(const ActiveOp&, const ActiveOp&) = default;
};

// Tagged by `kind`: "active", "stock", "value", in this order.
using FieldOp = std::variant<ActiveOp, StockOp, SetValueOp>;
inline constexpr std::array<std::string_view, 3> field_op_kind_texts{"active", "stock", "value"};

}  // namespace vrk::records
