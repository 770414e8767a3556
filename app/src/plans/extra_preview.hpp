#pragma once
// The product fields the catalog cache does not hold, read live from the shop: which of
// them the module serves, their rules, and the bulk edit of one of them (kind "extra").

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/previews.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/fields.hpp"

namespace vrk::app {

struct ShopSession;

enum class FieldKind : std::uint8_t { Text, Decimal, Integer, Bool, Choice, Date };

struct FieldSpec {
  FieldKind kind = FieldKind::Text;
  std::size_t max_chars = 0;                  // text kind
  std::span<const std::string_view> choices;  // choice kind
  std::string_view label;
};

// The 21 fields, by key (case matters); none for any other key.
std::optional<FieldSpec> field_label(std::string_view key);
// The value checked and normalised by the field's kind, or the refusal text.
std::expected<std::string, std::string> parse_field_value(std::string_view key, std::string_view value);
// Whether the shop's current text already holds the normalised value: the same text, or
// for a decimal field the same number ("12.500000", "12,5" and "12.5" alike).
bool same_field_value(std::string_view key, std::string_view current, std::string_view normalised);
// The French wording of a value in a plan's label.
std::string field_value_text(std::string_view key, std::string_view value);

// The answer of extra_fields.
struct ExtraFieldsResult {
  std::vector<std::string> fields;
  std::vector<vrk::records::NamedRef> tax_rules_groups;
  std::vector<vrk::records::ProductFieldValues> items;  // values in key byte order
};

// Products asked per get_product_fields call.
inline constexpr std::size_t extra_fields_chunk = 500;

vrk::base::Result<ExtraFieldsResult> extra_fields(ShopSession& shop);
std::string extra_fields_to_json(const ExtraFieldsResult& result);

// Reads the current values, compares, stores the plan (or empties the slot when the value
// is refused) and answers.
vrk::base::Result<FieldPreview> extra_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                              const std::string& field, const std::string& value,
                                              bool only_if_empty);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::ExtraFieldsResult> {
  using T = vrk::app::ExtraFieldsResult;
  static constexpr std::string_view name = "ExtraFieldsResult";
  static constexpr auto list =
      std::tuple{member("fields", &T::fields), member("taxRulesGroups", &T::tax_rules_groups),
                 member("items", &T::items)};
};
