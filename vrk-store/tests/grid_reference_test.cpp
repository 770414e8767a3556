// The grid queries against the statements they replaced (a MATCH subquery in every
// statement, positions by a window function over the selection table): same rows, same
// totals, for a search that matches every product, more than half, less than half, none.
#include <gtest/gtest.h>

#include <unordered_set>

#include "../src/grid_memo.hpp"
#include "catalog_fixture.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::store::testing {
namespace {

using vrk::records::CatalogPositions;
using vrk::records::GridPage;
using vrk::records::GridQuery;
using vrk::records::ProductRow;

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r) << error_text(r);
  if (!r) throw std::runtime_error("query");
  return std::move(*r);
}

// ---- the former statements ----

GridPage reference_page(Database& db, const GridQuery& q) {
  const GridWhere w = grid_where(q);
  SqlParams params = grid_params(w);
  GridPage page;
  auto count = db.prepare("SELECT COUNT(*) FROM products " + w.where);
  EXPECT_TRUE(bind_params(*count, params));
  page.total = ok(count->first([](Row& r) { return r.get<std::uint64_t>(0); })).value_or(0);
  params.emplace_back(":limit", static_cast<std::int64_t>(std::min<std::uint64_t>(q.limit, 1000)));
  params.emplace_back(":offset", static_cast<std::int64_t>(q.offset));
  auto st = db.prepare(
      "SELECT id, reference, name, category, price, price_ttc, wholesale_price, margin, quantity, ean13, "
      "active, "
      "image_id\n             FROM products " +
      w.where + " " + w.order + " LIMIT :limit OFFSET :offset");
  EXPECT_TRUE(bind_params(*st, params));
  page.rows = ok(st->rows([](Row& r) {
    return vrk::records::GridRow{r.get<std::uint64_t>(0), r.get<std::string>(1),
                                 r.get<std::string>(2),   r.get<std::string>(3),
                                 r.get<std::string>(4),   r.get<std::string>(5),
                                 r.get<std::string>(6),   r.get<std::optional<std::string>>(7),
                                 r.get<std::int64_t>(8),  r.get<std::string>(9),
                                 r.get<bool>(10),         r.get<std::uint64_t>(11)};
  }));
  return page;
}

std::vector<std::uint64_t> reference_ids(Database& db, const GridQuery& q,
                                         const vrk::records::RowRanges& ranges) {
  const GridWhere w = grid_where(q);
  auto st = db.prepare("SELECT id FROM products " + w.where + " " + w.order + " LIMIT :limit OFFSET :offset");
  std::vector<std::uint64_t> out;
  for (const auto& [from, to] : ranges) {
    SqlParams params = grid_params(w);
    params.emplace_back(":limit", static_cast<std::int64_t>(to < from ? 0 : to - from));
    params.emplace_back(":offset", static_cast<std::int64_t>(from));
    st->reset();
    EXPECT_TRUE(bind_params(*st, params));
    for (const auto id : ok(st->rows([](Row& r) { return r.get<std::uint64_t>(0); }))) out.push_back(id);
  }
  return out;
}

CatalogPositions reference_positions(Database& db, const GridQuery& q,
                                     const std::vector<std::uint64_t>& ids) {
  const GridWhere w = grid_where(q);
  auto st =
      prepare_on_selection(db, ids,
                           "WITH ordered AS (SELECT id, ROW_NUMBER() OVER (ORDER BY " + w.sort +
                               ") - 1 AS pos FROM products " + w.where +
                               ")\n             SELECT id, pos FROM ordered WHERE id IN (SELECT id FROM "
                               "temp.sel) ORDER BY pos");
  EXPECT_TRUE(st) << error_text(st);
  EXPECT_TRUE(bind_params(*st, grid_params(w)));
  CatalogPositions out;
  std::unordered_set<std::uint64_t> shown;
  for (const auto& [id, pos] : ok(st->rows([](Row& r) {
         return std::pair{r.get<std::uint64_t>(0), r.get<std::uint64_t>(1)};
       }))) {
    shown.insert(id);
    out.positions.push_back(pos);
  }
  for (const auto id : ids)
    if (!shown.contains(id)) out.hidden.push_back(id);
  return out;
}

// ---- the fixture ----

// 300 products: every name holds "coloris", two in three "rouge", one in five "vert";
// some without a margin (price 0), some inactive, a few with % and _ in their names.
std::vector<ProductRow> catalog() {
  std::vector<ProductRow> out;
  for (std::uint64_t id = 1; id <= 300; ++id) {
    auto p = product(id, std::string(id % 3 ? "Bol rouge" : "Tasse") + (id % 5 == 0 ? " vert" : "") +
                             (id % 11 == 0 ? " 50%" : "") + (id % 13 == 0 ? " a_b" : "") + " coloris " +
                             std::to_string(id * 7 % 23));
    p.price = id % 17 == 0 ? dec("0") : *vrk::base::Decimal::from_parts(1000 + id * 37 % 900, 2, false);
    p.quantity = static_cast<std::int64_t>(id % 9) - 3;
    p.category_ids = {p.category_id, 2 + id % 3};
    out.push_back(std::move(p));
  }
  return out;
}

class GridReference : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    cache_.emplace(open_live());
    ASSERT_TRUE(upsert_products_tx(*cache_, catalog()));
  }
  CatalogCache& cache() { return *cache_; }

  // Every function against its reference, for several sorts, windows and selections.
  void same_answers(GridQuery q, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<std::uint64_t> selected = {5, 1, 300, 17, 5, 999, 150, 22, 0, 42};
    std::vector<std::uint64_t> everything;
    for (std::uint64_t id = 300; id >= 1; --id) everything.push_back(id);
    for (const char* sort : {"id", "name", "price", "margin", "quantity"})
      for (const bool desc : {false, true}) {
        q.sort = sort;
        q.desc = desc;
        for (const std::uint64_t offset : {0, 7, 250}) {
          q.offset = offset;
          q.limit = 40;
          const GridPage page = ok(grid_page(cache(), q)), want = reference_page(cache().db(), q);
          EXPECT_EQ(page.total, want.total) << sort << desc << offset;
          EXPECT_EQ(page.rows, want.rows) << sort << desc << offset;
        }
        const vrk::records::RowRanges ranges = {{3, 9}, {0, 2}, {290, 400}, {8, 5}};
        EXPECT_EQ(ok(grid_ids(cache(), q, ranges)), reference_ids(cache().db(), q, ranges)) << sort << desc;
        const CatalogPositions pos = ok(selection_positions(cache(), q, selected));
        const CatalogPositions want = reference_positions(cache().db(), q, selected);
        EXPECT_EQ(pos.positions, want.positions) << sort << desc;
        EXPECT_EQ(pos.hidden, want.hidden) << sort << desc;
        const CatalogPositions all = ok(selection_positions(cache(), q, everything));
        const CatalogPositions all_want = reference_positions(cache().db(), q, everything);
        EXPECT_EQ(all.positions, all_want.positions) << sort << desc;
        EXPECT_EQ(all.hidden, all_want.hidden) << sort << desc;
      }
  }
  std::optional<CatalogCache> cache_;
};

TEST_F(GridReference, EverySearchBranchGivesTheFormerAnswers) {
  struct Case {
    std::string search;
    std::string what;
  };
  const Case cases[] = {
      {"", "no search"},
      {"coloris", "matches every product"},
      {"COLORIS", "matches every product, in capitals"},
      {"col c", "two prefixes matching every product"},
      {"coloris Coloris col", "one word twice and a prefix of it, matching every product"},
      {"coloris zzz", "one word matching every product, one none"},
      {"coloris vert", "one word matching every product, one less than half"},
      {"coloris ro", "one word matching every product, one more than half"},
      {"rouge", "matches more than half"},
      {"coloris rouge", "two words, more than half"},
      {"vert", "matches less than half"},
      {"zzz", "matches nothing"},
  };
  for (const auto& c : cases) {
    GridQuery q;
    q.search = c.search;
    same_answers(q, c.what);
    // with two conditions joined by OR, as the grid's advanced filter sends them
    q.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
    q.any = true;
    same_answers(q, c.what + ", two conditions");
    // with the active, quick and category filters
    GridQuery f;
    f.search = c.search;
    f.active = true;
    f.quick = "stockZero";
    f.category = 3;
    same_answers(f, c.what + ", filters");
  }
}

// A write between two calls is seen at once: the search's hits, the temporary tables
// and the totals are all keyed by the cache's data version.
TEST_F(GridReference, WritesAreSeenByTheNextCall) {
  GridQuery q;
  q.search = "rouge";
  q.limit = 1000;
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 200u);
  auto p = product(1, "Bol bleu");
  ASSERT_TRUE(upsert_products_tx(cache(), std::vector{p}));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 199u);
  ASSERT_TRUE(delete_products_tx(cache(), std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 198u);

  // every product matching, then one that does not
  q.search = "coloris";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 298u);
  ASSERT_TRUE(upsert_products_tx(cache(), std::vector{product(1000, "Sans le mot")}));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 298u);
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));

  // a write by another connection (another copy of the program)
  {
    auto other = open_catalog_connection(live());
    ASSERT_TRUE(other) << error_text(other);
    ASSERT_TRUE(other->exec("UPDATE products SET name = 'Autre' WHERE id = 3"));
  }
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 297u);
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
  EXPECT_EQ(ok(selection_positions(cache(), q, {3, 4})).hidden, (std::vector<std::uint64_t>{3}));

  // a raw write on the handle's own connection
  ASSERT_TRUE(cache().db().exec("UPDATE products SET name = 'Bol coloris' WHERE id = 3"));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 298u);
}

// Which words every product holds is kept between searches, and asked again after a write.
TEST_F(GridReference, AWordHeldByEveryProductIsAskedAgainAfterAWrite) {
  GridQuery q;
  q.search = "coloris";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 300u);
  q.search = "Coloris col";  // a new search of known words
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 300u);
  ASSERT_TRUE(upsert_products_tx(cache(), std::vector{product(301, "Sans le mot")}));
  q.search = "COLORIS";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 300u);
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
  ASSERT_TRUE(cache().db().exec("UPDATE products SET name = 'Pot coloris' WHERE id = 301"));
  q.search = "coloris coloris";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 301u);
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
}

// After the swap of a full copy the new file's rows are searched, not the old hits.
TEST_F(GridReference, AFullCopyReplacesTheHits) {
  GridQuery q;
  q.search = "vert";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 60u);
  auto rebuild = begin_full_sync(cache());
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  ASSERT_TRUE(
      write_products_page(*rebuild, std::vector<ProductRow>{product(1, "Pot vert"), product(2, "Pot")}));
  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache(), 5, "1"));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 1u);
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
  // a product written after the swap is found by search
  ASSERT_TRUE(upsert_products_tx(cache(), std::vector{product(3, "Vase vert")}));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 2u);
  EXPECT_EQ(ok(grid_ids(cache(), q, {{0, 5}})), (std::vector<std::uint64_t>{1, 3}));
}

// A filtered total over many products is counted in stretches of ids at once, on side
// connections: each filter gives the single count's total, whatever the ids' spread, and
// the side connections follow another connection's write and the swap of a full copy.
TEST_F(GridReference, TotalsCountedInStretchesAreTheSingleCount) {
  auto& memo = cache().grid_memo();
  memo.split_count_from = 1;
  memo.count_parts = 3;
  auto same_totals = [&](const std::string& what) {
    SCOPED_TRACE(what);
    GridQuery conditions;
    conditions.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
    conditions.any = true;
    GridQuery every = conditions;
    every.search = "coloris";  // every product: no hits clause
    GridQuery part = conditions;
    part.search = "vert";  // read through the hits' table: counted at once
    GridQuery most = conditions;
    most.search = "bol";  // read through the misses: the filters' stretches less the misses
    GridQuery most_all_of = most;
    most_all_of.any = false;
    GridQuery active;
    active.active = true;
    GridQuery quick;
    quick.quick = "stockZero";
    GridQuery category = conditions;
    category.category = 3;
    GridQuery all_of = conditions;
    all_of.any = false;
    for (const GridQuery& q :
         {conditions, every, part, most, most_all_of, active, quick, category, all_of, GridQuery{}})
      EXPECT_EQ(ok(grid_page(cache(), q)).total, reference_page(cache().db(), q).total);
  };
  same_totals("ids 1 to 300, cut at 100 and 200");
  EXPECT_EQ(memo.readers.size(), 2u);  // the side connections did count
  ASSERT_TRUE(delete_products_tx(cache(), std::vector<std::uint64_t>{1, 100, 101, 200, 201, 300}));
  same_totals("no product at the ends of the cuts");
  ASSERT_TRUE(upsert_products_tx(
      cache(),
      std::vector{product(1, "Pot coloris"), product(std::numeric_limits<std::int64_t>::max(), "Pot")}));
  same_totals("the widest span of ids, every product in the first stretch but one");
  {
    auto other = open_catalog_connection(live());
    ASSERT_TRUE(other) << error_text(other);
    ASSERT_TRUE(other->exec("UPDATE products SET quantity = -5 WHERE id > 250"));
  }
  same_totals("after another connection's write");
  memo.count_parts = 2;
  same_totals("in two stretches");

  auto rebuild = begin_full_sync(cache());
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  std::vector<ProductRow> rows;
  for (std::uint64_t id = 1; id <= 40; ++id)
    rows.push_back(product(id * 3, id % 2 ? "Pot vert coloris" : "Pot coloris"));
  ASSERT_TRUE(write_products_page(*rebuild, rows));
  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache(), 5, "1"));
  same_totals("after a full copy");
  GridQuery q;
  q.conditions = {{"quantity", "gte", "-100"}};
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 40u);
}

// A word that begins more terms than are asked whether every product holds them is read
// through its hits, which give the same answers, whether it matches every product or not.
TEST_F(GridReference, WordsBeginningManyTermsGiveTheFormerAnswers) {
  auto& memo = cache().grid_memo();
  std::vector<ProductRow> renamed;
  for (std::uint64_t id = 1; id <= 300; id += 7)
    renamed.push_back(product(id, "Cabas coloris c" + std::to_string(id)));
  ASSERT_TRUE(upsert_products_tx(cache(), renamed));
  for (const std::size_t terms : {std::size_t{1}, std::size_t{2}, std::size_t{4096}})
    for (const char* search : {"c", "co", "ca", "c coloris"}) {
      memo.words.clear();
      memo.hits.clear();
      memo.terms_asked = terms;
      GridQuery q;
      q.search = search;
      q.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
      q.any = true;
      same_answers(q, std::string(search) + " asking " + std::to_string(terms) + " terms");
    }
}

// The words of a search not known yet are asked at once on side connections, as many as
// there are connections, the others one by one: the same answers as asking each in turn.
TEST_F(GridReference, WordsAskedAtOnceGiveTheFormerAnswers) {
  auto& memo = cache().grid_memo();
  memo.split_count_from = 1;
  memo.count_parts = 3;
  const char* const searches[] = {"coloris col",       "zzz coloris",   "coloris vert",
                                  "rouge coloris col", "c co col colo", "coloris coloris zzz",
                                  "vert rouge zzz"};
  for (const char* search : searches) {
    SCOPED_TRACE(search);
    memo.words.clear();  // every word new
    GridQuery q;
    q.search = search;
    q.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
    q.any = true;
    same_answers(q, search);
  }
  // Asked one by one, "zzz" would have ended the asking: at once, both are known.
  memo.words.clear();
  GridQuery q;
  q.search = "zzz coloris";
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 0u);
  EXPECT_EQ(memo.words.size(), 2u);
  // another connection's write is seen by the words asked next
  {
    auto other = open_catalog_connection(live());
    ASSERT_TRUE(other) << error_text(other);
    ASSERT_TRUE(other->exec("UPDATE products SET name = 'Autre' WHERE id = 3"));
  }
  q.search = "coloris col";
  EXPECT_EQ(ok(grid_page(cache(), q)), reference_page(cache().db(), q));
  EXPECT_EQ(ok(grid_page(cache(), q)).total, 299u);
}

// A search of plain words found in more than half of a sample is evaluated inside the
// scans, its total counted in stretches on side connections: the same answers.
TEST_F(GridReference, SearchesEvaluatedInTheScanGiveTheFormerAnswers) {
  auto& memo = cache().grid_memo();
  memo.scan_search_from = 1;
  memo.sample_rows = 16;
  for (const std::uint64_t split : {std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
    memo.split_count_from = split;
    memo.count_parts = 3;
    for (const char* search : {"rouge", "coloris ro", "bol r", "co zzz", "vert", "coloris"}) {
      memo.hits.clear();
      GridQuery q;
      q.search = search;
      q.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
      q.any = true;
      same_answers(q, std::string(search) + (split == 1 ? ", split" : ""));
    }
  }
  memo.hits.clear();
  GridQuery q;
  q.search = "rouge";
  ASSERT_EQ(ok(grid_page(cache(), q)).total, 200u);
  EXPECT_TRUE(memo.hits.front().scan);
}

}  // namespace
}  // namespace vrk::store::testing
