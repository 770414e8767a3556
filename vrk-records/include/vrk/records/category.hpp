#pragma once
// The shop's category tree, sent flat.

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::records {

struct CategoryRow {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::string name;
  std::uint32_t depth = 0;
  std::uint32_t position = 0;
  bool active = false;
  bool is_root = false;
  friend bool operator==(const CategoryRow&, const CategoryRow&) = default;
};

struct CategoryList {
  std::vector<CategoryRow> items;
  friend bool operator==(const CategoryList&, const CategoryList&) = default;
};

}  // namespace vrk::records
