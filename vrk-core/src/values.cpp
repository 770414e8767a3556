/*
 * Validates field values and works out what a change would do to a value, a stock quantity or a
 * set of categories. The change functions only calculate: they take the old state and the
 * operation and return the new state, leaving their inputs as they were. Nothing to change is
 * reported as an empty optional, or for stock as a false first member of the result.
 */
#include "vrk/core/values.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "id_set.hpp"
#include "unicode.hpp"
#include "vrk/base/decimal.hpp"
#include "vrk/base/plan_integer.hpp"
#include "vrk/base/try.hpp"

namespace vrk::core {
namespace {

// Only the old value's emptiness test reads the text as a floating-point number.
bool reads_as_float_zero(std::string_view text) {
  // std::from_chars refuses a leading '+', so one is taken off. It stays when another sign
  // follows, or "+-0" would read as zero. The text must be consumed to its end: "0.000" counts as
  // zero, "0,00" does not.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double v = 1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && v == 0;
}

std::optional<base::Decimal> read_decimal(std::string_view text) { return base::Decimal::parse(text); }

bool is_decimal_field(ValueField field) {
  return field == ValueField::Weight || field == ValueField::WholesalePrice;
}

}  // namespace

std::expected<std::string, std::string> validate_value(ValueField field, std::string_view text) {
  const std::string_view trimmed = detail::trim_space(text);
  switch (field) {
    case ValueField::Reference:
      if (detail::char_count(trimmed) > 64 || trimmed.find_first_of("<>;=#{}") != std::string_view::npos)
        return std::unexpected("référence : 64 caractères au plus, sans < > ; = # { }");
      return std::string(trimmed);
    case ValueField::Ean13:
      // Counting bytes is enough because only ASCII digits pass the second test. An empty text is
      // accepted.
      if (trimmed.size() > 13 || trimmed.find_first_not_of("0123456789") != std::string_view::npos)
        return std::unexpected("EAN13 : 13 chiffres au plus");
      return std::string(trimmed);
    case ValueField::Weight:
    case ValueField::WholesalePrice: break;
  }
  const std::string label = field == ValueField::Weight ? "Poids" : "Prix d'achat HT";
  std::string dotted(trimmed);
  for (char& c : dotted)
    if (c == ',') c = '.';
  const auto value = read_decimal(dotted);
  if (!value) return std::unexpected(label + " : nombre attendu");
  if (value->is_negative()) return std::unexpected(label + " : valeur positive attendue");
  // Rounding comes first, so that setting the scale to 6 has no further digits to drop. An error
  // from with_scale is passed on behind the field's label.
  const auto held = value->round_dp(6).with_scale(6);
  if (!held) return std::unexpected(label + " : " + held.error().text());
  return held->to_string();
}

std::optional<std::string> set_value_change(ValueField field, std::string_view old_text,
                                            std::string_view new_text, bool only_if_empty) {
  const bool decimal = is_decimal_field(field);
  // A decimal field also counts as empty when it holds zero, so only_if_empty lets "0.000000" be
  // replaced.
  const bool old_empty =
      detail::trim_space(old_text).empty() || (decimal && reads_as_float_zero(old_text));
  if (only_if_empty && !old_empty) return std::nullopt;
  if (!decimal) {
    if (old_text == new_text) return std::nullopt;
    return std::string(new_text);
  }
  const auto old_value = read_decimal(old_text);
  const auto new_value = read_decimal(new_text);
  // Two readable decimals are compared by value, so going from "12.500000" to "12.5" is no change.
  // If just one side is readable the new text is taken; if neither is, nothing changes.
  if (old_value && new_value) {
    if (*old_value == *new_value) return std::nullopt;
    return std::string(new_text);
  }
  if (old_value || new_value) return std::string(new_text);
  return std::nullopt;
}

base::Result<StockResult> apply_stock_op(std::int64_t quantity, const StockOp& op) {
  std::int64_t next = op.value;
  if (op.mode == records::StockMode::Adjust) {
    VRK_TRY(sum, base::plan_sum(quantity, op.value));
    next = sum;
  }
  // The floor applies to the result in both modes, before the comparison with the old quantity: 3
  // adjusted by -5 becomes 0 and is a change, 0 adjusted by -5 stays 0 and is none.
  if (op.floor_zero && next < 0) next = 0;
  return StockResult{next != quantity, next};
}

std::optional<CategoryChange> apply_category_op(std::span<const std::uint64_t> current,
                                                std::uint64_t current_default, const CategoryOp& op) {
  // The set algorithms and binary searches below need sorted ranges, so both lists go through
  // id_set first.
  const auto before = detail::id_set(current);
  const auto given = detail::id_set(op.categories);
  std::vector<std::uint64_t> after;
  switch (op.mode) {
    case records::CategoryMode::Add:
      std::set_union(before.begin(), before.end(), given.begin(), given.end(), std::back_inserter(after));
      break;
    case records::CategoryMode::Remove:
      std::set_difference(before.begin(), before.end(), given.begin(), given.end(),
                          std::back_inserter(after));
      break;
    case records::CategoryMode::Replace: after = given; break;
  }
  const std::uint64_t default_after = op.default_category.value_or(current_default);
  // A default named by the operation is put back into the set even if the operation removed it:
  // {2, 5} minus {5} with default 5 ends as {2, 5}. Inserting at the lower bound keeps the order.
  if (op.default_category) {
    const auto at = std::lower_bound(after.begin(), after.end(), default_after);
    if (at == after.end() || *at != default_after) after.insert(at, default_after);
  }
  if (after == before && default_after == current_default) return std::nullopt;

  CategoryChange change{before, std::move(after), current_default, default_after, std::nullopt};
  // A blocked change is still returned, with its reason. Emptiness is tested first because an
  // empty set would also fail the search for the default: {2, 5} with default 5, minus {5}, leaves
  // {2} and gives DefaultRemoved.
  if (change.after.empty())
    change.blocked = CategoryBlock::NoCategoryLeft;
  else if (!std::binary_search(change.after.begin(), change.after.end(), default_after))
    change.blocked = CategoryBlock::DefaultRemoved;
  return change;
}

void sort_ids(std::vector<std::uint64_t>& ids) { std::sort(ids.begin(), ids.end()); }

}  // namespace vrk::core
