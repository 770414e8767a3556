/*
 * Carries the category tree as a flat list of rows, where parent_id is the link between a row and
 * the one above it. No row holds its children, so code that needs the tree builds it from these
 * links. The same Members tables describe the rows for JSON values and for body text.
 */
#pragma once
// The shop's category tree, sent flat.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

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

template <>
struct vrk::base::Members<vrk::records::CategoryRow> {
  using R = vrk::records::CategoryRow;
  static constexpr std::string_view name = "CategoryRow";
  // Only "isRoot" may be left out, and a row without it reads as is_root false. A consumer cannot
  // tell that from a false that was sent.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("parentId", &R::parent_id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("depth", &R::depth, vrk::base::Required),
      member("position", &R::position, vrk::base::Required),
      member("active", &R::active, vrk::base::Required),
      member("isRoot", &R::is_root, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::CategoryList> {
  using R = vrk::records::CategoryList;
  static constexpr std::string_view name = "CategoryList";
  // The list is an object with "items" inside, not a bare array.
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<CategoryList> category_list_from_value(const vrk::base::Json& value);
vrk::base::Result<CategoryRow> category_row_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<CategoryList> parse_category_list_body(std::string_view body);

}  // namespace vrk::records
