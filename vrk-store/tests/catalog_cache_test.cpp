// The catalog cache's files: opening and recreation, sync state, the full copy and its swap.
#include "vrk/store/catalog_cache.hpp"

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "catalog_fixture.hpp"

namespace vrk::store {
namespace {

using testing::error_text;
namespace fs = std::filesystem;

// Tests drive the public calls on real files, while raw_file plays another program by going to
// SQLite directly, so the cache code has no part in what it finds there.
class CatalogCacheTest : public testing::CatalogTest {
protected:
  // A file made by another program version (or another program), left closed.
  void raw_file(const fs::path& path, const char* batch) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, batch, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }
  std::int64_t count(CatalogCache& cache) {
    auto n = product_count(cache);
    EXPECT_TRUE(n) << error_text(n);
    // No table can have -1 rows, so a failed read also fails the comparison the test goes on to
    // make.
    return n.value_or(-1);
  }
  std::optional<std::string> state(CatalogCache& cache, std::string_view key) {
    auto v = sync_state_get(cache, key);
    EXPECT_TRUE(v) << error_text(v);
    return v.value_or(std::nullopt);
  }
  // A live cache holding `n` products and a cursor, as after an earlier sync.
  CatalogCache filled_live(std::size_t n, std::string_view cursor) {
    CatalogCache cache = open_live();
    auto rows = testing::products(1, n);
    EXPECT_TRUE(upsert_products_tx(cache, rows));
    EXPECT_TRUE(sync_state_set(cache, "cursor", cursor));
    return cache;
  }
  // Appends to the whole path text, since operator/ would add a folder level: shop-1.db with
  // "-wal" gives shop-1.db-wal, the name SQLite uses.
  static fs::path with(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }
};

TEST_F(CatalogCacheTest, NewFileGetsTheCurrentSchemaAndNeedsAFullSync) {
  auto opened = open(live());
  EXPECT_TRUE(opened.needs_full_sync);
  Database& db = opened.cache.db();
  EXPECT_EQ(column(db, "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"), std::vector<std::string>{"6"});
  EXPECT_EQ(column(db, "SELECT journal_mode FROM pragma_journal_mode"), std::vector<std::string>{"wal"});
  // The pattern products_fts_% hides the shadow tables FTS5 makes for itself but keeps
  // products_fts, as it needs at least one more character. Ordering by rowid checks the order of
  // creation too.
  EXPECT_EQ(column(db, "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE 'products_fts_%' "
                       "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{
                "table products", "index products_reference", "index products_category", "index products_active",
                "table products_fts", "trigger products_ai", "trigger products_ad", "trigger products_au",
                "table sync_state", "table categories", "table product_categories",
                "index product_categories_category", "trigger products_categories_ad",
                "index products_sort_name", "index products_sort_category", "index products_sort_price",
                "index products_sort_price_ttc", "index products_sort_wholesale_price", "index products_sort_margin",
                "index products_sort_quantity", "index products_sort_ean13"}));
  // The text is compared whole because its parts depend on each other: OF limits the trigger to
  // updates that name an indexed column, and the 'delete' row must carry the old values before the
  // new ones go in, since FTS5 needs exactly the text it indexed to take its terms out.
  EXPECT_EQ(column(db, "SELECT sql FROM sqlite_schema WHERE name = 'products_au'"),
            std::vector<std::string>{
                "CREATE TRIGGER products_au AFTER UPDATE OF name, reference, ean13 ON products BEGIN\n"
                "    INSERT INTO products_fts (products_fts, rowid, name, reference, ean13) VALUES ('delete', "
                "old.id, old.name, old.reference, old.ean13);\n"
                "    INSERT INTO products_fts (rowid, name, reference, ean13) VALUES (new.id, new.name, "
                "new.reference, new.ean13);\n"
                "END"});
  EXPECT_EQ(count(opened.cache), 0);
}

TEST_F(CatalogCacheTest, ForeignAndOutdatedFilesAreRecreatedEmpty) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> replaced;  // the earlier version the new file remembers
  };
  const Case cases[] = {
      {"version 2 with its write-ahead log",
       [&](const fs::path& p) {
         raw_file(p,
                  "PRAGMA journal_mode = WAL; CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT);"
                  "INSERT INTO products VALUES (1, 'ancien'); PRAGMA user_version = 2;");
         // Closing the last connection removed the real log, so plain text takes its place under
         // both side names. Recreating just the main file would leave these beside the new one.
         std::ofstream(with(p, "-wal")) << "reste d'un ancien journal";
         std::ofstream(with(p, "-shm")) << "reste";
       },
       "2"},
      {"version 5, whose memberships had a rowid",
       [&](const fs::path& p) {
         raw_file(p,
                  "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO products VALUES (1, 'ancien');"
                  "CREATE TABLE product_categories (product_id INTEGER NOT NULL, category_id INTEGER NOT NULL,"
                  " PRIMARY KEY (product_id, category_id)); PRAGMA user_version = 5;");
       },
       "5"},
      {"a text file", [](const fs::path& p) { std::ofstream(p) << "ceci n'est pas une base SQLite\n"; },
       std::nullopt},
      {"version 0 with tables",
       [&](const fs::path& p) { raw_file(p, "CREATE TABLE products (id INTEGER);"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_db_files(live());
    c.make(live());
    auto opened = open(live());
    EXPECT_TRUE(opened.needs_full_sync);
    EXPECT_EQ(count(opened.cache), 0);
    EXPECT_EQ(column(opened.cache.db(), "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"),
              std::vector<std::string>{"6"});
    // The earlier version is remembered for files that had one: "2" and "5" come back, while the
    // text file and the version 0 file give nullopt.
    EXPECT_EQ(*sync_state_get(opened.cache, replaced_version_key), c.replaced);
    // The fresh file is fully usable.
    auto rows = testing::products(1, 3);
    EXPECT_TRUE(upsert_products_tx(opened.cache, rows));
    EXPECT_EQ(count(opened.cache), 3);
  }
}

// A lock or a missing folder says nothing about a file's content, so neither may lead to
// recreation, which would destroy rows another program may be using.
TEST_F(CatalogCacheTest, BusyOrUnopenableFilesAreReportedNotRecreated) {
  // An outdated file that another program holds locked: waiting 5 s, then the error.
  raw_file(live(), "CREATE TABLE products (id INTEGER); INSERT INTO products VALUES (1); PRAGMA user_version = 2;");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(live().c_str(), &other), SQLITE_OK);
  // Outside WAL mode an exclusive transaction shuts out readers as well, so the opening cannot
  // even read the version number.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(error_text(open_catalog_cache(live())), "cache local : database is locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
    auto old = Database::open(live().string(), Layer::CatalogCache);
  ASSERT_TRUE(old);
  EXPECT_EQ(column(*old, "SELECT CAST(COUNT(*) AS TEXT) FROM products"), std::vector<std::string>{"1"});

  EXPECT_EQ(error_text(open_catalog_cache(file("absent") / "shop.db")), "cache local : unable to open database file");
}

TEST_F(CatalogCacheTest, CursorDecidesWhetherAFullSyncIsNeeded) {
  {
    CatalogCache cache = open_live();
    auto rows = testing::products(1, 5);
    ASSERT_TRUE(upsert_products_tx(cache, rows));
    // An absent key is a successful read that holds nullopt, so callers can tell it from a read
    // that failed.
    EXPECT_EQ(state(cache, "cursor"), std::nullopt);
    EXPECT_EQ(state(cache, "never-written"), std::nullopt);
  }
  {
    auto reopened = open(live());  // products kept, but no copy ever finished
    // Rows alone do not count as a finished copy: five products are kept, yet the flag is true
    // because no cursor was stored.
    EXPECT_TRUE(reopened.needs_full_sync);
    EXPECT_EQ(count(reopened.cache), 5);
    ASSERT_TRUE(sync_state_set(reopened.cache, "cursor", "812"));
    ASSERT_TRUE(sync_state_set(reopened.cache, "last_sync_at", ""));
    EXPECT_EQ(state(reopened.cache, "last_sync_at"), std::optional<std::string>(""));
  }
  auto again = open(live());
  // The flag is worked out at opening, so the cursor written through the previous handle shows its
  // effect here.
  EXPECT_FALSE(again.needs_full_sync);
  EXPECT_EQ(state(again.cache, "cursor"), std::optional<std::string>("812"));
}

TEST_F(CatalogCacheTest, OneHandlePerFile) {
  auto first = open(live());
  EXPECT_EQ(error_text(open_catalog_cache(live())), "cache local : fichier déjà ouvert : " + live().string());
  // The "." spells the same file differently, so the check cannot rest on the path's text as
  // given. The message still shows the path as the caller wrote it.
  EXPECT_EQ(error_text(open_catalog_cache(file("cache") / "." / "shop-1.db")),
            "cache local : fichier déjà ouvert : " + (file("cache") / "." / "shop-1.db").string());
  auto rebuild = begin_full_sync(first.cache);
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  // A running copy holds its side file under the same rule; a second one would otherwise empty the
  // file the first is filling.
  EXPECT_EQ(error_text(begin_full_sync(first.cache)),
            "cache local : fichier déjà ouvert : " + live().string() + ".new");
  { auto gone = std::move(first.cache); }
  // Destroying the moved-out cache in the block above ends its hold on the path, even with the
  // rebuild still alive.
  EXPECT_TRUE(open_catalog_cache(live()));
}

// 50,000 products in pages of 2,000 from four writers, while the live file keeps serving.
TEST_F(CatalogCacheTest, FullCopyFromFourWritersIsSwappedIn) {
  CatalogCache cache = filled_live(30, "41");
  auto rebuild = begin_full_sync(cache);
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  EXPECT_EQ(rebuild->path(), live().string() + ".new");
  std::vector<vrk::records::CategoryRow> tree = {{1, 0, "Racine", 0, 0, true, true}, {2, 1, "Accueil", 1, 0, true, false}};
  ASSERT_TRUE(write_categories(*rebuild, tree));

  constexpr std::size_t total = 50000, page = 2000;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      // fetch_add hands each value of first to one thread, so no page is written twice: 0 gives
      // ids 1 to 2000 and 48000 gives 48001 to 50000. Each thread stops at its first value not
      // below the total, so next finishes at 58000.
      for (std::size_t first; (first = next.fetch_add(page)) < total;) {
        auto rows = testing::products(first + 1, page);
        if (!write_products_page(*rebuild, rows)) ++failures;
      }
    });
  std::int64_t seen_live = 0;
  while (next.load() < total) seen_live = std::max(seen_live, count(cache));
  // The loop above ends when the last page has been claimed, not written, so the joins must come
  // before the failures are read and the copy is finished.
  for (auto& t : writers) t.join();
  ASSERT_EQ(failures.load(), 0);
  EXPECT_EQ(seen_live, 30);  // readers never see the copy before the swap
  EXPECT_EQ(state(cache, "cursor"), std::optional<std::string>("41"));

  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache, 0, "1765'79'0000"));
  EXPECT_EQ(count(cache), 50000);
  EXPECT_EQ(state(cache, "cursor"), std::optional<std::string>("0"));
  EXPECT_EQ(state(cache, "full_sync_at"), std::optional<std::string>("1765790000"));
  EXPECT_EQ(state(cache, "last_sync_at"), std::nullopt);
  EXPECT_EQ(column(cache.db(), "SELECT name FROM categories ORDER BY id"), (std::vector<std::string>{"Racine", "Accueil"}));
  for (const char* suffix : {".new", ".new-wal", ".new-shm", ".new.texts", ".new.fts"})
    EXPECT_FALSE(fs::exists(with(live(), suffix))) << suffix;
  expect_fts_consistent(cache);
  EXPECT_EQ(search(cache, "\"REF-49999\""), std::vector<std::string>{"49999"});
  // The sort indexes, left out while copying, are built before the swap.
  EXPECT_EQ(column(cache.db(), "SELECT CAST(COUNT(*) AS TEXT) FROM sqlite_schema WHERE name LIKE 'products\\_sort\\_%' ESCAPE '\\'"),
            std::vector<std::string>{"8"});
  // The swapped-in file is the live cache from now on.
  auto rows = testing::products(50001, 1);
  // This cache object was opened on the old file and now writes to the new one. The reopening
  // below finds this row and its cursor, which shows that the write did not go to the replaced
  // file.
  EXPECT_TRUE(apply_incremental_sync(cache, rows, {}, 7));
  { auto closed = std::move(cache); }
  auto reopened = open(live());
  EXPECT_FALSE(reopened.needs_full_sync);
  EXPECT_EQ(count(reopened.cache), 50001);
  EXPECT_EQ(state(reopened.cache, "cursor"), std::optional<std::string>("7"));
}

// The side file is filled without the insert trigger and the secondary indexes; the swapped
// file has them all again, exactly as the schema batch makes them, with the planner's
// statistics beside them, and its text index follows the rows written after the swap.
TEST_F(CatalogCacheTest, SwappedInFileHasTheSchemaOfANewOne) {
  // IFNULL is needed because automatic indexes have no SQL text, and joining a NULL would turn the
  // whole line into NULL. The statistics tables are left out so that their presence in the swapped
  // file is no difference.
  const std::string schema =
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || IFNULL(sql, '') FROM sqlite_schema "
      "WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY type, name";
  std::vector<std::string> want;
  {
    auto fresh = create_catalog_schema(file("fresh.db"));
    ASSERT_TRUE(fresh) << error_text(fresh);
    want = column(*fresh, schema);
  }
  CatalogCache cache = filled_live(5, "3");
  auto rebuild = begin_full_sync(cache);
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  ASSERT_TRUE(
      write_categories(*rebuild, std::vector<vrk::records::CategoryRow>{{1, 0, "Racine", 0, 0, true, true}}));
  ASSERT_TRUE(write_products_page(*rebuild, std::vector(testing::products(1, 300))));
  {
    // Opened as a plain Database, which is not subject to the one-handle check, as the rebuild
    // still holds this path.
    auto side = Database::open(rebuild->path().string(), Layer::CatalogCache);
    ASSERT_TRUE(side);
    // Automatic indexes have a null sql and are passed over, so an empty list means that no CREATE
    // INDEX has taken effect yet and that the insert trigger is absent.
    EXPECT_EQ(column(*side,
                     "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                     "OR name = 'products_ai' ORDER BY name"),
              std::vector<std::string>{});
  }
  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache, 9, "1"));
  EXPECT_EQ(column(cache.db(), schema), want);
  EXPECT_NE(column(cache.db(), "SELECT name FROM sqlite_schema WHERE name = 'sqlite_stat1'"),
            std::vector<std::string>{});
  expect_fts_consistent(cache);
  EXPECT_EQ(search(cache, "\"REF-250\""), std::vector<std::string>{"250"});
  EXPECT_EQ(search(cache, "\"Produit\"").size(), 300u);
  ASSERT_TRUE(upsert_products_tx(cache, std::vector{testing::product(301, "Théière en fonte")}));
  auto renamed = testing::product(7, "Carafe bleue");
  // Product 7 loses the word "Produit" with its new name and 8 is deleted, while 301 never had it:
  // 300 less two leaves the 298 checked below.
  ASSERT_TRUE(apply_incremental_sync(cache, std::vector{renamed}, std::vector<std::uint64_t>{8}, 10));
  EXPECT_EQ(search(cache, "\"théière\""), std::vector<std::string>{"301"});
  EXPECT_EQ(search(cache, "\"carafe\""), std::vector<std::string>{"7"});
  EXPECT_EQ(search(cache, "\"Produit\"").size(), 298u);
  expect_fts_consistent(cache);
}

// A copy's text index is built apart from its rows' texts and copied in: it is that of
// a cache written row by row, whatever order the pages came in, and a page that failed
// is in neither.
TEST_F(CatalogCacheTest, CopiedTextIndexIsThatOfTheRowsWritten) {
  auto rows = testing::products(1, 900);
  // Every seventh row, 129 of the 900, gets an accented name, so each page mixes both kinds of
  // name.
  for (std::size_t i = 0; i < rows.size(); i += 7)
    rows[i].name = "Théière n° " + std::to_string(i) + " en fonte";
  // Each list orders the nine pages of 100 rows: rising, falling and mixed. An index build that
  // relied on ids arriving in rising order would fail on the last two.
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, {6, 0, 3, 7, 1, 4, 8, 2, 5}};
  CatalogCache row_by_row = open(file("row_by_row.db")).cache;
  ASSERT_TRUE(upsert_products_tx(row_by_row, rows));
  // Accented names must be found without their accents. The starred entries are prefix searches:
  // 37600000001* covers ids 100 to 199, less the 33 multiples of 3, which have no code, so 67
  // rows.
  const char* const words[] = {"\"produit\"", "\"theiere\" AND \"fonte\"", "\"REF-45\"*", "37600000001*",
                               "\"n\""};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    CatalogCache cache = open_live();
    auto rebuild = begin_full_sync(cache);
    ASSERT_TRUE(rebuild) << error_text(rebuild);
    for (std::size_t k : order) {
      ASSERT_TRUE(write_products_page(*rebuild, std::span(rows).subspan(k * 100, 100)));
      // A page refused for an id already written leaves nothing behind.
      auto again = std::vector{testing::product(2000 + k, "Cafetière unique"), rows[k * 100]};
      EXPECT_FALSE(write_products_page(*rebuild, again));
    }
    ASSERT_TRUE(fs::exists(with(live(), ".new.texts")));
    ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache, 1, "1"));
    EXPECT_FALSE(fs::exists(with(live(), ".new.texts")));
    EXPECT_FALSE(fs::exists(with(live(), ".new.fts")));
    expect_fts_consistent(cache);
    for (const char* w : words) EXPECT_EQ(search(cache, w), search(row_by_row, w)) << w;
    EXPECT_EQ(search(cache, "\"cafetiere\""), std::vector<std::string>{});
    // The index goes on following the rows after the swap.
    ASSERT_TRUE(upsert_products_tx(cache, std::vector{testing::product(4, "Théière bleue en fonte")}));
    EXPECT_EQ(search(cache, "\"bleue\""), std::vector<std::string>{"4"});
    expect_fts_consistent(cache);
    { auto closed = std::move(cache); }
    // The next order must start from no file; the cache is closed just above so that its handle is
    // released first.
    remove_db_files(live());
  }
}

// A full copy adds a page's category links many to a statement; the links are those the
// row-by-row writes of a live cache store, whatever a page's count of links.
TEST_F(CatalogCacheTest, CopiedLinksAreThoseOfRowByRowWrites) {
  std::vector<std::uint64_t> many;
  for (std::uint64_t c = 200; c > 60; c -= 2) many.push_back(c);  // 70 links, unsorted
  // The sets cover no link, one link, repeats within a row, unsorted ids and one row with 70.
  // Distinct links in a round of seven rows: 0 + 1 + 1 + 3 + 70 + 2 + 4 = 81.
  const std::vector<std::vector<std::uint64_t>> sets = {{},   {5},    {5, 5},          {9, 3, 3, 1},
                                                        many, {7, 2}, {2, 7, 2, 11, 4}};
  auto rows = testing::products(1, 400);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].category_ids = sets[i % sets.size()];
  const std::string links =
      "SELECT product_id || ' ' || category_id FROM product_categories ORDER BY product_id, category_id";
  // INDEXED BY makes the statement fail if it cannot use that index, so this checks the index
  // itself, which the side file lacks while pages are being copied.
  const std::string by_category =
      "SELECT category_id || ' ' || product_id FROM product_categories "
      "INDEXED BY product_categories_category WHERE category_id > 0 ORDER BY category_id, product_id";

  CatalogCache row_by_row = open(file("row_by_row.db")).cache;
  ASSERT_TRUE(upsert_products_tx(row_by_row, rows));

  CatalogCache cache = open_live();
  auto rebuild = begin_full_sync(cache);
  ASSERT_TRUE(rebuild) << error_text(rebuild);
  // Pages whose links number below, at and across multiples of what one statement holds.
  std::size_t first = 0;
  // The sizes add up to exactly 400, so each row is written once.
  for (std::size_t size : {1, 2, 3, 4, 5, 7, 14, 64, 300}) {
    size = std::min(size, rows.size() - first);
    ASSERT_TRUE(write_products_page(*rebuild, std::span(rows).subspan(first, size)));
    first += size;
  }
  ASSERT_EQ(first, rows.size());
  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), cache, 1, "1"));
  std::size_t distinct = 0;
  // A set per row drops the repeats. The 400 rows make 57 rounds of 81 links and one more row with
  // none, 4,617 in all.
  for (const auto& row : rows) distinct += std::set(row.category_ids.begin(), row.category_ids.end()).size();
  const auto want = column(row_by_row.db(), links);
  // Checks the reference itself, so that two caches wrong in the same way cannot pass by agreeing.
  ASSERT_EQ(want.size(), distinct);
  EXPECT_EQ(column(cache.db(), links), want);
  EXPECT_EQ(column(cache.db(), by_category), column(row_by_row.db(), by_category));
}

TEST_F(CatalogCacheTest, InterruptedCopyLeavesTheLiveCacheAndIsCleanedUpNextTime) {
  CatalogCache cache = filled_live(12, "99");
  {
    auto rebuild = begin_full_sync(cache);
    ASSERT_TRUE(rebuild) << error_text(rebuild);
    auto good = testing::products(1, 2000);
    ASSERT_TRUE(write_products_page(*rebuild, good));
    auto bad = testing::products(2001, 3);
    // The page runs 2001, 2002, 2003, 2002, so the clash is with its own second row. The side file
    // keeps 2,000 rows, not 2,003, because the page is undone whole.
    bad.push_back(testing::product(2002));
    EXPECT_EQ(error_text(write_products_page(*rebuild, bad)), "cache local : UNIQUE constraint failed: products.id");
    std::ofstream(with(live(), ".new.fts")) << "reste d'une copie interrompue";
  }  // the copy is abandoned
  // Dropping an unfinished copy removes its texts file but leaves the side database, which the
  // next begin_full_sync empties.
  ASSERT_TRUE(fs::exists(with(live(), ".new")));
  EXPECT_FALSE(fs::exists(with(live(), ".new.texts")));
  {
    auto side = Database::open(live().string() + ".new", Layer::CatalogCache);
    ASSERT_TRUE(side);
    EXPECT_EQ(column(*side, "SELECT CAST(COUNT(*) AS TEXT) FROM products"), std::vector<std::string>{"2000"});
  }
  EXPECT_EQ(count(cache), 12);
  EXPECT_EQ(state(cache, "cursor"), std::optional<std::string>("99"));
  { auto closed = std::move(cache); }
  auto reopened = open(live());  // the side file is not looked at
  EXPECT_FALSE(reopened.needs_full_sync);
  EXPECT_EQ(count(reopened.cache), 12);

  auto rebuild = begin_full_sync(reopened.cache);  // starts from an empty side file
  ASSERT_TRUE(rebuild);
  EXPECT_FALSE(fs::exists(with(live(), ".new.fts")));
  ASSERT_TRUE(finish_full_sync(std::move(*rebuild), reopened.cache, 100, "1"));
  // No page was written this time, so an empty catalogue replaces the 12 rows. It also shows that
  // the 2,000 rows of the abandoned copy were discarded.
  EXPECT_EQ(count(reopened.cache), 0);
  expect_fts_consistent(reopened.cache);
}

TEST_F(CatalogCacheTest, FailedSwapKeepsTheLiveCacheWithItsCursor) {
  CatalogCache cache = filled_live(25, "310");
  auto rebuild = begin_full_sync(cache);
  ASSERT_TRUE(rebuild);
  auto rows = testing::products(1, 40);
  ASSERT_TRUE(write_products_page(*rebuild, rows));
  // The side file is gone: SQLite refuses to finish a file that no longer has its name.
  fs::remove(rebuild->path());
  // The error must come before the live file is replaced: the checks below find its rows and
  // cursor as they were, no full_sync_at, and a handle that still takes writes.
  EXPECT_EQ(error_text(finish_full_sync(std::move(*rebuild), cache, 500, "1")),
            "cache local : attempt to write a readonly database");
  EXPECT_EQ(count(cache), 25);
  EXPECT_EQ(state(cache, "cursor"), std::optional<std::string>("310"));
  EXPECT_EQ(state(cache, "full_sync_at"), std::nullopt);
  auto more = testing::products(26, 1);
  EXPECT_TRUE(upsert_products_tx(cache, more));
  EXPECT_EQ(count(cache), 26);
}

TEST_F(CatalogCacheTest, RenameIsRetriedOnlyAfterPermissionDenied) {
  struct Case {
    const char* what;
    std::vector<std::errc> failures;  // one per attempt, then success
    std::errc result;                 // {} for success
    int attempts;
    int pauses;
  };
  // Longer than the function will go on trying, so this case ends by the limit of 21 attempts and
  // not by the list running out. Pauses fall between attempts, hence 20.
  const std::vector<std::errc> denied_forever(30, std::errc::permission_denied);
  const Case cases[] = {
      {"at once", {}, std::errc{}, 1, 0},
      {"denied twice", {std::errc::permission_denied, std::errc::permission_denied}, std::errc{}, 3, 2},
      {"denied 21 times", denied_forever, std::errc::permission_denied, 21, 20},
      {"missing file", {std::errc::no_such_file_or_directory}, std::errc::no_such_file_or_directory, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int attempts = 0, pauses = 0;
    // The rename and the pause are both passed in, so no file is touched and the 20 pauses of 150
    // ms, 3 seconds in all, are not really waited for.
    auto ec = detail::rename_with_retry(
        "a.new", "a",
        [&](const fs::path&, const fs::path&) {
          // The attempt's number picks its failure. With two refusals, attempts 0 and 1 fail and
          // attempt 2, past the end of the list, succeeds.
          const std::size_t i = static_cast<std::size_t>(attempts++);
          return i < c.failures.size() ? std::make_error_code(c.failures[i]) : std::error_code{};
        },
        [&](std::chrono::milliseconds ms) {
          EXPECT_EQ(ms.count(), 150);
          ++pauses;
        });
    // Success is compared with a default error_code because make_error_code(std::errc{}) has value
    // 0 in the generic category, and codes of different categories are not equal.
    EXPECT_EQ(ec, c.result == std::errc{} ? std::error_code{} : std::make_error_code(c.result));
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
  }
}

}  // namespace
}  // namespace vrk::store
