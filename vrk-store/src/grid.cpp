// The grid's queries on the catalog cache.
#include "vrk/store/grid.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::store {
namespace {

using vrk::records::GridQuery;

// SQLite integers are signed: larger windows are clamped so they never wrap to negative.
std::int64_t clamp_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

const std::string page_columns =
    "SELECT id, reference, name, category, price, price_ttc, wholesale_price, margin, quantity, ean13, active, image_id\n"
    "             FROM products ";

Result<std::vector<std::uint64_t>> read_ids(Statement& st) {
  return st.rows([](Row& r) { return r.get<std::uint64_t>(0); });
}

}  // namespace

Result<vrk::records::GridPage> grid_page(CatalogCache& cache, const GridQuery& query) {
  Database& db = cache.db();
  const GridWhere w = grid_where(query);
  SqlParams params = grid_params(w);
  vrk::records::GridPage page;
  {
    auto count = db.cached("SELECT COUNT(*) FROM products " + w.where);
    if (!count) return vrk::base::fail(count.error());
    if (auto s = bind_params(*count, params); !s) return vrk::base::fail(s.error());
    auto total = count->first([](Row& r) { return r.get<std::uint64_t>(0); });
    if (!total) return vrk::base::fail(total.error());
    page.total = total->value_or(0);
  }
  params.emplace_back(":limit", clamp_i64(std::min(query.limit, grid_page_cap)));
  params.emplace_back(":offset", clamp_i64(query.offset));
  auto st = db.prepare(page_columns + w.where + " " + w.order + " LIMIT :limit OFFSET :offset");
  if (!st) return vrk::base::fail(st.error());
  if (auto s = bind_params(*st, params); !s) return vrk::base::fail(s.error());
  auto rows = st->rows([](Row& r) {
    return vrk::records::GridRow{r.get<std::uint64_t>(0),
                                 r.get<std::string>(1),
                                 r.get<std::string>(2),
                                 r.get<std::string>(3),
                                 r.get<std::string>(4),
                                 r.get<std::string>(5),
                                 r.get<std::string>(6),
                                 r.get<std::optional<std::string>>(7),
                                 r.get<std::int64_t>(8),
                                 r.get<std::string>(9),
                                 r.get<bool>(10),
                                 r.get<std::uint64_t>(11)};
  });
  if (!rows) return vrk::base::fail(rows.error());
  page.rows = std::move(*rows);
  return page;
}

// The ranges are answered from one ordered read covering all of them, so many small
// ranges cost one sort instead of one per range.
Result<std::vector<std::uint64_t>> grid_ids(CatalogCache& cache, const GridQuery& query,
                                            const vrk::records::RowRanges& ranges) {
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
  for (const auto& [from, to] : ranges) {
    if (to <= from) continue;
    low = std::min(low, from);
    high = std::max(high, to);
  }
  std::vector<std::uint64_t> out;
  if (high == 0) return out;
  const GridWhere w = grid_where(query);
  SqlParams params = grid_params(w);
  params.emplace_back(":limit", clamp_i64(high - low));
  params.emplace_back(":offset", clamp_i64(low));
  auto st = cache.db().prepare("SELECT id FROM products " + w.where + " " + w.order + " LIMIT :limit OFFSET :offset");
  if (!st) return vrk::base::fail(st.error());
  if (auto s = bind_params(*st, params); !s) return vrk::base::fail(s.error());
  auto window = read_ids(*st);
  if (!window) return vrk::base::fail(window.error());
  const std::uint64_t have = window->size();
  for (const auto& [from, to] : ranges) {
    if (to <= from) continue;
    const std::uint64_t begin = std::min(from - low, have), end = std::min(to - low, have);
    out.insert(out.end(), window->begin() + static_cast<std::ptrdiff_t>(begin),
               window->begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

Result<vrk::records::CatalogPositions> selection_positions(CatalogCache& cache, const GridQuery& query,
                                                           const std::vector<std::uint64_t>& ids) {
  Database& db = cache.db();
  const GridWhere w = grid_where(query);
  auto st = prepare_on_selection(db, ids, "WITH ordered AS (SELECT id, ROW_NUMBER() OVER (ORDER BY " + w.sort +
                       ") - 1 AS pos FROM products " + w.where +
                       ")\n             SELECT id, pos FROM ordered WHERE id IN (SELECT id FROM temp.sel) ORDER BY pos");
  if (!st) return vrk::base::fail(st.error());
  if (auto s = bind_params(*st, grid_params(w)); !s) return vrk::base::fail(s.error());
  auto rows = st->rows([](Row& r) { return std::pair{r.get<std::uint64_t>(0), r.get<std::uint64_t>(1)}; });
  if (!rows) return vrk::base::fail(rows.error());
  vrk::records::CatalogPositions out;
  std::unordered_set<std::uint64_t> shown;
  shown.reserve(rows->size());
  out.positions.reserve(rows->size());
  for (const auto& [id, pos] : *rows) {
    shown.insert(id);
    out.positions.push_back(pos);
  }
  for (const auto id : ids)
    if (!shown.contains(id)) out.hidden.push_back(id);
  return out;
}

Result<std::vector<std::uint64_t>> all_product_ids(CatalogCache& cache) {
  auto st = cache.db().prepare("SELECT id FROM products ORDER BY id");
  if (!st) return vrk::base::fail(st.error());
  return read_ids(*st);
}

}  // namespace vrk::store
