#pragma once
// Field operations of the bulk field editor; StockOp and SetValueOp are also carried
// by the combination operations.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vrk/base/record.hpp"

namespace vrk::records {

enum class StockMode : std::uint8_t { Set, Adjust };

struct StockOp {
  StockMode mode = StockMode::Set;
  std::int64_t value = 0;
  bool floor_zero = false;
  friend bool operator==(const StockOp&, const StockOp&) = default;
};

enum class ValueField : std::uint8_t { Reference, Ean13, Weight, WholesalePrice };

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

// Reads the argument `op` of field_preview.
base::Result<FieldOp> field_op_from_json(const base::Json& value);
// The members beside the kind of a tagged operation: an object (the kind is skipped as a
// foreign key) or the array of the elements after the kind.
base::Result<StockOp> stock_op_from_json(const base::Json& members);
base::Result<SetValueOp> set_value_op_from_json(const base::Json& members);
// The three members, after the enclosing operation's opening brace and `kind`.
void stock_op_body_to_json(base::JsonWriter& w, const StockOp& op);
void set_value_op_body_to_json(base::JsonWriter& w, const SetValueOp& op);
// One line kept as field_preview's plan parameters:
// Stock(StockOp { mode: Adjust, value: -1, floor_zero: true }).
std::string field_op_text(const FieldOp& op);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::StockMode> {
  using E = vrk::records::StockMode;
  static constexpr std::array list = {std::pair{E::Set, std::string_view("set")},
                                      std::pair{E::Adjust, std::string_view("adjust")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::ValueField> {
  using E = vrk::records::ValueField;
  static constexpr std::array list = {std::pair{E::Reference, std::string_view("reference")},
                                      std::pair{E::Ean13, std::string_view("ean13")},
                                      std::pair{E::Weight, std::string_view("weight")},
                                      std::pair{E::WholesalePrice, std::string_view("wholesalePrice")}};
};

template <>
struct vrk::base::Members<vrk::records::StockOp> {
  using T = vrk::records::StockOp;
  static constexpr std::string_view name = "StockOp";
  static constexpr auto list = std::tuple{member("mode", &T::mode), member("value", &T::value),
                                          member("floorZero", &T::floor_zero)};
};

template <>
struct vrk::base::Members<vrk::records::SetValueOp> {
  using T = vrk::records::SetValueOp;
  static constexpr std::string_view name = "SetValueOp";
  static constexpr auto list = std::tuple{member("field", &T::field), member("value", &T::value),
                                          member("onlyIfEmpty", &T::only_if_empty, Default)};
};

template <>
struct vrk::base::Members<vrk::records::ActiveOp> {
  using T = vrk::records::ActiveOp;
  static constexpr std::string_view name = "variant FieldOp::Active";
  static constexpr auto list = std::tuple{member("active", &T::active)};
};
