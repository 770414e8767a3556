#pragma once
// The extra product fields: which ones the module serves, and each product's values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
