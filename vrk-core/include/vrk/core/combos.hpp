#pragma once
// Combination generation (labels, references, EAN13 numbering) and bulk edits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/combo_op.hpp"

namespace vrk::core {

using records::ComboOp;

struct ChoiceValue {
  std::uint64_t id = 0;
  std::string name;
};

// One attribute group with the values chosen in it, in the group's own order.
struct GroupChoice {
  std::string name;
  std::vector<ChoiceValue> values;
};

struct NewCombination {
  std::vector<std::uint64_t> attribute_ids;  // one per group, in group order
  std::string label;
  std::string reference;
  friend bool operator==(const NewCombination&, const NewCombination&) = default;
};

// One chosen value of a candidate, with its group's name.
struct CandidateValue {
  std::string_view group;
  std::uint64_t id = 0;
  std::string_view name;
};

using AttributeIdLists = std::span<const std::vector<std::uint64_t>>;

std::vector<NewCombination> generate_combinations(std::span<const GroupChoice> groups,
                                                  AttributeIdLists existing,
                                                  std::string_view reference_template,
                                                  std::string_view product_reference);

// Nothing when the product already has a combination of the same attribute values.
std::optional<NewCombination> new_combination_drafts(std::span<const CandidateValue> candidate,
                                                     AttributeIdLists existing,
                                                     std::string_view reference_template,
                                                     std::string_view product_reference);

std::string combination_reference(std::string_view reference_template, std::string_view product_reference,
                                  std::span<const std::pair<std::string_view, std::string_view>> values);

// The code a value name gives in a reference: "bleu marine" gives "BLEU-MARINE".
std::string value_code(std::string_view value_name);

std::optional<char> ean13_check_digit(std::string_view twelve_digits);
std::optional<std::string> ean13_from_prefix(std::string_view prefix, std::uint64_t number);

// The editable values of one combination.
struct ComboValues {
  std::string reference;
  std::string ean13;
  std::uint64_t id = 0;
  base::Decimal price_impact;  // excluding tax, added to the product's price
  std::int64_t quantity = 0;
  bool is_default = false;
  // The price impact compares numerically (1 equals 1.000000).
  friend bool operator==(const ComboValues&, const ComboValues&) = default;
};

// The values after the edit, or nothing when it changes nothing. `first`: no earlier
// combination of the same product among those edited. `value_text`: the value of a
// "value" operation as validate_value normalised it (empty for the other kinds).
base::Result<std::optional<ComboValues>> apply_combo_op(const ComboValues& before,
                                                        const base::Decimal& product_price, const ComboOp& op,
                                                        bool first, std::string_view value_text);

// "Taille M · Couleur Bleu": the values of `ids`, in the order of the groups and of
// their values. Groups: anything with `name` and `values`, each value with `id` and `name`.
template <class Groups>
std::string join_with_dot(const Groups& groups, std::span<const std::uint64_t> ids) {
  std::string out;
  for (const auto& group : groups) {
    for (const auto& value : group.values) {
      bool chosen = false;
      for (const auto id : ids) chosen = chosen || id == value.id;
      if (!chosen) continue;
      if (!out.empty()) out += " \u00b7 ";
      out.append(group.name);
      out += ' ';
      out.append(value.name);
    }
  }
  return out;
}

}  // namespace vrk::core
