// Grid and selection queries on a real cache file.
#include <gtest/gtest.h>

#include <limits>

#include "catalog_fixture.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/import_lookups.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::store::testing {
namespace {

using vrk::records::CategoryRow;
using vrk::records::GridQuery;
using vrk::records::ProductRow;

// Larger than SQLite's greatest integer, 2^63 - 1, so as an id, offset or limit it cannot be bound
// unchanged.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Gives each test a live cache holding the same five categories and no products of its own; tests
// add theirs with put. Category 3 contains 5, which separates subtree filters from exact ones, and
// 4 comes before 3 by position though not by id.
class GridQueries : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    cache_.emplace(open_live());
    // Tree: 1 root > 2 > {3 > 5, 4}
    const std::vector<CategoryRow> tree = {{1, 0, "Racine", 0, 0, true, true},
                                           {2, 1, "Accueil", 1, 0, true, false},
                                           {3, 2, "Cuisine", 2, 1, true, false},
                                           {4, 2, "Jardin", 2, 0, false, false},
                                           {5, 3, "Bols", 3, 0, true, false}};
    ASSERT_TRUE(replace_categories_tx(cache(), tree));
  }
  CatalogCache& cache() { return *cache_; }
  void put(std::vector<ProductRow> rows) {
    auto s = upsert_products_tx(cache(), rows);
    ASSERT_TRUE(s) << error_text(s);
  }
  // Builds a product whose first listed category is its default one, or 0 when the list is empty.
  // The label comes from that id, as in "Cat 3", and not from the tree's names.
  static ProductRow item(std::uint64_t id, std::string name, std::string price, std::int64_t quantity,
                         std::vector<std::uint64_t> cats) {
    auto p = product(id, std::move(name));
    p.price = dec(price);
    p.quantity = quantity;
    // Read before cats is moved from below.
    p.category_id = cats.empty() ? 0 : cats.front();
    p.category = "Cat " + std::to_string(p.category_id);
    p.category_ids = std::move(cats);
    return p;
  }
  template <class T>
  static T ok(Result<T> r) {
    EXPECT_TRUE(r) << error_text(r);
    // Throwing ends the test at a failed query, after the error text has been recorded, instead of
    // moving out a value that is not there.
    if (!r) throw std::runtime_error("query");
    return std::move(*r);
  }
  // Keeps the page's order, so comparing the result checks sorting as well as filtering.
  std::vector<std::uint64_t> ids_of(const GridQuery& q) {
    std::vector<std::uint64_t> out;
    for (const auto& row : ok(grid_page(cache(), q)).rows) out.push_back(row.id);
    return out;
  }
  std::optional<CatalogCache> cache_;
};

TEST_F(GridQueries, PageFiltersSortAndCap) {
  put({item(1, "Bol 50% \"rouge\"", "10.000000", 5, {5, 2}), item(2, "Bol_bleu", "5.005000", 0, {4}),
       item(3, "Assiette", "30", -2, {3}), item(4, "bol vert", "7", 9, {})});
  GridQuery q;
  q.limit = 50;
  auto page = ok(grid_page(cache(), q));
  EXPECT_EQ(page.total, 4u);
  ASSERT_EQ(page.rows.size(), 4u);
  EXPECT_EQ(page.rows[0].name, "Bol 50% \"rouge\"");
  EXPECT_EQ(page.rows[0].price, "10.000000");  // the cached text, untouched
  EXPECT_EQ(page.rows[0].price_ttc, "12.000000");
  for (const auto& row : page.rows) EXPECT_EQ(row.no_category, row.id == 4) << row.id;

  q.search = "bol";
  q.sort = "price";
  // Prices are ordered as numbers: 5.005, 7, 10. Compared as text, "10.000000" would come first.
  EXPECT_EQ(ids_of(q), (std::vector<std::uint64_t>{2, 4, 1}));
  q.desc = true;
  EXPECT_EQ(ids_of(q), (std::vector<std::uint64_t>{1, 4, 2}));
  // A NUL in the typed text separates words like a space.
  for (const std::string& typed :
       {std::string("bol\0vert", 8), std::string("\0bol vert\0", 10), std::string(1, '\0')}) {
    q.search = typed;
    auto found = grid_page(cache(), q);
    ASSERT_TRUE(found) << error_text(found);
    // The two longer strings hold the words "bol" and "vert", which only product 4 has together.
    // The lone NUL holds no word, so it filters nothing and all 4 products count.
    EXPECT_EQ(found->total, typed.size() == 1 ? 4u : 1u);
  }
  q.search = "";
  q.sort = "name";
  q.desc = false;
  EXPECT_EQ(ids_of(q), (std::vector<std::uint64_t>{3, 1, 4, 2}));  // case folded, space before "_"

  // literal % and _ in a contains condition
  GridQuery like;
  like.limit = 10;
  like.conditions = {{"name", "contains", "50%"}};
  EXPECT_EQ(ids_of(like), (std::vector<std::uint64_t>{1}));
  // Left unescaped in a LIKE pattern, "_" would stand for one character of whatever kind and match
  // all four names.
  like.conditions = {{"name", "contains", "_"}};
  EXPECT_EQ(ids_of(like), (std::vector<std::uint64_t>{2}));
  // Conditions are joined by AND unless any is set, and startsWith ignores case: products 1, 2 and
  // 4 begin with "bol", but 2 has quantity 0.
  like.conditions = {{"name", "startsWith", "BOL"}, {"quantity", "gt", "0"}};
  EXPECT_EQ(ids_of(like), (std::vector<std::uint64_t>{1, 4}));
  like.any = true;
  // Product 3 passes on its quantity of -2 and product 2 on its price: the typed "5,005", with a
  // decimal comma, equals the stored "5.005000".
  like.conditions = {{"quantity", "lt", "0"}, {"price", "eq", "5,005"}};
  EXPECT_EQ(ids_of(like), (std::vector<std::uint64_t>{2, 3}));

  // the category subtree: 3 holds 5; notIn keeps the product without a link
  GridQuery sub;
  sub.limit = 10;
  sub.conditions = {{"categories", "in", "3"}};
  // Product 1 is linked to 5 and 2 and matches through 5, which lies under 3; product 3 is linked
  // to 3 itself.
  EXPECT_EQ(ids_of(sub), (std::vector<std::uint64_t>{1, 3}));
  sub.conditions = {{"categories", "notIn", "3"}};
  EXPECT_EQ(ids_of(sub), (std::vector<std::uint64_t>{2, 4}));
  sub.conditions.clear();
  sub.category = 3;  // the exact category only
  // Product 1 drops out, since it has no link to 3 itself.
  EXPECT_EQ(ids_of(sub), (std::vector<std::uint64_t>{3}));
  sub.category = u64_max;
  EXPECT_EQ(ids_of(sub), (std::vector<std::uint64_t>{}));

  // window: offset past the end, huge offset and limit never wrap to row 0
  GridQuery win;
  win.offset = 2;
  win.limit = 1;
  EXPECT_EQ(ids_of(win), (std::vector<std::uint64_t>{3}));
  // Cast to a signed integer this is -1, which SQLite takes as no offset and, for a limit, as no
  // bound: the page would silently start again at row 0. The total must still count all 4
  // products.
  win.offset = u64_max;
  win.limit = u64_max;
  page = ok(grid_page(cache(), win));
  EXPECT_EQ(page.total, 4u);
  EXPECT_TRUE(page.rows.empty());
  // The limit is still u64_max and must now give the whole catalogue.
  win.offset = 0;
  EXPECT_EQ(ids_of(win).size(), 4u);
}

TEST_F(GridQueries, PageCapAndIdsRanges) {
  put(products(1, 1200));
  GridQuery q;
  // The page stops at 1000 rows whatever limit is asked, while the total still counts all 1200.
  q.limit = 5000;
  auto page = ok(grid_page(cache(), q));
  EXPECT_EQ(page.total, 1200u);
  EXPECT_EQ(page.rows.size(), 1000u);

  q.sort = "price";
  q.desc = true;
  std::vector<std::uint64_t> order;
  // Two pages, at offsets 0 and 1000, give 1000 and 200 rows. Together they form the full sorted
  // order that the ranges below are checked against.
  for (std::uint64_t off = 0; off < 1200; off += 1000) {
    q.offset = off;
    for (const auto& r : ok(grid_page(cache(), q)).rows) order.push_back(r.id);
  }
  ASSERT_EQ(order.size(), 1200u);
  // ranges keep their order and repeats; a reversed range gives nothing; no cap
  const vrk::records::RowRanges ranges = {{10, 15}, {3, 4}, {12, 13}, {9, 2}, {1190, u64_max}, {5000, 5001}};
  std::vector<std::uint64_t> want;
  for (const auto& [from, to] :
       std::vector<std::pair<std::size_t, std::size_t>>{{10, 15}, {3, 4}, {12, 13}, {1190, 1200}})
    want.insert(want.end(), order.begin() + from, order.begin() + to);
  EXPECT_EQ(ok(grid_ids(cache(), q, ranges)), want);
  // A single range longer than the 1000-row page comes back whole.
  EXPECT_EQ(ok(grid_ids(cache(), q, {{0, 1200}})), order);
  EXPECT_TRUE(ok(grid_ids(cache(), q, {})).empty());
  EXPECT_TRUE(ok(grid_ids(cache(), q, {{u64_max, u64_max}})).empty());

  auto all = ok(all_product_ids(cache()));
  ASSERT_EQ(all.size(), 1200u);
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), 1200u);
}

TEST_F(GridQueries, SelectionPositions) {
  put({item(1, "c", "3", 1, {3}), item(2, "a", "1", 1, {3}), item(3, "b", "2", 1, {4})});
  GridQuery q;
  q.sort = "name";
  auto pos = ok(selection_positions(cache(), q, {1, 3, 9, 1}));
  // By name the order is 2, 3, 1, so product 3 stands at position 1 and product 1 at position 2.
  // Positions come out ascending and once each although 1 is selected twice; id 9 is not in the
  // cache and counts as hidden.
  EXPECT_EQ(pos.positions, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(pos.hidden, (std::vector<std::uint64_t>{9}));
  q.category = 4;
  pos = ok(selection_positions(cache(), q, {1, 2, 1}));
  EXPECT_TRUE(pos.positions.empty());
  // Only product 3 is in category 4. Unlike positions, hidden ids keep the selection's order and
  // its repeats.
  EXPECT_EQ(pos.hidden, (std::vector<std::uint64_t>{1, 2, 1}));
}

TEST_F(GridQueries, SelectionTotalsAndProducts) {
  put({item(1, "a", "10.000000", 4, {5, 2}), item(2, "b", "5.005000", -3, {}), item(3, "c", "10", 1, {3}),
       item(4, "d", "5", 0, {3})});
  // Written directly in SQL, because the row type carries a parsed decimal and could not hold this
  // text.
  ASSERT_TRUE(cache().db().exec("UPDATE products SET price = 'abc' WHERE id = 4"));

  using vrk::records::SelectionStats;
  EXPECT_EQ(ok(selection_totals(cache(), {})), (SelectionStats{0, "0", "0", 0}));
  // The repeated 2 counts once. 10.000000 + 5.005000 = 15.005 is given as "15.00", and the average
  // 7.5025 as "7.50". The final 1 is product 2, whose quantity is -3.
  EXPECT_EQ(ok(selection_totals(cache(), std::vector<std::uint64_t>{1, 2, 2})),
            (SelectionStats{2, "15.00", "7.50", 1}));
  // Id 77 is not cached and is ignored. The unreadable price adds nothing, but its product still
  // counts, so the average is 10 / 2 = 5. Product 4, with quantity 0, is the one out of stock.
  EXPECT_EQ(ok(selection_totals(cache(), std::vector<std::uint64_t>{3, 4, 77})),
            (SelectionStats{2, "10", "5", 1}));
  ASSERT_TRUE(cache().db().exec("UPDATE products SET price = '5' WHERE id = 4"));
  EXPECT_EQ(ok(selection_totals(cache(), std::vector<std::uint64_t>{3, 4})),
            (SelectionStats{2, "15", "7.5", 1}));
  // Prices in exponent form are read by value: 1.5E1 is 15 and, below, 25E-2 is 0.25.
  ASSERT_TRUE(cache().db().exec("UPDATE products SET price = '1.5E1' WHERE id = 4"));
  EXPECT_EQ(ok(selection_totals(cache(), std::vector<std::uint64_t>{4})).sum_price, "15");
  ASSERT_TRUE(cache().db().exec("UPDATE products SET price = '25E-2' WHERE id = 4"));
  EXPECT_EQ(ok(selection_totals(cache(), std::vector<std::uint64_t>{4})).sum_price, "0.25");

  ASSERT_TRUE(cache().db().exec("UPDATE products SET price = 'abc' WHERE id = 4"));
  // Products come back in id order rather than in the order asked, and 99 is left out because the
  // cache does not hold it.
  auto sel = ok(selected_products(cache(), std::vector<std::uint64_t>{4, 2, 1, 99}));
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[0].id, 1);
  // Category ids are sorted too: the product was stored with {5, 2}.
  EXPECT_EQ(sel[0].category_ids, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(sel[0].price, dec("10.000000"));
  EXPECT_TRUE(sel[1].category_ids.empty());
  EXPECT_EQ(sel[2].id, 4);
  // In a selected product an unreadable price becomes zero and does not fail the whole read.
  EXPECT_TRUE(sel[2].price.is_zero());
  EXPECT_EQ(sel[2].weight, "0.350");
  // Every product at once reads as the selection of every id, memberships of products the
  // cache does not hold left out.
  ASSERT_TRUE(cache().db().exec(
      "INSERT INTO product_categories (product_id, category_id) VALUES (0, 9), (3, 1), (99, 7)"));
  const auto every = ok(all_product_ids(cache()));
  EXPECT_EQ(ok(all_selected_products(cache())), ok(selected_products(cache(), every)));
  EXPECT_EQ(ok(all_selected_products(cache())).size(), every.size());
  // Read in stretches of any size: the same products in the same order, none larger than asked.
  for (const std::size_t stretch : {std::size_t{1}, std::size_t{2}, every.size()}) {
    // Collects the parts in the order they arrive, so the comparison below also catches a product
    // lost or repeated where two stretches meet.
    std::vector<SelectedProduct> got;
    ASSERT_TRUE(selected_products_each(cache(), every, stretch, [&](std::vector<SelectedProduct> part) {
      EXPECT_LE(part.size(), stretch);
      got.insert(got.end(), part.begin(), part.end());
    }));
    EXPECT_EQ(got, ok(selected_products(cache(), every))) << stretch;
    // Without categories: the same products, only their memberships left empty.
    std::vector<SelectedProduct> bare;
    ASSERT_TRUE(selected_products_each(
        cache(), every, stretch,
        [&](std::vector<SelectedProduct> part) { bare.insert(bare.end(), part.begin(), part.end()); },
        false));
    // got has already been compared with its categories; cleared, it becomes the expected result
    // for the read without them.
    for (auto& p : got) p.category_ids.clear();
    EXPECT_EQ(bare, got) << stretch;
  }
  // Without categories, ids dense enough are read as one range of the table: the same products
  // as through the temporary table, whatever their order, repeats, gaps or ids not cached.
  ASSERT_GE(every.size(), 4u);
  const std::uint64_t a = every[0], b = every[1], c = every[2], d = every[3];
  // 2^63 is one more than a signed 64-bit integer can hold, so this id cannot match a stored row
  // and must not wrap to a negative one.
  const std::uint64_t beyond = std::uint64_t{1} << 63;
  // The lists vary how tightly the ids sit. {a, b, c, d, d + 1000} spreads five ids over 1004
  // values, while {a, a, a, a, a, d + 5} has six entries but only two distinct ids, so its length
  // alone overstates how dense it is.
  const std::vector<std::uint64_t> selections[] = {
      {},
      {a},
      every,
      {every.rbegin(), every.rend()},
      {b, a, b, a},
      {a, c},
      {a, d},
      {d, c, a},
      {a, d + 1, d + 2},
      {a, b, c, d, d + 1000},
      {a, beyond},
      {0, a},
      {a, a, a, a, a, d + 5},
  };
  for (const auto& ids : selections) {
    for (const std::size_t stretch : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
      std::vector<SelectedProduct> bare;
      ASSERT_TRUE(selected_products_each(
          cache(), ids, stretch,
          [&](std::vector<SelectedProduct> part) {
            EXPECT_LE(part.size(), stretch);
            bare.insert(bare.end(), part.begin(), part.end());
          },
          false));
      // The expected products come from the read that includes categories, which are then emptied
      // to match.
      auto want = ok(selected_products(cache(), ids));
      for (auto& p : want) p.category_ids.clear();
      EXPECT_EQ(bare, want) << vrk::base::join_ids(ids) << " by " << stretch;
    }
  }

  // the temporary table holds each id once
  ASSERT_TRUE(set_selection(cache().db(), std::vector<std::uint64_t>{7, 7, 8}));
  // The ids are cast to text because column is compared with strings.
  EXPECT_EQ(column(cache().db(), "SELECT CAST(id AS TEXT) FROM temp.sel ORDER BY id"),
            (std::vector<std::string>{"7", "8"}));
}

TEST_F(GridQueries, CategoryCountsAndLookups) {
  // Product 1 is linked to both 5 and 3 with 5 as its default, which separates counts by link from
  // lookups by default category.
  put({item(1, "a", "1", 1, {5, 3}), item(2, "b", "1", 1, {3}), item(3, "c", "1", 1, {4})});
  auto tree = ok(category_tree_counts(cache(), {}));
  std::vector<std::uint64_t> order;
  for (const auto& n : tree) {
    order.push_back(n.id);
    EXPECT_EQ(n.selected, 0u);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 4, 3, 5}));  // depth, position, id
  tree = ok(category_tree_counts(cache(), std::vector<std::uint64_t>{1, 3}));
  // Index 3 holds category 3 in the order checked above. Its last two figures are 1 selected
  // product, number 1, and 2 linked products, numbers 1 and 2.
  EXPECT_EQ(tree[3], (vrk::records::CategoryNode{3, 2, "Cuisine", 2, 1, true, false, 1, 2}));
  EXPECT_EQ(tree[2].selected, 1u);
  EXPECT_EQ(tree[4].products, 1u);
  // The tree without its counts: the same nodes in the same order.
  auto bare = ok(category_tree(cache()));
  ASSERT_EQ(bare.size(), tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // Clears the counts so that the remaining fields can be compared; the checks on counts
    // therefore have to come first.
    tree[i].selected = tree[i].products = 0;
    EXPECT_EQ(bare[i], tree[i]);
  }

  auto in_three = ok(products_in_category(cache(), 3));
  // Product 1 is linked to 3 as well, but its default category is 5.
  EXPECT_EQ(in_three, (std::vector<std::uint64_t>{2}));  // default category only

  ASSERT_TRUE(cache().db().exec("UPDATE products SET ean13 = '3760000000001' WHERE id IN (1, 2)"));
  ASSERT_TRUE(cache().db().exec("UPDATE products SET ean13 = '' WHERE id = 3"));
  // Products 1 and 2 share this code. The last argument lists ids to leave out, so only 2 is
  // found; the search for many codes below leaves out 2 and finds 1.
  auto found = ok(find_by_ean13(cache(), "3760000000001", std::vector<std::uint64_t>{1}));
  EXPECT_EQ(found, (std::vector<EanMatch>{{2, "REF-2"}}));
  EXPECT_EQ(ok(find_by_ean13(cache(), "", {})), (std::vector<EanMatch>{{3, "REF-3"}}));
  const std::vector<std::string> codes = {"3760000000001", "", "0000000000000"};
  auto many = ok(find_by_ean13_many(cache(), codes, std::vector<std::uint64_t>{2}));
  // A code that no product carries gets no entry, so three codes give two. The size is checked
  // before the lookups because operator[] on a standard map would add a missing key.
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many["3760000000001"], (std::vector<EanMatch>{{1, "REF-1"}}));
  EXPECT_EQ(many[""], (std::vector<EanMatch>{{3, "REF-3"}}));
}

TEST_F(GridQueries, StockSummary) {
  auto empty = ok(stock_summary(cache()));
  // An empty cache still yields a total row, filled with zeros, but no category rows.
  EXPECT_EQ(empty.total, (vrk::records::StockRow{"Total", 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(empty.by_category.empty());

  auto a = item(1, "a", "10", 100, {3});
  a.wholesale_price = dec("12.50");
  auto b = item(2, "b", "4", -3, {3});
  b.active = false;
  auto c = item(3, "c", "2.5", 0, {4});
  c.wholesale_price = dec("0");
  auto d = item(4, "d", "1", -2, {4});
  put({a, b, c, d});
  auto report = ok(stock_summary(cache()));
  // The inactive product below zero is out of stock for neither figure; the active one for both.
  EXPECT_EQ(report.total, (vrk::records::StockRow{"Total", 4, 3, 100, 1250, 1000, 2, 1, 1}));
  ASSERT_EQ(report.by_category.size(), 2u);
  EXPECT_EQ(report.by_category[0].label, "Cat 3");
  EXPECT_EQ(report.by_category[0].out_of_stock, 0u);
  EXPECT_EQ(report.by_category[0].negative, 0u);
  // Quantities 0 and -2 give 0 units and zero values, not negative ones.
  EXPECT_EQ(report.by_category[1], (vrk::records::StockRow{"Cat 4", 2, 2, 0, 0, 0, 2, 1, 1}));
  // In JSON a whole amount keeps its decimal part, 1250.0 and not 1250.
  EXPECT_NE(vrk::base::write_json(report).find(R"("valueCost":1250.0)"), std::string::npos);
}

TEST_F(GridQueries, MissingTablesAreCacheErrors) {
  // Removes the table through the cache's own connection, so the next query that needs it fails
  // inside SQLite.
  ASSERT_TRUE(cache().db().exec("DROP TABLE product_categories"));
  auto r = category_tree_counts(cache(), {});
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of SQLite's message open.
  EXPECT_EQ(r.error().text().rfind("cache local : no such table", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace vrk::store::testing
