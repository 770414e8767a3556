/*
 * Checks the SQLite wrapper against a real database file: the text of its errors, parameter
 * binding, typed column reads, transactions and the statement cache. Tests open t.db through the
 * fixture, run SQL with exec or a prepared statement, and compare the value or the exact message
 * that comes back. Messages begin with a prefix chosen by the layer given at opening, so the
 * expected texts change with the layer. Lifetimes matter throughout: leaving a scope is what rolls
 * a transaction back, returns a cached statement or closes the connection.
 */
#include "vrk/store/database.hpp"

#include <sqlite3.h>

#include <functional>

#include "store_fixture.hpp"

namespace vrk::store {
namespace {

using testing::error_text;

class DatabaseTest : public testing::StoreTest {
protected:
  Database open(Layer layer = Layer::SalesCache) {
    auto db = Database::open(file("t.db").string(), layer);
    EXPECT_TRUE(db) << error_text(db);
    return std::move(*db);
  }
  // Yields -1 when the query fails or gives no row, a value COUNT(*) cannot produce, so the
  // caller's comparison fails too.
  std::int64_t count(Database& db, std::string_view sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << error_text(st);
    auto n = st->first([](Row& r) { return r.get<std::int64_t>(0); });
    EXPECT_TRUE(n) << error_text(n);
    return n && *n ? **n : -1;
  }
};

TEST_F(DatabaseTest, FailuresCarryTheDatabasePrefix) {
  struct Case {
    Layer layer;
    std::string expected;
  };
  const Case cases[] = {
      {Layer::Journal, "journal : no such table: missing_table"},
      {Layer::SalesCache, "cache des ventes : no such table: missing_table"},
      {Layer::CatalogCache, "cache local : no such table: missing_table"},
  };
  // Each pass reopens the same t.db, the previous connection having closed at the end of the loop
  // body; only the layer differs.
  for (const auto& c : cases) {
    Database db = open(c.layer);
    EXPECT_EQ(error_text(db.exec("SELECT * FROM missing_table")), c.expected);
    // SQLite resolves table names while compiling, so prepare fails here without a step.
    EXPECT_EQ(error_text(db.prepare("SELECT * FROM missing_table")), c.expected);
    EXPECT_EQ(db.exec("SELECT * FROM missing_table").error().kind(), AppError::Kind::Server);
  }
}

TEST_F(DatabaseTest, OpenFailureIsAnError) {
  // SQLite creates a missing file but not its missing parent directories, so this path cannot be
  // opened.
  auto db = Database::open(file("missing/dir/t.db").string(), Layer::Journal);
  EXPECT_EQ(error_text(db), "journal : unable to open database file");
}

TEST_F(DatabaseTest, OpensWithBusyTimeoutAndExtendedCodes) {
  Database db = open();
  // Another connection holds the write lock: the statement waits, then fails with the
  // extended code's message rather than at once.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file("t.db").c_str(), &other), SQLITE_OK);
  // CREATE TABLE commits by itself; BEGIN EXCLUSIVE then stays open and keeps the file locked
  // until the connection is closed below.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (x); BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db.handle(), 50);  // keep the test short; open() set 5000
  EXPECT_EQ(error_text(db.exec("INSERT INTO t VALUES (1)")), "cache des ventes : database is locked");
  EXPECT_EQ(sqlite3_extended_errcode(db.handle()), SQLITE_BUSY);
  sqlite3_close(other);
}

TEST_F(DatabaseTest, OnlyOneStatementPerQuery) {
  Database db = open();
  EXPECT_EQ(error_text(db.prepare("SELECT 1; SELECT 2")),
            "cache des ventes : plusieurs instructions dans une seule requête");
  // SQLite compiles blank text to a null statement without reporting an error, so the wrapper has
  // to detect this case itself. Blank text after one complete statement is accepted, as the next
  // check shows.
  EXPECT_EQ(error_text(db.prepare("  ")), "cache des ventes : requête vide");
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));
}

TEST_F(DatabaseTest, BindsInOrderByNameAndNull) {
  Database db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d TEXT)"));
  // SQLite gives a named parameter the next free number, so :c is parameter 3 and ?4 follows it.
  auto ins = db.prepare("INSERT INTO t VALUES (?1, ?2, :c, ?4)");
  ASSERT_TRUE(ins);
  const std::optional<std::string> none;
  // Values go to parameters 1 to 4 in order, so 1.5 reaches :c and the empty optional becomes
  // NULL. The quote and the DROP TABLE are bound as data and must come back unchanged.
  ASSERT_TRUE(ins->bind(std::int64_t{-7}, std::string("l'été; DROP TABLE t"), 1.5, none));
  // Replaces only the 1.5 bound above; the row read back holds 2.25 beside the three other values.
  ASSERT_TRUE(ins->bind_name(":c", 2.25));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(error_text(ins->bind_name(":nope", 1)), "cache des ventes : paramètre inconnu : :nope");
  // Five values for four parameters: the message is SQLite's own for an index out of range, though
  // it speaks of a column.
  EXPECT_EQ(error_text(ins->bind(1, "a", 2.0, "d", 5)), "cache des ventes : column index out of range");

  auto sel = db.prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(sel);
  struct R {
    std::int64_t a;
    std::string b;
    double c;
    std::optional<std::string> d;
  };
  auto rows = sel->rows([](Row& r) {
    return R{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<double>(2), r.get<std::optional<std::string>>(3)};
  });
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].a, -7);
  EXPECT_EQ((*rows)[0].b, "l'été; DROP TABLE t");
  EXPECT_EQ((*rows)[0].c, 2.25);
  EXPECT_EQ((*rows)[0].d, std::nullopt);
}

TEST_F(DatabaseTest, ReadingTheWrongTypeFails) {
  Database db = open(Layer::Journal);
  ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (-1, NULL)"));
  struct Case {
    std::function<Result<std::optional<int>>(Statement&)> read;
    std::string expected;
  };
  // The row is (-1, NULL). SQLite would convert an integer to text on request, but the typed read
  // refuses. As uint32_t, -1 has the right storage type and still fails on range, and column 5
  // lies beyond the two selected.
  const Case cases[] = {
      {[](Statement& s) { return s.first([](Row& r) { return static_cast<int>(r.get<std::string>(0).size()); }); },
       "journal : type de colonne invalide : integer en colonne 0 (id), attendu text"},
      {[](Statement& s) { return s.first([](Row& r) { return static_cast<int>(r.get<std::string>(1).size()); }); },
       "journal : type de colonne invalide : null en colonne 1 (name), attendu text"},
      {[](Statement& s) { return s.first([](Row& r) { return static_cast<int>(r.get<std::uint32_t>(0)); }); },
       "journal : valeur hors limites en colonne 0 (id) : -1"},
      {[](Statement& s) { return s.first([](Row& r) { return static_cast<int>(r.get<std::int64_t>(5)); }); },
       "journal : colonne 5 absente"},
  };
  for (const auto& c : cases) {
    auto st = db.prepare("SELECT id, name FROM t");
    ASSERT_TRUE(st);
    EXPECT_EQ(error_text(c.read(*st)), c.expected);
  }
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  Database db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x INTEGER)"));
  // Returning before commit destroys tx while the transaction is open, which rolls the insert
  // back. The count is therefore 0 after the first call and 1 after the second.
  auto early_exit = [&](bool commit) -> Status {
    auto tx = db.begin();
    if (!tx) return vrk::base::fail(tx.error());
    if (auto r = db.exec("INSERT INTO t VALUES (1)"); !r) return r;
    if (!commit) return vrk::base::fail(AppError::server("stop"));
    return tx->commit();
  };
  EXPECT_FALSE(early_exit(false));
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 0);
  EXPECT_TRUE(early_exit(true));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);

  // A transaction SQLite already ended (a failed statement under ON CONFLICT ROLLBACK)
  // is not rolled back twice.
  ASSERT_TRUE(db.exec("CREATE TABLE u (x INTEGER UNIQUE ON CONFLICT ROLLBACK); INSERT INTO u VALUES (1)"));
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    // The duplicate 1 makes SQLite end the whole transaction, taking the 2 inserted into t with
    // it. tx is still alive and is destroyed at the closing brace with nothing left to roll back.
    EXPECT_FALSE(db.exec("INSERT INTO u VALUES (1)"));
    EXPECT_FALSE(db.in_transaction());
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DatabaseTest, StatementCacheReusesAndKeepsSixteen) {
  Database db = open();
  sqlite3_stmt* first = nullptr;
  {
    auto st = db.cached("SELECT ?1");
    ASSERT_TRUE(st);
    first = st->handle();
    ASSERT_TRUE(st->bind(3));
    // Left on its row with 3 bound, so the next checkout shows whether both the position and the
    // binding are cleared.
    ASSERT_TRUE(st->step());
  }
  {
    // Same text: the same prepared statement, reset, bindings cleared.
    auto st = db.cached("SELECT ?1");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->handle(), first);
    auto v = st->first([](Row& r) { return r.get<std::optional<std::int64_t>>(0); });
    ASSERT_TRUE(v);
    // An unbound parameter reads as NULL; a 3 here would be the earlier binding leaking through.
    EXPECT_EQ(**v, std::nullopt);
    // Checked out twice at once: both work, one is kept.
    auto again = db.cached("SELECT ?1");
    ASSERT_TRUE(again);
    EXPECT_NE(again->handle(), first);
  }
  EXPECT_EQ(db.cached_statements(), 1u);
  // Forty different texts, each statement released before the next is asked for, so the cache
  // passes its limit of 16 and has to drop some.
  for (int i = 0; i < 40; ++i) {
    auto st = db.cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->run());
  }
  EXPECT_EQ(db.cached_statements(), 16u);
  auto st = db.cached("SELECT 39");
  ASSERT_TRUE(st);
  auto v = st->first([](Row& r) { return r.get<std::int64_t>(0); });
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, 39);
}

TEST_F(DatabaseTest, StatementsSurviveMovesAndClosing) {
  // Declared outside the block so that it outlives the connection.
  std::optional<Statement> st;
  {
    Database db = open();
    auto cached = db.cached("SELECT 5");
    ASSERT_TRUE(cached);
    st.emplace(std::move(*cached));
    // Both the statement and its connection have now moved to new objects, and the statement must
    // still run.
    Database moved = std::move(db);
    auto v = st->first([](Row& r) { return r.get<std::int64_t>(0); });
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, 5);
  }
  st.reset();  // the connection is gone: the statement finalizes itself
}

}  // namespace
}  // namespace vrk::store
