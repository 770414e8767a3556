#include "vrk/core/values.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vrk::core {
namespace {

std::vector<std::uint64_t> id_set(std::span<const std::uint64_t> ids) {
  std::vector<std::uint64_t> out(ids.begin(), ids.end());
  sort_ids(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

StockResult apply_stock_op(std::int64_t quantity, const StockOp& op) {
  std::int64_t next = op.value;
  if (op.mode == records::StockMode::Adjust && __builtin_add_overflow(quantity, op.value, &next))
    next = op.value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (op.floor_zero && next < 0) next = 0;
  return {next != quantity, next};
}

std::optional<CategoryChange> apply_category_op(std::span<const std::uint64_t> current,
                                                std::uint64_t current_default, const CategoryOp& op) {
  const auto before = id_set(current);
  const auto given = id_set(op.categories);
  std::vector<std::uint64_t> after;
  switch (op.mode) {
    case records::CategoryMode::Add:
      std::set_union(before.begin(), before.end(), given.begin(), given.end(), std::back_inserter(after));
      break;
    case records::CategoryMode::Remove:
      std::set_difference(before.begin(), before.end(), given.begin(), given.end(),
                          std::back_inserter(after));
      break;
    case records::CategoryMode::Replace: after = given; break;
  }
  const std::uint64_t default_after = op.default_category.value_or(current_default);
  if (op.default_category) {
    const auto at = std::lower_bound(after.begin(), after.end(), default_after);
    if (at == after.end() || *at != default_after) after.insert(at, default_after);
  }
  if (after == before && default_after == current_default) return std::nullopt;

  CategoryChange change{before, std::move(after), current_default, default_after, std::nullopt};
  if (change.after.empty())
    change.blocked = CategoryBlock::NoCategoryLeft;
  else if (!std::binary_search(change.after.begin(), change.after.end(), default_after))
    change.blocked = CategoryBlock::DefaultRemoved;
  return change;
}

std::string join_ids(std::span<const std::uint64_t> ids) {
  std::string out;
  char buf[24];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    const auto r = std::to_chars(buf, buf + sizeof buf, ids[i]);
    out.append(buf, r.ptr);
  }
  return out;
}

void sort_ids(std::vector<std::uint64_t>& ids) { std::sort(ids.begin(), ids.end()); }

}  // namespace vrk::core
