#pragma once
// Value, stock and category operations of products and combinations.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/field_ops.hpp"

namespace vrk::core {

using records::CategoryOp;
using records::StockOp;
using records::ValueField;

// The typed value checked and normalised (decimals with exactly 6 places), or the
// French error text that the caller reports.
std::expected<std::string, std::string> validate_value(ValueField field, std::string_view text);

// The new text when the value must change; nothing when the product is left alone.
std::optional<std::string> set_value_change(ValueField field, std::string_view old_text,
                                            std::string_view new_text, bool only_if_empty);

struct StockResult {
  bool changed = false;
  std::int64_t quantity = 0;
  friend bool operator==(const StockResult&, const StockResult&) = default;
};
// An adjustment that leaves the signed 64-bit range is refused ("« 9223372036854775807 + 1 » :
// nombre entier attendu"), never wrapped or saturated.
base::Result<StockResult> apply_stock_op(std::int64_t quantity, const StockOp& op);

enum class CategoryBlock : std::uint8_t { NoCategoryLeft, DefaultRemoved };
inline constexpr std::array<std::string_view, 2> category_block_texts{"no_category_left",
                                                                      "default_removed"};

struct CategoryChange {
  std::vector<std::uint64_t> before;  // ascending, no duplicates
  std::vector<std::uint64_t> after;   // ascending, no duplicates
  std::uint64_t default_before = 0;
  std::uint64_t default_after = 0;
  std::optional<CategoryBlock> blocked;
  friend bool operator==(const CategoryChange&, const CategoryChange&) = default;
};
// Nothing when the edit changes neither the set nor the default.
std::optional<CategoryChange> apply_category_op(std::span<const std::uint64_t> current,
                                                std::uint64_t current_default, const CategoryOp& op);

// "1,2,3"; empty list gives the empty text.
using vrk::base::join_ids;
void sort_ids(std::vector<std::uint64_t>& ids);

}  // namespace vrk::core
