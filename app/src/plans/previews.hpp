#pragma once
// The previews of bulk edits on the selected products: one field (active flag, stock,
// a value), and category membership. Each leaves its plan in the open shop's slot.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/field_ops.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

// The cached products of `ids` (each once, ascending), the cache locked only meanwhile.
vrk::base::Result<std::vector<vrk::store::SelectedProduct>> read_selection(
    ShopSession& shop, std::span<const std::uint64_t> ids);
// The same products without their categories, handed to `take` in stretches of
// products_per_stretch as they are read, the cache locked meanwhile.
vrk::base::Status read_selection_each(
    ShopSession& shop, std::span<const std::uint64_t> ids,
    const std::function<void(std::vector<vrk::store::SelectedProduct>)>& take);

// Fails with the Validation error `refusal` when the module's meta, read now, lacks
// `capability`; the meta's own failure unchanged.
// Whether the module (from 1.5.0) sends the specific prices' scopes and rules, the shop's price
// settings and the products' ecotax and default combination.
bool module_serves_prices(std::string_view module_version);

vrk::base::Status require_capability(ShopSession& shop, std::string_view capability,
                                     std::string_view refusal);

// Lines shown by the previews; the plan keeps every change.
inline constexpr std::size_t preview_display_lines = 2000;

struct FieldLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::string before;
  std::string after;
  friend bool operator==(const FieldLine&, const FieldLine&) = default;
};

struct FieldPreview {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t selected = 0;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t negative = 0;
  std::optional<std::string> blocked_reason;  // refused as a whole: no plan stored
  std::vector<FieldLine> lines;
};

vrk::base::Result<FieldPreview> field_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                              const vrk::records::FieldOp& op);
std::string field_plan_to_json(const FieldPreview& preview);

struct CategoryLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::vector<std::uint64_t> before;
  std::vector<std::uint64_t> after;
  std::uint64_t default_before = 0;
  std::uint64_t default_after = 0;
  std::optional<std::string> blocked;  // "no_category_left" or "default_removed"
  friend bool operator==(const CategoryLine&, const CategoryLine&) = default;
};

struct CategoryPreview {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t selected = 0;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t blocked = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::vector<CategoryLine> lines;
};

vrk::base::Result<CategoryPreview> category_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                                    const vrk::records::CategoryOp& op);
std::string category_plan_to_json(const CategoryPreview& preview);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::FieldLine> {
  using T = vrk::app::FieldLine;
  static constexpr std::string_view name = "FieldLine";
  static constexpr auto list =
      std::tuple{member("id", &T::id), member("reference", &T::reference), member("name", &T::name),
                 member("before", &T::before), member("after", &T::after)};
};

template <>
struct vrk::base::Members<vrk::app::FieldPreview> {
  using T = vrk::app::FieldPreview;
  static constexpr std::string_view name = "FieldPreview";
  static constexpr auto list = std::tuple{member("planId", &T::plan_id),
                                          member("label", &T::label),
                                          member("selected", &T::selected),
                                          member("changed", &T::changed),
                                          member("unchanged", &T::unchanged),
                                          member("negative", &T::negative),
                                          member("blockedReason", &T::blocked_reason),
                                          member("lines", &T::lines)};
};

template <>
struct vrk::base::Members<vrk::app::CategoryLine> {
  using T = vrk::app::CategoryLine;
  static constexpr std::string_view name = "CategoryLine";
  static constexpr auto list = std::tuple{member("id", &T::id),
                                          member("reference", &T::reference),
                                          member("name", &T::name),
                                          member("before", &T::before),
                                          member("after", &T::after),
                                          member("defaultBefore", &T::default_before),
                                          member("defaultAfter", &T::default_after),
                                          member("blocked", &T::blocked)};
};

template <>
struct vrk::base::Members<vrk::app::CategoryPreview> {
  using T = vrk::app::CategoryPreview;
  static constexpr std::string_view name = "CategoryPreview";
  static constexpr auto list = std::tuple{
      member("planId", &T::plan_id),  member("label", &T::label),         member("selected", &T::selected),
      member("changed", &T::changed), member("unchanged", &T::unchanged), member("blocked", &T::blocked),
      member("added", &T::added),     member("removed", &T::removed),     member("lines", &T::lines)};
};
