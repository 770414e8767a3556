#pragma once
// The catalog grid over the cache: a GridQuery turned into SQL text with named
// parameters, and the queries that page, number and locate rows under it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vrk/records/grid.hpp"
#include "vrk/records/results.hpp"
#include "vrk/store/database.hpp"

namespace vrk::store {

class CatalogCache;

using SqlValue = std::variant<std::int64_t, double, std::string>;
using SqlParams = std::vector<std::pair<std::string, SqlValue>>;

struct GridWhere {
  std::optional<std::uint64_t> category;
  SqlParams params;     // from the conditions, in condition order
  std::string where;    // empty or "WHERE …"
  std::string order;    // "ORDER BY …"
  std::string sort;     // the ORDER BY body, for window functions
  std::optional<std::string> fts;
  std::optional<bool> active;
  friend bool operator==(const GridWhere&, const GridWhere&) = default;
};

inline constexpr std::uint64_t grid_page_cap = 1000;

// Pure translation; user values only ever reach the parameters.
GridWhere grid_where(const vrk::records::GridQuery& query);
// The same with another full-text clause (empty: none); `fts` still holds the search.
GridWhere grid_where_with(const vrk::records::GridQuery& query, std::string_view fts_clause);
// ":fts", ":active", ":category", then the conditions' parameters.
SqlParams grid_params(const GridWhere& where);
// One condition's predicate, or none when it cannot be translated; appends at most one
// parameter named ":c{n}".
std::optional<std::string> condition_sql(SqlParams& params, std::size_t n, const vrk::records::Condition& c);
std::string escape_like(std::string_view text);

// Binds every parameter by name.
Status bind_params(Statement& st, const SqlParams& params);

Result<vrk::records::GridPage> grid_page(CatalogCache& cache, const vrk::records::GridQuery& query);
// Every row `grid_page` would page through, in its order, from the first and uncapped;
// the query's offset and limit play no part.
Result<std::vector<vrk::records::GridRow>> grid_rows(CatalogCache& cache, const vrk::records::GridQuery& query);
// The same rows from the same one statement, handed to `take` in stretches of `stretch` (the
// last one shorter, none when there is no row) as they are read; `take` answering false
// ends the read, with no failure.
Status grid_rows_each(CatalogCache& cache, const vrk::records::GridQuery& query, std::size_t stretch,
                      const std::function<bool(std::vector<vrk::records::GridRow>)>& take);
Result<std::vector<std::uint64_t>> grid_ids(CatalogCache& cache, const vrk::records::GridQuery& query,
                                            const vrk::records::RowRanges& ranges);
Result<vrk::records::CatalogPositions> selection_positions(CatalogCache& cache,
                                                           const vrk::records::GridQuery& query,
                                                           const std::vector<std::uint64_t>& ids);
Result<std::vector<std::uint64_t>> all_product_ids(CatalogCache& cache);

}  // namespace vrk::store
