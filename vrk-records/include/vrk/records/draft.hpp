#pragma once
// One combination to create, as combinations_generate answers it and combinations_plan reads it.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vrk::records
