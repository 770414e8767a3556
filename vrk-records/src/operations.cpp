/*
 * Reads and writes the operations on prices, cells, categories, texts, groups, promotions and
 * drafts. Most functions pass straight to the generic record reader or writer; edits that come in
 * several kinds go through read_tagged with their list of kind names. The first part teaches the
 * generic reader an optional decimal, where null and empty text both mean no value.
 */
#include <string>

#include "tagged.hpp"
#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/draft.hpp"
#include "vrk/records/group_edit.hpp"
#include "vrk/records/price_op.hpp"
#include "vrk/records/promo_ops.hpp"

namespace vrk::base {
namespace {

// Which "Invalid decimal: " text a refused margin floor gets.
std::string invalid_decimal_message(std::string_view text) {
  // The tests run from the most specific fault to the vaguest, and the first match wins: "1.2x.3"
  // is an unknown character, "1.2.3" two decimal points, "-" no digits, and "1e" a malformed
  // number.
  std::size_t points = 0, digits = 0;
  bool unknown = false;
  for (const char c : text) {
    if (c == '.') ++points;
    else if (c >= '0' && c <= '9') ++digits;
    else if (c != '+' && c != '-' && c != '_' && c != 'e' && c != 'E') unknown = true;
  }
  if (unknown) return "Invalid decimal: unknown character";
  if (points > 1) return "Invalid decimal: two decimal points";
  if (digits == 0) return "Invalid decimal: no digits";
  return "Invalid decimal: malformed number";
}

}  // namespace

// Returns the refusal's text, or no value on success. The output is cleared first, so after a
// refusal it holds no decimal from an earlier read.
std::optional<std::string> Kind<records::OptionalDecimal>::from_text(std::string_view text, T& out) {
  out.value.reset();
  if (text.empty()) return std::nullopt;
  const auto d = Decimal::parse(text);
  if (!d) return invalid_decimal_message(text);
  out.value = *d;
  return std::nullopt;
}

void Kind<records::OptionalDecimal>::read_text(JsonReader& r, T& out) {
  // Peeks without consuming, so the literal or the string is then read from its first character.
  const int c = r.peek_nonws();
  if (c == 'n') {
    r.read_literal("null");
    out.value.reset();
    return;
  }
  if (c != '"') r.invalid_type(expected());
  std::string text;
  r.read_string(text);
  if (auto refused = from_text(text, out)) r.fail_here(std::move(*refused));
}

// The counterpart of read_text for JSON already parsed. Both pass their text to from_text, which
// keeps the accepted spellings and the messages the same on the two paths.
void Kind<records::OptionalDecimal>::read_value(const Json& v, T& out) {
  if (v.is_null()) {
    out.value.reset();
    return;
  }
  if (!v.is_string()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
  if (auto refused = from_text(v.get_ref<const std::string&>(), out)) detail::value_failure(std::move(*refused));
}

}  // namespace vrk::base

namespace vrk::records {

base::Result<PriceOp> price_op_arg(const base::Json& value) { return base::read_record<PriceOp>(value); }
std::string price_op_to_json(const PriceOp& op) { return base::write_json(op); }

base::Result<std::vector<CellEdit>> cell_edits_arg(const base::Json& value) {
  return base::read_record<std::vector<CellEdit>>(value);
}
base::Result<CategoryOp> category_op_arg(const base::Json& value) { return base::read_record<CategoryOp>(value); }
base::Result<TextOp> text_op_arg(const base::Json& value) { return base::read_record<TextOp>(value); }
base::Result<CategoryEdit> category_edit_arg(const base::Json& value) {
  static constexpr std::array<std::string_view, 5> kinds{"create", "rename", "active", "move", "delete"};
  return detail::read_tagged<CategoryEdit>(value, kinds, "CategoryEdit");
}
base::Result<GroupEdit> group_edit_arg(const base::Json& value) {
  // Kind names are per type: "create" and "delete" occur in both lists, but a group has "update"
  // where a category has "rename", "active" and "move".
  static constexpr std::array<std::string_view, 3> kinds{"create", "update", "delete"};
  return detail::read_tagged<GroupEdit>(value, kinds, "GroupEdit");
}
std::string category_op_to_json(const CategoryOp& op) { return base::write_json(op); }
std::string text_op_to_json(const TextOp& op) { return base::write_json(op); }

base::Result<PromoOp> promo_op_from_value(const base::Json& value) { return base::read_record<PromoOp>(value); }
std::string promo_params_to_json(const PromoOp& op) { return base::write_json(op); }
std::string specific_price_to_json(const NewSpecificPrice& price) {
  // One per product of a promotion: made in one allocation, the keys and numbers' room
  // (under 256 bytes) beside the texts, rather than grown step by step.
  std::string out;
  // With texts of 40 bytes in total the room is 296 bytes. It is a reservation, not a limit: if
  // escaping makes the texts longer, the string still grows and the result is the same.
  out.reserve(256 + price.client_key.size() + price.campaign.size() + price.reduction.size() +
              price.reduction_type.size() + price.from.size() + price.to.size());
  base::append_json(out, price);
  return out;
}

base::Result<std::vector<Draft>> drafts_from_value(const base::Json& value) {
  return base::read_record<std::vector<Draft>>(value);
}
std::string drafts_to_json(const std::vector<Draft>& drafts) { return base::write_json(drafts); }

}  // namespace vrk::records
