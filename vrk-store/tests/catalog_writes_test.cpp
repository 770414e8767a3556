// Writes to the catalog cache: derived values, memberships, the full-text index, deletions,
// the category tree and the incremental step with its cursor.
#include "catalog_fixture.hpp"

namespace vrk::store {
namespace {

using testing::dec;
using testing::error_text;
using testing::product;

class CatalogWritesTest : public testing::CatalogTest {
protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The optional lets the opening wait until the base SetUp has made the folder.
    cache_.emplace(open_live());
  }
  CatalogCache& cache() { return *cache_; }
  std::vector<std::string> ids() { return column(cache().db(), "SELECT CAST(id AS TEXT) FROM products ORDER BY id"); }
  std::vector<std::string> memberships(std::uint64_t id) {
    // column() binds its parameter as text, so the query casts the id back to an integer.
    return column(cache().db(),
                  "SELECT CAST(category_id AS TEXT) FROM product_categories WHERE product_id = CAST(?1 AS INTEGER) "
                  "ORDER BY category_id",
                  std::to_string(id));
  }
  // Makes every deletion of product `id` fail, as a full disk or a lock would.
  void refuse_deleting(std::uint64_t id) {
    // A TEMP trigger belongs to this connection and leaves the cache file's schema alone.
    // RAISE(ABORT) undoes the failing statement but not the transaction around it, so the code
    // under test has to roll back the rest itself.
    ASSERT_TRUE(cache().db().exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON products WHEN old.id = " +
                                  std::to_string(id) + " BEGIN SELECT RAISE(ABORT, 'suppression refusée'); END"));
  }
  std::optional<CatalogCache> cache_;
};

TEST_F(CatalogWritesTest, DerivedValuesAreComputedExactly) {
  struct Case {
    const char* price;
    const char* tax_rate;
    const char* wholesale;
    const char* price_ttc;
    const char* margin;
  };
  // Ties go to the even digit. At six decimals 0.0000125 becomes 0.000012 and 0.0000135 becomes
  // 0.000014; at one decimal the margin (8 - 7.5) / 8 = 6.25 % becomes 6.2 and (8 - 7.3) / 8 =
  // 8.75 % becomes 8.8. A price of zero has no margin, as it would be the divisor.
  const Case cases[] = {
      {"10", "20", "4", "12.000000", "60.0"},
      {"19.9", "5.5", "19.9", "20.994500", "0.0"},
      {"0.0000125", "0", "0", "0.000012", "100.0"},
      {"0.0000135", "0", "0", "0.000014", "100.0"},
      {"8", "20", "7.5", "9.600000", "6.2"},
      {"8", "20", "7.3", "9.600000", "8.8"},
      {"10", "20", "12", "12.000000", "-20.0"},
      {"3", "0", "2", "3.000000", "33.3"},
      {"0.00", "20", "5", "0.000000", "NULL"},
      {"19.90", "20.000", "8.25", "23.880000", "58.5"},
  };
  std::vector<vrk::records::ProductRow> rows;
  for (const auto& c : cases) {
    // Ids follow the order of the cases from 1, so the rows read back by id line up with them and
    // the zero price is id 9.
    auto p = product(rows.size() + 1);
    p.price = dec(c.price);
    p.tax_rate = dec(c.tax_rate);
    p.wholesale_price = dec(c.wholesale);
    rows.push_back(p);
  }
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  // Joining a NULL would make the whole line NULL, hence the COALESCE. The prices must come back
  // as the text received, with "19.90" keeping its last zero.
  const auto stored = column(cache().db(),
                             "SELECT price || ' ' || tax_rate || ' ' || wholesale_price || ' ' || price_ttc || ' ' || "
                             "COALESCE(margin, 'NULL') FROM products ORDER BY id");
  ASSERT_EQ(stored.size(), std::size(cases));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(stored[i], std::string(c.price) + " " + c.tax_rate + " " + c.wholesale + " " + c.price_ttc + " " +
                             c.margin);
  }
  // The text 'NULL' above could also be a stored string; typeof tells the two apart.
  EXPECT_EQ(column(cache().db(), "SELECT typeof(margin) FROM products WHERE id = 9"), std::vector<std::string>{"null"});
}

TEST_F(CatalogWritesTest, EveryColumnIsStoredAsReceived) {
  auto p = product(7, "Théière « Nuage » 1,2 L");
  p.quantity = -3;
  p.weight = dec("1.250");
  p.active = false;
  p.image_id = 0;
  p.ean13 = "";
  std::vector rows{p};
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  // The empty ean13 must be stored as an empty string: a NULL would turn the whole joined line
  // into NULL.
  EXPECT_EQ(column(cache().db(),
                   "SELECT id || '|' || reference || '|' || name || '|' || category_id || '|' || category || '|' || "
                   "quantity || '|' || ean13 || '|' || weight || '|' || active || '|' || date_upd || '|' || image_id "
                   "FROM products"),
            std::vector<std::string>{"7|REF-7|Théière « Nuage » 1,2 L|2|Rayon 2|-3||1.250|0|2026-11-30 10:15:00|0"});
}

TEST_F(CatalogWritesTest, MembershipsFollowTheRow) {
  auto p = product(5);
  // The repeated 9 must give one link, and the ids come back sorted by the query. The later writes
  // replace the set: an empty list removes both links.
  p.category_ids = {9, 3, 9};
  std::vector rows{p};
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  EXPECT_EQ(memberships(5), (std::vector<std::string>{"3", "9"}));
  rows[0].category_ids = {};
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  EXPECT_EQ(memberships(5), std::vector<std::string>{});
  // A link is put back so that deleting the product has one to remove.
  rows[0].category_ids = {4};
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  std::vector<std::uint64_t> gone{5};
  ASSERT_TRUE(delete_products_tx(cache(), gone));
  EXPECT_EQ(memberships(5), std::vector<std::string>{});
}

TEST_F(CatalogWritesTest, FullTextIndexFollowsRenamesAndDeletions) {
  auto rows = testing::products(1, 50);
  // Index 9 holds product 10, as the ids start at 1.
  rows[9].name = "Lampe bureau laiton";
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  EXPECT_EQ(search(cache(), "laiton"), std::vector<std::string>{"10"});

  std::vector renamed{rows[9]};
  renamed[0].name = "Applique murale cuivre";
  renamed[0].ean13 = "3760000009999";
  ASSERT_TRUE(upsert_products_tx(cache(), renamed));
  // The old word must stop matching, which needs the old text taken out of the index as well as
  // the new text put in.
  EXPECT_EQ(search(cache(), "laiton"), std::vector<std::string>{});
  EXPECT_EQ(search(cache(), "cuivre"), std::vector<std::string>{"10"});
  EXPECT_EQ(search(cache(), "3760000009999"), std::vector<std::string>{"10"});
  EXPECT_EQ(search(cache(), "\"REF-10\""), std::vector<std::string>{"10"});
  expect_fts_consistent(cache());

  // The same again through the incremental step, then deletions.
  renamed[0].name = "Applique murale bronze";
  // Product 404 does not exist, and deleting it is not an error. The 50 rows lose just 11 and 12,
  // which leaves the 48 counted at the end.
  std::vector<std::uint64_t> deleted{11, 12, 404};
  ASSERT_TRUE(apply_incremental_sync(cache(), renamed, deleted, 3));
  EXPECT_EQ(search(cache(), "cuivre"), std::vector<std::string>{});
  EXPECT_EQ(search(cache(), "bronze"), std::vector<std::string>{"10"});
  EXPECT_EQ(search(cache(), "\"REF-11\""), std::vector<std::string>{});
  expect_fts_consistent(cache());
  EXPECT_EQ(column(cache().db(), "SELECT CAST(COUNT(*) AS TEXT) FROM products_fts"), std::vector<std::string>{"48"});
}

// Takes the expected text from derive_prices, whose result is an exact decimal; value() throws if
// the derivation fails.
std::string price_with_tax_text(const vrk::records::ProductRow& row) {
  return derive_prices(row).value().price_ttc.to_string();
}

TEST_F(CatalogWritesTest, AStoredRowGetsOnlyItsChangedColumnsWritten) {
  auto rows = testing::products(1, 3);
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  // total_changes() counts the rows changed on this connection since it was opened, those changed
  // by triggers included, so an equal count before and after means that nothing was written.
  const auto changes = [&] { return column(cache().db(), "SELECT CAST(total_changes() AS TEXT)")[0]; };
  // Count the statements that rewrite the text index's columns.
  ASSERT_TRUE(cache().db().exec("CREATE TEMP TABLE touched (n INTEGER); INSERT INTO touched VALUES (0);"
                                "CREATE TEMP TRIGGER count_text AFTER UPDATE OF name, reference, ean13 ON products "
                                "BEGIN UPDATE touched SET n = n + 1; END"));
  // Read after the temporary table is filled, because that insert counts as a change too.
  const std::string before = changes();
  ASSERT_TRUE(upsert_products_tx(cache(), rows));  // the shop sent the same rows again
  EXPECT_EQ(changes(), before);
  rows[1].price = dec("12.5");
  // Product 2 was linked to 4 and 2, so this set drops one link, keeps one and adds one.
  rows[1].category_ids = {2, 7};
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  EXPECT_EQ(column(cache().db(), "SELECT price || '|' || price_ttc FROM products WHERE id = 2"),
            std::vector<std::string>{"12.5|" + price_with_tax_text(rows[1])});
  EXPECT_EQ(memberships(2), (std::vector<std::string>{"2", "7"}));
  // An UPDATE OF trigger fires when a column is named in the SET list, even with an equal value.
  // Zero therefore means that the price update did not name the text columns, which spares the
  // index a rewrite.
  EXPECT_EQ(column(cache().db(), "SELECT CAST(n AS TEXT) FROM touched"), std::vector<std::string>{"0"});
  rows[1].name = "Nouveau nom";
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  EXPECT_EQ(column(cache().db(), "SELECT CAST(n AS TEXT) FROM touched"), std::vector<std::string>{"1"});
  EXPECT_EQ(search(cache(), "Nouveau"), std::vector<std::string>{"2"});
  expect_fts_consistent(cache());
}

TEST_F(CatalogWritesTest, DeletionsAreAllOrNothing) {
  auto rows = testing::products(1, 4);
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  std::vector<std::uint64_t> unknown{77};
  EXPECT_TRUE(delete_products_tx(cache(), unknown));
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3", "4"}));

  refuse_deleting(3);
  // The refused id is last in the list, after two that could be deleted; both must still be there
  // once the call has failed.
  std::vector<std::uint64_t> three{1, 2, 3};
  EXPECT_EQ(error_text(delete_products_tx(cache(), three)), "cache local : suppression refusée");
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(error_text(delete_product(cache().db(), 3)), "cache local : suppression refusée");
  expect_fts_consistent(cache());
}

TEST_F(CatalogWritesTest, IncrementalStepMovesTheCursorWithItsRows) {
  auto rows = testing::products(1, 3);
  ASSERT_TRUE(upsert_products_tx(cache(), rows));
  // The largest unsigned 64-bit value does not fit SQLite's signed integers, so it must go through
  // as text. Empty lists still move the cursor.
  ASSERT_TRUE(apply_incremental_sync(cache(), {}, {}, 18446744073709551615u));
  EXPECT_EQ(sync_state_get(cache(), "cursor").value(), std::optional<std::string>("18446744073709551615"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));

  // An id both changed and deleted ends deleted.
  auto changed = testing::products(3, 2);
  std::vector<std::uint64_t> deleted{4};
  ASSERT_TRUE(apply_incremental_sync(cache(), changed, deleted, 20));
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));

  // A failure keeps the previous rows and cursor.
  refuse_deleting(2);
  // The renaming of product 1 is valid by itself, but the refused deletion of 2 must undo it and
  // keep the cursor at 20. Otherwise the cursor and the rows would tell different stories.
  auto renamed = testing::products(1, 1);
  renamed[0].name = "Nouveau nom";
  std::vector<std::uint64_t> two{2};
  EXPECT_EQ(error_text(apply_incremental_sync(cache(), renamed, two, 21)), "cache local : suppression refusée");
  EXPECT_EQ(sync_state_get(cache(), "cursor").value(), std::optional<std::string>("20"));
  EXPECT_EQ(column(cache().db(), "SELECT name FROM products WHERE id = 1"), std::vector<std::string>{"Produit 1"});
}

TEST_F(CatalogWritesTest, CategoryTreeIsReplacedWhole) {
  std::vector<vrk::records::CategoryRow> tree = {
      {1, 0, "Racine", 0, 0, true, true}, {2, 1, "Accueil", 1, 0, true, false}, {9, 2, "Cuisine", 2, 4, false, false}};
  ASSERT_TRUE(replace_categories_tx(cache(), tree));
  auto rows = [&] {
    return column(cache().db(), "SELECT id || ' ' || parent_id || ' ' || name || ' ' || depth || ' ' || position || "
                                "' ' || active || ' ' || is_root FROM categories ORDER BY id");
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"1 0 Racine 0 0 1 1", "2 1 Accueil 1 0 1 0", "9 2 Cuisine 2 4 0 0"}));
  // Two rows with id 1 break the primary key, and the three rows stored earlier must survive the
  // failed replacement.
  std::vector<vrk::records::CategoryRow> twice = {{1, 0, "Racine", 0, 0, true, true}, {1, 0, "Double", 0, 1, true, true}};
  EXPECT_EQ(error_text(replace_categories_tx(cache(), twice)), "cache local : UNIQUE constraint failed: categories.id");
  EXPECT_EQ(rows().size(), 3u);
  // The shorter tree checks that ids 2 and 9 go away: the call replaces the rows and does not
  // merge them.
  tree.resize(1);
  ASSERT_TRUE(replace_categories_tx(cache(), tree));
  EXPECT_EQ(rows(), std::vector<std::string>{"1 0 Racine 0 0 1 1"});
}

// A tree past one multi-row statement (64 rows): whole statements, then the rest one by one.
TEST_F(CatalogWritesTest, LargeCategoryTreeIsWrittenWhole) {
  std::vector<vrk::records::CategoryRow> tree;
  // 130 rows make two statements of 64 and two rows left over. Tripled ids keep each id different
  // from its row's place in the list.
  for (std::uint64_t id = 1; id <= 130; ++id)
    tree.push_back({id * 3, id / 2, "Rayon " + std::to_string(id), static_cast<std::uint32_t>(id % 4),
                    static_cast<std::uint32_t>(id), id % 5 != 0, id == 1});
  ASSERT_TRUE(replace_categories_tx(cache(), tree));
  const auto rows = column(cache().db(), "SELECT id || ' ' || parent_id || ' ' || name || ' ' || depth || ' ' || "
                                         "position || ' ' || active || ' ' || is_root FROM categories ORDER BY id");
  ASSERT_EQ(rows.size(), 130u);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& c = tree[i];
    EXPECT_EQ(rows[i], std::to_string(c.id) + " " + std::to_string(c.parent_id) + " " + c.name + " " +
                           std::to_string(c.depth) + " " + std::to_string(c.position) + " " +
                           (c.active ? "1" : "0") + " " + (c.is_root ? "1" : "0"));
  }
  // An id given twice inside the second statement fails the call as one by one did.
  auto twice = tree;
  // Indexes 64 to 127 fall in the second statement, so both 70 and 100 are inside it, after a
  // first statement that went through.
  twice[100].id = twice[70].id;
  EXPECT_EQ(error_text(replace_categories_tx(cache(), twice)), "cache local : UNIQUE constraint failed: categories.id");
  EXPECT_EQ(column(cache().db(), "SELECT CAST(count(*) AS TEXT) FROM categories"), std::vector<std::string>{"130"});
}

TEST_F(CatalogWritesTest, DerivedValueOutOfRangeFailsTheWholeCall) {
  auto rows = testing::products(1, 3);
  // The price itself parses, but adding the 20 % tax takes the result past what the decimal type
  // can hold.
  rows[2].price = dec("79228162514264337593543950335");
  EXPECT_EQ(error_text(upsert_products_tx(cache(), rows)), "cache local : nombre décimal hors limites (produit 3)");
  // Products 1 and 2 were valid, yet nothing is stored, since one row that cannot be derived fails
  // the call as a whole.
  EXPECT_EQ(ids(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vrk::store
