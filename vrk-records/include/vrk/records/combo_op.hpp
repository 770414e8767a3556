#pragma once
// A bulk edit of combinations (argument `op` of combos_preview), tagged by `kind`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// Reads the object {kind, …members of the kind}. The impact's change is a name or its
// position (0 set, 1 amount, 2 percent); its value a decimal in a JSON string only.
base::Result<ComboOp> combo_op_arg(const base::Json& value);
// Compact, "kind" first, then the kind's members in their order:
// {"kind":"stock","mode":"adjust","value":-1,"floorZero":true}.
std::string combo_op_to_json(const ComboOp& op);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::ImpactChange> {
  using E = vrk::records::ImpactChange;
  static constexpr std::array list = {std::pair{E::Set, std::string_view("set")},
                                      std::pair{E::Amount, std::string_view("amount")},
                                      std::pair{E::Percent, std::string_view("percent")}};
};

template <>
struct vrk::base::Members<vrk::records::ImpactOp> {
  using T = vrk::records::ImpactOp;
  static constexpr std::string_view name = "variant ComboOp::Impact";
  static constexpr auto list = std::tuple{member("change", &T::change), member("value", &T::value)};
};

// The default operation has no member of its own: whatever stands beside its kind is ignored.
template <>
struct vrk::base::Kind<vrk::records::DefaultOp> {
  static std::string expected() { return "struct variant ComboOp::Default"; }
  static void read_value(const Json&, vrk::records::DefaultOp&) {}
  static void write_members(JsonWriter&, const vrk::records::DefaultOp&) {}
};
