#pragma once
// A shop object named by id, and the manufacturers answer that lists them.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct NamedRef {
  std::uint64_t id = 0;
  std::string name;
  friend bool operator==(const NamedRef&, const NamedRef&) = default;
};

struct Items {
  std::vector<NamedRef> items;
  friend bool operator==(const Items&, const Items&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::NamedRef> {
  using R = vrk::records::NamedRef;
  static constexpr std::string_view name = "NamedRef";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::Items> {
  using R = vrk::records::Items;
  static constexpr std::string_view name = "Items";
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<NamedRef> named_ref_from_value(const vrk::base::Json& value);
vrk::base::Result<Items> items_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<Items> parse_items_body(std::string_view body);

// A kept list text (the sales cache's "carriers", "groups"): the whole text one JSON array.
vrk::base::Result<std::vector<NamedRef>> named_ref_list_from_json(std::string_view text);

}  // namespace vrk::records
