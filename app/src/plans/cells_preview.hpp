#pragma once
// Values typed or pasted into the catalog grid's cells, checked one by one against the
// catalog cache; the valid changes become a plan of kind "cells".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "current.hpp"
#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/catalog_ops.hpp"

namespace vrk::app {

struct CellLine {
  std::uint64_t id = 0;
  std::string reference;  // as cached, before the edit
  std::string column;     // as sent
  std::string before;
  std::string after;
  std::optional<std::string> error;
  friend bool operator==(const CellLine&, const CellLine&) = default;
};

struct CellsPlan {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t errors = 0;
  std::vector<CellLine> lines;
};

// Rounded half to even to 6 places and written with exactly 6 decimals.
std::string decimal_to_text(const vrk::base::Decimal& value);

// Of several valid edits of one product's field the later one counts. A new EAN13 is
// refused when another cached product holds it or another edit of the request sets it.
vrk::base::Result<CellsPlan> cells_preview(ShopSession& shop, std::span<const vrk::records::CellEdit> edits);
std::string cells_plan_to_json(const CellsPlan& plan);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::CellLine> {
  using T = vrk::app::CellLine;
  static constexpr std::string_view name = "CellLine";
  static constexpr auto list = std::tuple{member("id", &T::id),         member("reference", &T::reference),
                                          member("column", &T::column), member("before", &T::before),
                                          member("after", &T::after),   member("error", &T::error)};
};

template <>
struct vrk::base::Members<vrk::app::CellsPlan> {
  using T = vrk::app::CellsPlan;
  static constexpr std::string_view name = "CellsPlan";
  static constexpr auto list =
      std::tuple{member("planId", &T::plan_id), member("label", &T::label),   member("changed", &T::changed),
                 member("unchanged", &T::unchanged), member("errors", &T::errors), member("lines", &T::lines)};
};
