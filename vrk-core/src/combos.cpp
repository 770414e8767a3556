/*
 * Builds new product combinations from chosen attribute values, makes their references and EAN-13
 * codes, and computes the effect of one edit on an existing combination. Generation expands the
 * groups into candidates, drops those whose attribute set already exists, and fills the reference
 * template for the rest. Edits work on a copy of the values and report an empty result when
 * nothing would change, apart from errors, which are returned as such.
 */
#include "vrk/core/combos.hpp"

#include <algorithm>
#include <charconv>

#include "id_set.hpp"
#include "unicode.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/values.hpp"

namespace vrk::core {
namespace {

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Upper-cases the name and keeps letters, numerics, '_' and '.'; other characters become '-', so
// "Bleu ciel" gives "BLEU-CIEL".
std::string value_code(std::string_view value_name) {
  const std::string upper = detail::to_upper_full(value_name);
  std::string mapped;
  mapped.reserve(upper.size());
  std::size_t pos = 0;
  while (pos < upper.size()) {
    const std::size_t start = pos;
    const auto cp = base::utf8_next(upper, pos);
    // The bytes from start to pos are copied together, which keeps a multi-byte letter whole; a
    // sequence that does not decode becomes '-'.
    if (cp && (*cp == U'_' || *cp == U'.' || detail::is_alphabetic(*cp) || detail::is_numeric(*cp)))
      mapped.append(upper, start, pos - start);
    else
      mapped += '-';
  }
  return detail::squeeze_separator(mapped, '-');
}

// The product reference goes in as it is, while values pass through value_code: "{ref}-{Taille}"
// with "TS1" and the value "xl" gives "TS1-XL". Group names must match the placeholder exactly,
// case included, and a placeholder without a matching group stays in the text.
std::string combination_reference(std::string_view reference_template, std::string_view product_reference,
                                  std::span<const std::pair<std::string_view, std::string_view>> values) {
  std::string out = detail::replace_all(reference_template, "{ref}", product_reference);
  for (const auto& [group, value] : values) {
    const std::string placeholder = "{" + std::string(group) + "}";
    if (out.find(placeholder) != std::string::npos)
      out = detail::replace_all(out, placeholder, value_code(value));
  }
  return out;
}

std::optional<NewCombination> new_combination_drafts(std::span<const CandidateValue> candidate,
                                                     AttributeIdLists existing,
                                                     std::string_view reference_template,
                                                     std::string_view product_reference) {
  NewCombination out;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& v : candidate) {
    out.attribute_ids.push_back(v.id);
    if (!out.label.empty()) out.label += " \u00b7 ";
    out.label.append(v.group);
    out.label += ' ';
    out.label.append(v.name);
    pairs.emplace_back(v.group, v.name);
  }
  // Compared as sets, so the same attributes listed in another order still count as an existing
  // combination.
  const auto ids = detail::id_set(out.attribute_ids);
  for (const auto& combination : existing)
    if (detail::id_set(combination) == ids) return std::nullopt;
  out.reference = combination_reference(reference_template, product_reference, pairs);
  return out;
}

// Cartesian product of the groups, built one group at a time: two sizes and three colours give six
// candidates, with the last group varying fastest. No group with values means no combination at
// all.
std::vector<NewCombination> generate_combinations(std::span<const GroupChoice> groups,
                                                  AttributeIdLists existing,
                                                  std::string_view reference_template,
                                                  std::string_view product_reference) {
  std::vector<std::vector<CandidateValue>> candidates;
  for (const auto& group : groups) {
    // Multiplying by a group without values would leave no candidates, so such a group is passed
    // over.
    if (group.values.empty()) continue;
    // One empty candidate seeds the product; without it the loops below would have nothing to
    // extend.
    if (candidates.empty()) candidates.emplace_back();
    std::vector<std::vector<CandidateValue>> next;
    next.reserve(candidates.size() * group.values.size());
    for (const auto& candidate : candidates) {
      for (const auto& value : group.values) {
        next.push_back(candidate);
        next.back().push_back({group.name, value.id, value.name});
      }
    }
    candidates = std::move(next);
  }
  std::vector<NewCombination> out;
  for (const auto& candidate : candidates)
    if (auto c = new_combination_drafts(candidate, existing, reference_template, product_reference))
      out.push_back(std::move(*c));
  return out;
}

// Digits at even indexes weigh 1 and those at odd indexes 3. For 200000000001 the sum is 2 + 3 =
// 5, so the check digit is 5.
std::optional<char> ean13_check_digit(std::string_view digits) {
  if (digits.size() != 12 || !all_ascii_digits(digits)) return std::nullopt;
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer modulo turns 10 into 0 when the sum is already a multiple of ten.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The number is zero-padded to fill 12 digits after the prefix, then the check digit is added:
// "2000000" and 42 give "200000000042", whose sum of 12 yields "2000000000428". A number too long
// for the remaining places gives no code rather than a truncated one.
std::optional<std::string> ean13_from_prefix(std::string_view prefix, std::uint64_t number) {
  if (prefix.size() < 7 || prefix.size() > 11 || !all_ascii_digits(prefix)) return std::nullopt;
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, number);
  const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t room = 12 - prefix.size();
  if (digits.size() > room) return std::nullopt;
  std::string body(prefix);
  body.append(room - digits.size(), '0');
  body.append(digits);
  body += *ean13_check_digit(body);
  return body;
}

base::Result<std::optional<ComboValues>> apply_combo_op(const ComboValues& before,
                                                        const base::Decimal& product_price, const ComboOp& op,
                                                        bool first, std::string_view value_text) {
  using base::Decimal;
  using None = std::optional<ComboValues>;
  ComboValues after = before;
  if (const auto* stock = std::get_if<records::StockOp>(&op)) {
    VRK_TRY(stocked, apply_stock_op(before.quantity, *stock));
    after.quantity = stocked.quantity;
  } else if (const auto* impact = std::get_if<records::ImpactOp>(&op)) {
    Decimal next = impact->value;
    if (impact->change == records::ImpactChange::Amount) {
      VRK_TRY(sum, before.price_impact.add(impact->value));
      next = sum;
    } else if (impact->change == records::ImpactChange::Percent) {
      // The percentage applies to the final price, which lands on whole cents.
      const Decimal hundred = Decimal::from_int(100);
      // With a product price of 20, an impact of 5 and +10 %, the final price goes from 25 to
      // 27.50 and the new impact is 7.50.
      VRK_TRY(final_price, product_price.add(before.price_impact));
      VRK_TRY(factor, hundred.add(impact->value));
      VRK_TRY(scaled, final_price.mul(factor));
      VRK_TRY(raised, scaled.div(hundred));
      VRK_TRY(diff, raised.round_dp(2, base::RoundingStrategy::MidpointAwayFromZero).sub(product_price));
      next = diff;
    }
    // The impact is held at six decimals whichever way it was computed.
    VRK_TRY(held, next.round_dp(6).with_scale(6));
    after.price_impact = held;
  } else if (const auto* value = std::get_if<records::SetValueOp>(&op)) {
    std::string* target = value->field == records::ValueField::Reference ? &after.reference
                          : value->field == records::ValueField::Ean13   ? &after.ean13
                                                                         : nullptr;
    // Only the reference and the EAN-13 can be set here; another field leaves the combination
    // unchanged.
    if (!target) return None();
    auto changed = set_value_change(value->field, *target, value_text, value->only_if_empty);
    if (!changed) return None();
    *target = std::move(*changed);
  } else {
    // Only the combination flagged as first can become the default, so one edit applied to several
    // does not mark them all.
    if (!first || before.is_default) return None();
    after.is_default = true;
  }
  if (after == before) return None();
  return None(std::move(after));
}

}  // namespace vrk::core
