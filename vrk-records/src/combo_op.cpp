#include "vrk/records/combo_op.hpp"

namespace vrk::records {
namespace {

using base::fail;
using base::Json;

constexpr std::array<std::string_view, 4> kinds{"stock", "impact", "value", "default"};

base::AppError refusal(std::string message) {
  return base::AppError::validation(message);
}

base::Result<ImpactChange> impact_change(const Json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() < 3 : false;
    if (!in_range) {
      const std::string found = v.is_number_unsigned()
                                    ? "integer `" + std::to_string(v.get<std::uint64_t>()) + "`"
                                    : "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
      return fail(refusal(base::invalid_value_message(found, "variant index 0 <= i < 3")));
    }
    return static_cast<ImpactChange>(v.get<std::uint64_t>());
  }
  return base::read_record<ImpactChange>(v);
}

base::Result<ImpactOp> impact_op(const Json& members) {
  const auto change = members.find("change");
  if (change == members.end()) return fail(refusal("missing field `change`"));
  const auto value = members.find("value");
  if (value == members.end()) return fail(refusal("missing field `value`"));
  auto c = impact_change(*change);
  if (!c) return fail(c.error());
  auto d = base::read_record<base::Decimal>(*value);
  if (!d) return fail(d.error());
  return ImpactOp{*c, *d};
}

}  // namespace

base::Result<ComboOp> combo_op_arg(const Json& value) {
  if (!value.is_object())
    return fail(
        refusal(base::invalid_type_message(base::describe_json(value), "internally tagged enum ComboOp")));
  const auto tag = value.find("kind");
  if (tag == value.end()) return fail(refusal("missing field `kind`"));
  if (!tag->is_string())
    return fail(refusal(base::invalid_type_message(base::describe_json(*tag), "variant identifier")));
  const auto& text = tag->get_ref<const std::string&>();
  // The members stand beside `kind`, which the readers skip as a foreign key.
  if (text == kinds[0]) {
    auto op = stock_op_from_json(value);
    if (!op) return fail(op.error());
    return ComboOp(*op);
  }
  if (text == kinds[1]) {
    auto op = impact_op(value);
    if (!op) return fail(op.error());
    return ComboOp(*op);
  }
  if (text == kinds[2]) {
    auto op = set_value_op_from_json(value);
    if (!op) return fail(op.error());
    return ComboOp(std::move(*op));
  }
  if (text == kinds[3]) return ComboOp(DefaultOp{});
  return fail(
      refusal("unknown variant `" + text + "`, expected one of `stock`, `impact`, `value`, `default`"));
}

std::string combo_op_to_json(const ComboOp& op) {
  std::string out;
  base::JsonWriter w(out, false);
  w.begin_object();
  w.key("kind");
  w.string(kinds[op.index()]);
  if (const auto* stock = std::get_if<StockOp>(&op)) {
    stock_op_body_to_json(w, *stock);
  } else if (const auto* impact = std::get_if<ImpactOp>(&op)) {
    w.key("change");
    w.string(base::EnumTexts<ImpactChange>::list[static_cast<std::size_t>(impact->change)].second);
    w.key("value");
    w.string(impact->value.to_string());
  } else if (const auto* value = std::get_if<SetValueOp>(&op)) {
    set_value_op_body_to_json(w, *value);
  }
  w.end_object();
  return out;
}

}  // namespace vrk::records
