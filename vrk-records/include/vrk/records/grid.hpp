#pragma once
// What the catalog grid asks for: the view (search, filters, conditions, sort, window)
// and the selected row ranges. Names are carried as sent; the store decides what they mean.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct Condition {
  std::string field;
  std::string op;
  std::string value;
  friend bool operator==(const Condition&, const Condition&) = default;
};

struct GridQuery {
  std::string search;
  std::optional<bool> active;
  std::optional<std::string> quick;
  std::optional<std::uint64_t> category;
  std::vector<Condition> conditions;
  bool any = false;
  std::optional<std::string> sort;
  bool desc = false;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const GridQuery&, const GridQuery&) = default;
};

// Half-open row ranges (from, to) in the order of the query sent with them.
using RowRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

base::Result<GridQuery> grid_query_arg(const base::Json& value);
base::Result<Condition> condition_from_value(const base::Json& value);
base::Result<RowRanges> ranges_arg(const base::Json& value);

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::Condition> {
  using T = vrk::records::Condition;
  static constexpr std::string_view name = "Condition";
  static constexpr auto list =
      std::tuple{member("field", &T::field), member("op", &T::op), member("value", &T::value, Default)};
};

template <>
struct vrk::base::Members<vrk::records::GridQuery> {
  using T = vrk::records::GridQuery;
  static constexpr std::string_view name = "GridQuery";
  // `active` may be left out of an object but not off the end of an array.
  static constexpr auto list = std::tuple{member("search", &T::search, Default),
                                          member("active", &T::active, DefaultInObject),
                                          member("quick", &T::quick, Optional),
                                          member("category", &T::category, Optional),
                                          member("conditions", &T::conditions, Default),
                                          member("any", &T::any, Default),
                                          member("sort", &T::sort, Optional),
                                          member("desc", &T::desc, Default),
                                          member("offset", &T::offset),
                                          member("limit", &T::limit)};
};
