#pragma once
// The extra product fields: which ones the module serves, and each product's values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::records {

struct ProductFieldValues {
  std::uint64_t id = 0;
  std::map<std::string, std::string> values;
  friend bool operator==(const ProductFieldValues&, const ProductFieldValues&) = default;
};

struct ProductFields {
  std::vector<std::string> fields;
  std::vector<NamedRef> tax_rules_groups;
  std::vector<ProductFieldValues> items;
  friend bool operator==(const ProductFields&, const ProductFields&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::ProductFieldValues> {
  using R = vrk::records::ProductFieldValues;
  static constexpr std::string_view name = "ProductFieldValues";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("values", &R::values, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::ProductFields> {
  using R = vrk::records::ProductFields;
  static constexpr std::string_view name = "ProductFields";
  static constexpr auto list = std::tuple{
      member("fields", &R::fields, vrk::base::Required),
      member("taxRulesGroups", &R::tax_rules_groups, vrk::base::Default),
      member("items", &R::items, vrk::base::Default)};
};

namespace vrk::records {

// Value path on both transports; the transport hands over the member "extra" (null when absent).
vrk::base::Result<ProductFields> product_fields_from_value(const vrk::base::Json& value);
vrk::base::Result<ProductFieldValues> product_field_values_from_value(const vrk::base::Json& value);
// Every member of the object becomes an entry; each value must be a JSON string.
vrk::base::Result<std::map<std::string, std::string>> read_string_map(const vrk::base::Json& value);

}  // namespace vrk::records
