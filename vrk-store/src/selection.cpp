// Selections, statistics and lookups on the catalog cache.
#include "vrk/store/selection.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_set>

#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/import_lookups.hpp"

namespace vrk::store {
namespace {

using vrk::base::Decimal;
using vrk::base::fail;

std::unordered_set<std::uint64_t> id_set(std::span<const std::uint64_t> ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

// The decimal reader takes "1.5E1" too.
Decimal decimal_or_zero(std::string_view text) {
  // Text that does not parse becomes the same default value selection_totals starts its sum from,
  // so one malformed price does not stop a read, and callers cannot tell it from a real zero.
  return Decimal::parse(text).value_or(Decimal{});
}

// Replaces the content of a temporary id table. The table name is spliced into the SQL as it
// stands, so it must be a plain identifier chosen by the code. With no ids the table is still
// created and left empty.
Status fill_id_table(Database& db, std::string_view table, std::span<const std::uint64_t> ids) {
  constexpr std::size_t per_statement = 500;
  const std::string name(table);
  VRK_TRY(tx, db.begin());
  // The table outlives the call on its connection, hence the DELETE; the temp. prefix keeps a main
  // table of the same name out of reach.
  VRK_CHECK(db.exec("CREATE TEMP TABLE IF NOT EXISTS " + name +
                    " (id INTEGER PRIMARY KEY); DELETE FROM temp." + name + ";"));
  // The cost is per statement: one insert carries up to 500 ids.
  auto insert_of = [&](std::size_t n) {
    // OR IGNORE lets the same id come twice in the input; a plain INSERT would fail on the primary
    // key.
    std::string sql = "INSERT OR IGNORE INTO temp." + name + " (id) VALUES ";
    // For n = 3 this gives (?1), (?2), (?3).
    for (std::size_t i = 1; i <= n; ++i) sql += (i > 1 ? ", (?" : "(?") + std::to_string(i) + ")";
    return db.prepare(sql);
  };
  // Prepared at the first full batch and reused for the later ones; only a shorter tail needs its
  // own statement. 1200 ids make batches of 500, 500 and 200 from two prepared statements.
  std::optional<Statement> full;
  for (std::size_t at = 0; at < ids.size(); at += per_statement) {
    const std::size_t n = std::min(per_statement, ids.size() - at);
    std::optional<Statement> part;
    if (n == per_statement && !full) {
      VRK_TRY(st, insert_of(n));
      full.emplace(std::move(st));
    } else if (n < per_statement) {
      VRK_TRY(st, insert_of(n));
      part.emplace(std::move(st));
    }
    Statement& insert = part ? *part : *full;
    // SQLite refuses to bind on a statement that has been stepped and not reset, which is the
    // state of the reused one from its second batch on.
    insert.reset();
    for (std::size_t i = 0; i < n; ++i)
      VRK_CHECK(insert.bind_at(static_cast<int>(i + 1), static_cast<std::int64_t>(ids[at + i])));
    VRK_CHECK(insert.run());
  }
  return tx.commit();
}

// The queries below name this table as temp.sel, so the name here and in their SQL must change
// together.
Status set_selection(Database& db, std::span<const std::uint64_t> ids) {
  return fill_id_table(db, "sel", ids);
}

// The table is filled before the statement is prepared, since SQLite resolves temp.sel while
// preparing. The rows are read from it only when the statement is stepped: another selection set
// on this connection before then changes what it returns.
Result<Statement> prepare_on_selection(Database& db, std::span<const std::uint64_t> ids,
                                       std::string_view sql) {
  VRK_CHECK(set_selection(db, ids));
  return db.prepare(sql);
}

namespace {

// Columns 0 to 10 of the product reads: id, reference, name, price, wholesale price, tax rate,
// quantity, active, default category, EAN-13, weight.
SelectedProduct product_of(Row& r) {
  // Prices, tax rate and weight are read as text, and the first three parsed as decimals, so they
  // do not pass through a double. The last field, the category ids, is left for read_products to
  // fill.
  return SelectedProduct{r.get<std::int64_t>(0),
                         r.get<std::string>(1),
                         r.get<std::string>(2),
                         decimal_or_zero(r.get<std::string>(3)),
                         decimal_or_zero(r.get<std::string>(4)),
                         decimal_or_zero(r.get<std::string>(5)),
                         r.get<std::int64_t>(6),
                         r.get<bool>(7),
                         r.get<std::int64_t>(8),
                         r.get<std::string>(9),
                         r.get<std::string>(10),
                         {}};
}

constexpr std::string_view product_columns =
    "SELECT id, reference, name, price, wholesale_price, tax_rate, quantity, active, category_id, ean13,\n"
    "       weight FROM products";
// The column order matters: read_products takes the first as the product and the second as the
// category. Callers append their own clauses, starting with a space.
constexpr std::string_view membership_columns = "SELECT product_id, category_id FROM product_categories";

// `products` (ascending ids) with the memberships `links` gives (ascending product and category
// ids) merged in as both are read: one pass over each instead of a subquery per product. The
// products go to `take` in stretches of at most `stretch`; a row that fails to read ends the
// loop before its stretch is handed on. Without `links`, the products come without their
// categories.
Status read_products(Statement& products, Statement* links, std::size_t stretch, std::size_t expected,
                     const std::function<void(std::vector<SelectedProduct>)>& take,
                     std::span<const std::uint64_t> only = {}) {
  using Link = std::pair<std::int64_t, std::int64_t>;
  const auto link_of = [](Row& r) { return Link{r.get<std::int64_t>(0), r.get<std::int64_t>(1)}; };
  // Three states: an error, a link waiting to be matched, or an empty optional once the
  // memberships run out. Without `links` it stays empty, so the merge loop below never runs.
  Result<std::optional<Link>> link = std::optional<Link>{};
  if (links) link = links->next(link_of);
  if (!link) return fail(link.error());
  std::optional<AppError> failed;
  std::vector<SelectedProduct> part;
  // Callers that want everything in one piece pass the largest size_t as `stretch`; the expected
  // count keeps the reservation within reason.
  part.reserve(std::min(stretch, expected));
  std::size_t next_only = 0;
  VRK_CHECK(products.rows([&](Row& r) {
    // Both sides ascend, so next_only never has to go back. With 3, 5, 9 selected, row 4 moves it
    // on to 5 and is passed over, then row 5 matches. An empty `only` means no filter.
    if (!only.empty()) {
      // A range read: the rows between the selected ids are passed over.
      const auto id = static_cast<std::uint64_t>(r.get<std::int64_t>(0));
      while (next_only < only.size() && only[next_only] < id) ++next_only;
      if (next_only == only.size() || only[next_only] != id) return char{};
    }
    // A full stretch is handed on when the next product arrives, and the last one after the loop,
    // so `take` never gets an empty vector. Five products with a stretch of 2 come as 2, 2 and 1.
    if (part.size() == stretch) {
      take(std::move(part));
      part = {};
      part.reserve(std::min(stretch, expected));
    }
    SelectedProduct product = product_of(r);
    // At product 7, links (5,2), (7,3), (7,9), (8,1) go as follows: the first is dropped, 3 and 9
    // are added, and (8,1) waits for a later product. `failed` is tested first because `link`
    // holds no value to look into after an error.
    while (!failed && *link && (*link)->first <= product.id) {
      // A negative category id is left out; the cast to unsigned would turn it into a huge one.
      if ((*link)->first == product.id && (*link)->second >= 0)
        product.category_ids.push_back(static_cast<std::uint64_t>((*link)->second));
      link = links->next(link_of);
      if (!link) failed = link.error();
    }
    part.push_back(std::move(product));
    return char{};
  }));
  // The row callback has no way to return an error, so one from the memberships is kept until the
  // products are read. `take` may have had stretches by then.
  if (failed) return fail(*failed);
  if (!part.empty()) take(std::move(part));
  return {};
}

// `ids` ascending, each once: the span itself when it already is, else a sorted copy in `room`.
std::span<const std::uint64_t> ascending_once(std::span<const std::uint64_t> ids,
                                              std::vector<std::uint64_t>& room) {
  // Looks for a neighbour pair that does not strictly increase: 3, 5, 5 has one and is copied down
  // to 3, 5. The result may point into `room`, which must then outlive it.
  if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end()) return ids;
  room.assign(ids.begin(), ids.end());
  std::sort(room.begin(), room.end());
  // unique only drops equal neighbours, so it relies on the sort before it.
  room.erase(std::unique(room.begin(), room.end()), room.end());
  return room;
}

}  // namespace

// Products come in ascending id order whatever the order of `ids`, each once, and ids without a
// product are left out. The range route does not touch temp.sel, so nothing may count on that
// table holding `ids` afterwards. A stretch of 0 is read as 1.
Status selected_products_each(CatalogCache& cache, std::span<const std::uint64_t> ids, std::size_t stretch,
                              const std::function<void(std::vector<SelectedProduct>)>& take,
                              bool categories) {
  // Ids that fill at least half of their range are read by one range of the table, the rows
  // between them passed over, rather than through a temporary table of every id.
  const auto dense = [](std::uint64_t low, std::uint64_t high, std::size_t count) {
    // An id above the signed range could not be bound as a range end without turning negative. Ten
    // ids from 10 to 28 are dense (18 < 20); from 10 to 30 they are not.
    return high <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           high - low < 2 * count;
  };
  if (!categories && !ids.empty()) {
    // Repeats only make the range look denser: ids too spread out as they come are not sorted.
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    // Declared outside the test because `once` may point into it until the read is over.
    std::vector<std::uint64_t> room;
    const auto once =
        dense(*low, *high, ids.size()) ? ascending_once(ids, room) : std::span<const std::uint64_t>();
    // Measured again without the repeats: 1, 1, 1, 5 passes the first test (4 < 8), but 1, 5 does
    // not (4 < 4) and goes through the temporary table.
    if (!once.empty() && dense(once.front(), once.back(), once.size())) {
      VRK_TRY(products,
              cache.db().prepare(std::string(product_columns) + " WHERE id BETWEEN ?1 AND ?2 ORDER BY id"));
      VRK_CHECK(
          products.bind(static_cast<std::int64_t>(once.front()), static_cast<std::int64_t>(once.back())));
      return read_products(products, nullptr, std::max<std::size_t>(stretch, 1), once.size(), take, once);
    }
  }
  // The order by id is what lets read_products merge the memberships in one pass.
  VRK_TRY(products, prepare_on_selection(
                        cache.db(), ids,
                        std::string(product_columns) + " WHERE id IN (SELECT id FROM temp.sel) ORDER BY id"));
  if (!categories)
    return read_products(products, nullptr, std::max<std::size_t>(stretch, 1), ids.size(), take);
  // Reads the temp.sel just filled for the products, so both statements cover the same ids.
  // Ordering by category as well gives each product its category ids in ascending order.
  VRK_TRY(links, cache.db().prepare(
                     std::string(membership_columns) +
                     " WHERE product_id IN (SELECT id FROM temp.sel) ORDER BY product_id, category_id"));
  return read_products(products, &links, std::max<std::size_t>(stretch, 1), ids.size(), take);
}

namespace {
Result<std::vector<SelectedProduct>> gathered(
    const std::function<Status(const std::function<void(std::vector<SelectedProduct>)>&)>& read) {
  std::vector<SelectedProduct> out;
  VRK_CHECK(read([&](std::vector<SelectedProduct> part) {
    // The first part is moved in whole, so a read that delivers a single stretch costs no second
    // vector.
    if (out.empty())
      out = std::move(part);
    else
      std::move(part.begin(), part.end(), std::back_inserter(out));
  }));
  return out;
}
}  // namespace

Result<std::vector<SelectedProduct>> selected_products(CatalogCache& cache,
                                                       std::span<const std::uint64_t> ids) {
  return gathered([&](const auto& take) {
    return selected_products_each(cache, ids, std::numeric_limits<std::size_t>::max(), take);
  });
}

Result<std::vector<SelectedProduct>> all_selected_products(CatalogCache& cache) {
  return gathered([&](const auto& take) -> Status {
    VRK_TRY(products, cache.db().prepare(std::string(product_columns) + " ORDER BY id"));
    VRK_TRY(links, cache.db().prepare(std::string(membership_columns) + " ORDER BY product_id, category_id"));
    // The count only sizes the reservation in read_products; it does not limit the rows read.
    VRK_TRY(count, cache.db().prepare("SELECT COUNT(*) FROM products"));
    VRK_TRY(n, count.first([](Row& r) { return r.get<std::int64_t>(0); }));
    return read_products(products, &links, std::numeric_limits<std::size_t>::max(),
                         static_cast<std::size_t>(n.value_or(0)), take);
  });
}

// Counts each selected product once, however often its id is given, and ignores ids without a
// product.
Result<vrk::records::SelectionStats> selection_totals(CatalogCache& cache,
                                                      std::span<const std::uint64_t> ids) {
  Database& db = cache.db();
  VRK_TRY(st, prepare_on_selection(
                  db, ids, "SELECT price, quantity FROM products WHERE id IN (SELECT id FROM temp.sel)"));
  Decimal sum;
  vrk::records::SelectionStats stats;
  std::optional<AppError> overflow;
  VRK_CHECK(st.rows([&](Row& r) {
    ++stats.count;
    // When an addition fails the sum stays as it was and the first error is kept; it is returned
    // once the rows are read, in place of any totals.
    if (auto next = sum.add(decimal_or_zero(r.get<std::string>(0))))
      sum = *next;
    else if (!overflow)
      overflow = db.error("somme des prix hors limites");
    // Negative quantities lower this sum, whereas stock_summary counts them as 0.
    stats.sum_stock += r.get<std::int64_t>(1);
    return 0;
  }));
  if (overflow) return fail(*overflow);
  // An empty selection would divide by zero, so its average keeps the default value.
  if (stats.count > 0) {
    auto avg = sum.div(Decimal::from_uint(stats.count));
    if (!avg) return fail(db.error(avg.error().text()));
    stats.avg_price = avg->round_dp(2).to_string();
  }
  // Rounding comes last, on the exact sum: two prices of 0.004 add up to 0.008 and give 0.01,
  // where rounding each first would give 0.
  stats.sum_price = sum.round_dp(2).to_string();
  return stats;
}

// Each category comes with two counts, its selected products and then all its products. Both cover
// direct memberships only, not those of subcategories. Being subqueries rather than a join, they
// keep categories without products, with 0.
Result<std::vector<vrk::records::CategoryNode>> category_tree_counts(CatalogCache& cache,
                                                                     std::span<const std::uint64_t> ids) {
  VRK_TRY(
      st,
      prepare_on_selection(
          cache.db(), ids,
          "SELECT c.id, c.parent_id, c.name, c.depth, c.position, c.active, c.is_root,\n"
          "                        (SELECT COUNT(*) FROM product_categories pc\n"
          "                           WHERE pc.category_id = c.id AND pc.product_id IN (SELECT id FROM "
          "temp.sel)),\n"
          "                        (SELECT COUNT(*) FROM product_categories pc WHERE pc.category_id = c.id)\n"
          "                 FROM categories c ORDER BY c.depth, c.position, c.id"));
  return st.rows([](Row& r) {
    return vrk::records::CategoryNode{
        r.get<std::uint64_t>(0), r.get<std::uint64_t>(1), r.get<std::string>(2),
        r.get<std::uint32_t>(3), r.get<std::uint32_t>(4), r.get<bool>(5),
        r.get<bool>(6),          r.get<std::uint64_t>(7), r.get<std::uint64_t>(8)};
  });
}

// Same order and fields as category_tree_counts, but both counts are fixed at 0 and the selection
// table is left alone.
Result<std::vector<vrk::records::CategoryNode>> category_tree(CatalogCache& cache) {
  VRK_TRY(st,
          cache.db().prepare("SELECT id, parent_id, name, depth, position, active, is_root FROM categories"
                             " ORDER BY depth, position, id"));
  return st.rows([](Row& r) {
    return vrk::records::CategoryNode{r.get<std::uint64_t>(0),
                                      r.get<std::uint64_t>(1),
                                      r.get<std::string>(2),
                                      r.get<std::uint32_t>(3),
                                      r.get<std::uint32_t>(4),
                                      r.get<bool>(5),
                                      r.get<bool>(6),
                                      0,
                                      0};
  });
}

Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> default_categories(CatalogCache& cache) {
  VRK_TRY(st, cache.db().prepare("SELECT id, category_id FROM products"));
  return st.rows([](Row& r) { return std::pair{r.get<std::uint64_t>(0), r.get<std::uint64_t>(1)}; });
}

// Matches the default category stored on the product; a product linked to this category only
// through product_categories is not returned.
Result<std::vector<std::uint64_t>> products_in_category(CatalogCache& cache, std::uint64_t category_id) {
  VRK_TRY(st, cache.db().prepare("SELECT id FROM products WHERE category_id = ?1"));
  VRK_CHECK(st.bind(static_cast<std::int64_t>(category_id)));
  return st.rows([](Row& r) { return r.get<std::uint64_t>(0); });
}

Result<std::vector<EanMatch>> find_by_ean13(CatalogCache& cache, std::string_view ean13,
                                            std::span<const std::uint64_t> leave_out) {
  VRK_TRY(st, cache.db().prepare("SELECT id, reference FROM products WHERE ean13 = ?1"));
  VRK_CHECK(st.bind(ean13));
  VRK_TRY(rows, st.rows([](Row& r) { return EanMatch{r.get<std::int64_t>(0), r.get<std::string>(1)}; }));
  const auto skip = id_set(leave_out);
  // Filtered after the read, so the query keeps its single parameter however long `leave_out` is.
  std::erase_if(rows, [&](const EanMatch& m) { return skip.contains(static_cast<std::uint64_t>(m.id)); });
  return rows;
}

Result<std::map<std::string, std::vector<EanMatch>, std::less<>>> find_by_ean13_many(
    CatalogCache& cache, std::span<const std::string> codes, std::span<const std::uint64_t> leave_out) {
  std::map<std::string, std::vector<EanMatch>, std::less<>> out;
  if (codes.empty()) return out;
  // The codes travel as one bound JSON array.
  const std::string list =
      vrk::base::write_json_value(vrk::base::Json(std::vector<std::string>(codes.begin(), codes.end())));
  // IN only tests membership, so a code given twice does not return its products twice.
  VRK_TRY(st,
          cache.db().prepare(
              "SELECT id, reference, ean13 FROM products WHERE ean13 IN (SELECT value FROM json_each(?1))"));
  VRK_CHECK(st.bind(list));
  const auto skip = id_set(leave_out);
  VRK_TRY(rows, st.rows([](Row& r) {
    return std::pair{r.get<std::string>(2), EanMatch{r.get<std::int64_t>(0), r.get<std::string>(1)}};
  }));
  // The map entry is created only when a match is kept: a code without a product, or whose
  // products are all left out, has no key in the result.
  for (auto& [code, match] : rows)
    if (!skip.contains(static_cast<std::uint64_t>(match.id))) out[code].push_back(std::move(match));
  return out;
}

namespace {
// Expects a label before it as column 0. MAX with two arguments is SQLite's scalar form, so
// quantities 5 and -2 count as 5 and 0 in stock and value. The conditions are 0 or 1, which makes
// their SUM a count.
const std::string stock_columns =
    "COUNT(*), SUM(active), IFNULL(SUM(MAX(quantity, 0)), 0),\n"
    "                   ROUND(IFNULL(SUM(MAX(quantity, 0) * CAST(wholesale_price AS REAL)), 0), 2),\n"
    "                   ROUND(IFNULL(SUM(MAX(quantity, 0) * CAST(price AS REAL)), 0), 2),\n"
    "                   SUM(active AND quantity <= 0), SUM(active AND quantity < 0), SUM(active AND "
    "CAST(wholesale_price AS REAL) = 0)";

// Over no rows SUM gives NULL, so the sums without IFNULL are read as optionals and become 0.
vrk::records::StockRow stock_row(Row& r) {
  return {r.get<std::string>(0),
          r.get<std::uint64_t>(1),
          r.get<std::optional<std::uint64_t>>(2).value_or(0),
          r.get<std::int64_t>(3),
          r.get<double>(4),
          r.get<double>(5),
          r.get<std::optional<std::uint64_t>>(6).value_or(0),
          r.get<std::optional<std::uint64_t>>(7).value_or(0),
          r.get<std::optional<std::uint64_t>>(8).value_or(0)};
}
}  // namespace

Result<vrk::records::StockReport> stock_summary(CatalogCache& cache) {
  Database& db = cache.db();
  vrk::records::StockReport report;
  {
    // Without GROUP BY the aggregates return one row even when the table is empty, so the total
    // then holds zeros.
    VRK_TRY(st, db.cached("SELECT 'Total', " + stock_columns + " FROM products"));
    VRK_TRY(total, st.first(stock_row));
    if (total) report.total = std::move(*total);
  }
  // ORDER BY 5 is the fifth selected column counting from 1, the stock's value at wholesale price
  // (index 4 in stock_row). Adding or moving a column before it changes the sort.
  VRK_TRY(st, db.cached("SELECT category, " + stock_columns +
                        " FROM products GROUP BY category ORDER BY 5 DESC"));
  VRK_TRY(rows, st.rows(stock_row));
  report.by_category = std::move(rows);
  return report;
}

}  // namespace vrk::store
