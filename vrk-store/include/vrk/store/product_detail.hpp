/*
 * Holds a product's detail as a plain struct and describes it, with its history entries, to the
 * serialiser through Members specialisations that pair each key with a field.
 */
#pragma once
// The answer of product_detail: the grid row, then the product's own members and its
// history from the journal.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vrk/records/results.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::store {

struct ProductDetail {
  vrk::records::GridRow row;
  std::string weight;
  std::string tax_rate;
  std::uint64_t default_category_id = 0;
  std::vector<std::pair<std::uint64_t, std::string>> categories;
  // Same element type as product_history returns, so its result fits here without conversion; that
  // call's limit argument bounds the length.
  std::vector<ProductHistoryEntry> history;
};

}  // namespace vrk::store

// Stands outside vrk::store because a specialisation must be declared in a namespace enclosing
// vrk::base, and must be visible before anything instantiates Members for this type.
template <>
struct vrk::base::Members<vrk::store::ProductHistoryEntry> {
  using T = vrk::store::ProductHistoryEntry;
  static constexpr std::string_view name = "ProductHistoryEntry";
  // The keys are separate from the C++ names: new_ carries its underscore only because new is a
  // keyword, and is keyed "new".
  static constexpr auto list = std::tuple{
      member("actionId", &T::action_id), member("label", &T::label), member("startedAt", &T::started_at),
      member("field", &T::field),        member("old", &T::old),     member("new", &T::new_),
      member("status", &T::status),      member("message", &T::message)};
};

template <>
struct vrk::base::Members<vrk::store::ProductDetail> {
  using T = vrk::store::ProductDetail;
  static constexpr std::string_view name = "ProductDetail";
  // Tuple order is member order, so row comes first; flatten gives it no key of its own.
  static constexpr auto list = std::tuple{flatten(&T::row),
                                          member("weight", &T::weight),
                                          member("taxRate", &T::tax_rate),
                                          member("defaultCategoryId", &T::default_category_id),
                                          member("categories", &T::categories),
                                          member("history", &T::history)};
};
