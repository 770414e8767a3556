#pragma once
// One combination to create, as combinations_generate answers it and combinations_plan reads it.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct Draft {
  std::vector<std::uint64_t> attribute_ids;
  std::string label;
  std::string reference;
  std::string ean13;
  std::string price_impact;  // checked and parsed when the plan is built
  std::int64_t quantity = 0;
  bool is_default = false;  // JSON "default"
  friend bool operator==(const Draft&, const Draft&) = default;
};

// The argument `drafts` of combinations_plan.
base::Result<std::vector<Draft>> drafts_from_value(const base::Json& value);
// The answer of combinations_generate: an array of objects, every member present.
std::string drafts_to_json(const std::vector<Draft>& drafts);

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::Draft> {
  using T = vrk::records::Draft;
  static constexpr std::string_view name = "Draft";
  static constexpr auto list =
      std::tuple{member("attributeIds", &T::attribute_ids), member("label", &T::label),
                 member("reference", &T::reference),        member("ean13", &T::ean13),
                 member("priceImpact", &T::price_impact),   member("quantity", &T::quantity),
                 member("default", &T::is_default)};
};
