/*
 * Reads a combination operation from JSON and writes it back with its kind first. The reader also
 * takes an impact's change as a number, which it swaps for the name before the common tagged
 * reading.
 */
#include "vrk/records/combo_op.hpp"

#include "tagged.hpp"

namespace vrk::records {
namespace {

using base::Json;

// Indexed by op.index() when writing, so the order must match the alternatives of ComboOp.
constexpr std::array<std::string_view, 4> combo_kinds{"stock", "impact", "value", "default"};

}  // namespace

base::Result<ComboOp> combo_op_arg(const Json& value) {
  // The impact's change may come by position (0 set, 1 amount, 2 percent): read as its name.
  const bool object = value.is_object() && value.value("kind", Json()) == "impact";
  // The size is checked before value[1] is used below, so a lone ["impact"] goes on to the tagged
  // reader.
  const bool array = value.is_array() && value.size() > 1 && value[0] == "impact";
  const Json* change = object  ? (value.contains("change") ? &value["change"] : nullptr)
                       : array ? &value[1]
                               : nullptr;
  if (change && (change->is_number_unsigned() || change->is_number_integer())) {
    // Refuses -1, which is not unsigned, as well as 3 and above, so the index into the list below
    // stays in range.
    if (!change->is_number_unsigned() || change->get<std::uint64_t>() >= 3)
      return base::fail(base::AppError::validation(
          base::invalid_value_message("integer `" + change->dump() + "`", "variant index 0 <= i < 3")));
    // Works on a copy, as the argument is const: a change of 1 becomes the text "amount".
    Json named = value;
    (object ? named["change"] : named[1]) =
        base::EnumTexts<ImpactChange>::list[change->get<std::size_t>()].second;
    return detail::read_tagged<ComboOp>(named, combo_kinds, "ComboOp");
  }
  return detail::read_tagged<ComboOp>(value, combo_kinds, "ComboOp");
}

std::string combo_op_to_json(const ComboOp& op) {
  std::string out;
  base::JsonWriter w(out, false);
  w.begin_object();
  w.key("kind");
  // The kind is written by hand because write_members adds just the members of the alternative
  // held.
  w.string(combo_kinds[op.index()]);
  std::visit([&w](const auto& v) { base::Kind<std::decay_t<decltype(v)>>::write_members(w, v); }, op);
  w.end_object();
  return out;
}

}  // namespace vrk::records
