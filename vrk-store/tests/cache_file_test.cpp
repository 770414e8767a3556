// The opening rule both per-profile caches share, on real files: what is replaced, what is
// reported and left alone.
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "store_fixture.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::store {
namespace {

namespace fs = std::filesystem;
using testing::error_text;

fs::path with(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

void raw_exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

std::string one_text(Database& db, const char* sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << error_text(st);
  auto v = st->first([](Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(v) << error_text(v);
  return v && *v ? **v : "";
}

// One cache kind: how to open it and what a current file of it looks like.
struct Kind {
  const char* name;
  const char* prefix;
  std::int64_t version;
  // Opens the file; answers (error text or "", needs a full copy, products/orders held).
  std::function<std::tuple<std::string, bool, std::string>(const fs::path&)> open;
};

const Kind kinds[] = {
    {"catalog", "cache local : ", catalog_schema_version,
     [](const fs::path& p) -> std::tuple<std::string, bool, std::string> {
       auto c = open_catalog_cache(p);
       if (!c) return {c.error().text(), false, ""};
       return {"", c->needs_full_sync, one_text(c->cache.db(), "SELECT CAST(COUNT(*) AS TEXT) FROM products")};
     }},
    {"sales", "cache des ventes : ", sales_cache_version,
     [](const fs::path& p) -> std::tuple<std::string, bool, std::string> {
       auto c = open_sales_cache(p);
       if (!c) return {c.error().text(), false, ""};
       return {"", c->needs_full_copy(), one_text(c->db(), "SELECT CAST(COUNT(*) AS TEXT) FROM orders")};
     }},
};

class CacheFileTest : public testing::StoreTest {
protected:
  fs::path path() const { return file("p1.db"); }
  // A file of another version in WAL mode whose log still holds committed pages, as a
  // program killed with the file open leaves it.
  void outdated_with_live_log(std::int64_t version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    raw_exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                 "CREATE TABLE orders (id INTEGER PRIMARY KEY, row TEXT); CREATE TABLE products (id INTEGER);"
                 "PRAGMA user_version = " + std::to_string(version + 1) + ";");
    for (int i = 0; i < 200; ++i)
      raw_exec(db, "INSERT INTO orders (row) VALUES (printf('%.500c', 'x'))");
    for (const char* s : {"", "-wal", "-shm"}) fs::copy_file(with(path(), s), with(file("kept"), s));
    sqlite3_close(db);
    for (const char* s : {"", "-wal", "-shm"})
      fs::copy_file(with(file("kept"), s), with(path(), s), fs::copy_options::overwrite_existing);
  }
};

TEST_F(CacheFileTest, FilesThatAreNoCurrentCacheAreReplacedWithTheirLogs) {
  for (const Kind& k : kinds) {
    const struct Case {
      const char* what;
      std::function<void()> make;
    } cases[] = {
        {"another version with a live write-ahead log", [&] { outdated_with_live_log(k.version); }},
        {"a text file", [&] { std::ofstream(path()) << "ceci n'est pas une base SQLite\n"; }},
        {"a cache cut in half",
         [&] {
           std::get<0>(k.open(path()));
           sqlite3* db = nullptr;
           ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
           raw_exec(db, "CREATE TABLE filler (t TEXT)");
           for (int i = 0; i < 100; ++i) raw_exec(db, "INSERT INTO filler VALUES (printf('%.2000c', 'y'))");
           raw_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
           sqlite3_close(db);
           fs::resize_file(path(), fs::file_size(path()) / 2);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.what);
      for (const char* s : {"", "-wal", "-shm"}) fs::remove(with(path(), s));
      for (const char* s : {"", "-wal", "-shm"}) fs::remove(with(file("kept"), s));
      c.make();
      auto [error, needs_copy, rows] = k.open(path());
      EXPECT_EQ(error, "");
      EXPECT_TRUE(needs_copy);
      EXPECT_EQ(rows, "0");
      // The new file reopens as a current cache: no old log was replayed into it.
      auto [again, again_needs_copy, again_rows] = k.open(path());
      EXPECT_EQ(again, "");
      EXPECT_EQ(again_rows, "0");
      auto db = Database::open(path().string(), Layer::SalesCache);
      ASSERT_TRUE(db);
      EXPECT_EQ(one_text(*db, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(one_text(*db, "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"),
                std::to_string(k.version));
    }
  }
}

TEST_F(CacheFileTest, ABusyFileIsReportedAndKept) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(with(path(), s));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    raw_exec(other, "CREATE TABLE orders (id INTEGER); CREATE TABLE products (id INTEGER);"
                    "INSERT INTO orders VALUES (1); PRAGMA user_version = 99;");
    // Another program holds the file: after the 5 s wait, the error, and nothing removed.
    raw_exec(other, "BEGIN EXCLUSIVE");
    EXPECT_EQ(std::get<0>(k.open(path())), std::string(k.prefix) + "database is locked");
    raw_exec(other, "ROLLBACK");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT COUNT(*) FROM orders", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(other);
  }
}

TEST_F(CacheFileTest, AFileThatCannotBeOpenedIsReported) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(std::get<0>(k.open(file("absent") / "p1.db")), std::string(k.prefix) + "unable to open database file");
    // A folder in the file's place is no file to replace.
    fs::create_directories(file("folder.db") / "inside");
    EXPECT_EQ(std::get<0>(k.open(file("folder.db"))).rfind(k.prefix, 0), 0u);
    EXPECT_TRUE(fs::is_directory(file("folder.db") / "inside"));
  }
}

}  // namespace
}  // namespace vrk::store
