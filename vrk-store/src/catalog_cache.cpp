#include "vrk/store/catalog_cache.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "grid_memo.hpp"
#include "text_spool.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::store {

using vrk::base::Decimal;
using vrk::base::fail;
using vrk::records::CategoryRow;
using vrk::records::ProductRow;
namespace fs = std::filesystem;

// Builds the handles, whose constructors are private to this file.
struct CatalogCacheAccess {
  static CatalogCache cache(detail::PathClaim claim, fs::path path, Database db) {
    auto memo = std::make_shared<detail::GridMemo>();
    count_writes(db, *memo);
    return CatalogCache(std::move(claim), std::move(path), std::move(db), std::move(memo));
  }
  // Every row written into the main file moves the handle's data version (the temporary
  // tables of searches and selections do not); the hook runs inside SQLite's own calls.
  static void count_writes(Database& db, detail::GridMemo& memo) {
    sqlite3_update_hook(
        db.handle(),
        [](void* memo, int, const char* database, const char*, sqlite3_int64) {
          if (std::string_view(database) == "main") ++static_cast<detail::GridMemo*>(memo)->writes;
        },
        &memo);
  }
  static detail::GridMemo& memo(CatalogCache& c) { return *c.memo_; }
  static CacheRebuild rebuild(detail::PathClaim claim, fs::path path, fs::path live, Database db,
                              std::shared_ptr<detail::TextSpool> texts) {
    return CacheRebuild(std::move(claim), std::move(path), std::move(live), std::move(db), std::move(texts));
  }
  static Database& db(CacheRebuild& r) { return r.db_; }
  static detail::TextSpool& texts(CacheRebuild& r) { return *r.texts_; }
  static std::mutex& lock(CacheRebuild& r) { return *r.lock_; }
  static Database& db(CatalogCache& c) { return c.db_; }
};

namespace {

// The memory map and the page cache make a full scan of a large catalog about twice as
// fast; temporary tables (search hits, selections) stay in memory.
constexpr std::string_view connection_pragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA recursive_triggers = ON;"
    " PRAGMA mmap_size = 1073741824; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -65536;";

// The schema batch in the pieces a full copy runs apart: its side file is filled without
// the insert trigger and the secondary indexes, which are made once at its end.
constexpr std::string_view schema_products = R"(
CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    reference TEXT NOT NULL,
    name TEXT NOT NULL,
    category_id INTEGER NOT NULL,
    category TEXT NOT NULL,
    price TEXT NOT NULL,          -- HT, décimal exact
    price_ttc TEXT NOT NULL,      -- calculé en Decimal à l'écriture
    wholesale_price TEXT NOT NULL,
    tax_rate TEXT NOT NULL,
    margin TEXT,                  -- taux de marque en %, NULL si prix nul
    quantity INTEGER NOT NULL,
    ean13 TEXT NOT NULL,
    weight TEXT NOT NULL,
    active INTEGER NOT NULL,
    date_upd TEXT NOT NULL,
    image_id INTEGER NOT NULL DEFAULT 0
);
)";
constexpr std::string_view schema_product_indexes =
    R"(CREATE INDEX products_reference ON products (reference);
CREATE INDEX products_category ON products (category_id);
CREATE INDEX products_active ON products (active);
)";
constexpr std::string_view schema_fts =
    "CREATE VIRTUAL TABLE products_fts USING fts5 (name, reference, ean13, content = 'products', "
    "content_rowid = 'id');\n";
constexpr std::string_view schema_insert_trigger =
    R"(CREATE TRIGGER products_ai AFTER INSERT ON products BEGIN
    INSERT INTO products_fts (rowid, name, reference, ean13) VALUES (new.id, new.name, new.reference, new.ean13);
END;
)";
constexpr std::string_view schema_tables = R"(CREATE TRIGGER products_ad AFTER DELETE ON products BEGIN
    INSERT INTO products_fts (products_fts, rowid, name, reference, ean13) VALUES ('delete', old.id, old.name, old.reference, old.ean13);
END;
CREATE TRIGGER products_au AFTER UPDATE OF name, reference, ean13 ON products BEGIN
    INSERT INTO products_fts (products_fts, rowid, name, reference, ean13) VALUES ('delete', old.id, old.name, old.reference, old.ean13);
    INSERT INTO products_fts (rowid, name, reference, ean13) VALUES (new.id, new.name, new.reference, new.ean13);
END;
CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE categories (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    depth INTEGER NOT NULL,
    position INTEGER NOT NULL,
    active INTEGER NOT NULL,
    is_root INTEGER NOT NULL
);
CREATE TABLE product_categories (
    product_id INTEGER NOT NULL,
    category_id INTEGER NOT NULL,
    PRIMARY KEY (product_id, category_id)
) WITHOUT ROWID;
)";
constexpr std::string_view schema_membership_index =
    "CREATE INDEX product_categories_category ON product_categories (category_id);\n";
constexpr std::string_view schema_delete_trigger =
    R"(CREATE TRIGGER products_categories_ad AFTER DELETE ON products BEGIN
    DELETE FROM product_categories WHERE product_id = old.id;
END;
)";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

const std::string& schema_batch() {
  static const std::string batch =
      joined({schema_products, schema_product_indexes, schema_fts, schema_insert_trigger, schema_tables,
              schema_membership_index, schema_delete_trigger});
  return batch;
}

// A full copy's side file while it fills.
const std::string& rebuild_batch() {
  static const std::string batch =
      joined({schema_products, schema_fts, schema_tables, schema_delete_trigger});
  return batch;
}

// One index per grid sort key, so a page deep in a sorted view reads an index instead of
// sorting. A full copy builds them once at its end rather than row by row.
constexpr std::string_view sort_index_batch = R"(
CREATE INDEX IF NOT EXISTS products_sort_name ON products (name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS products_sort_category ON products (category COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS products_sort_price ON products (CAST(price AS REAL));
CREATE INDEX IF NOT EXISTS products_sort_price_ttc ON products (CAST(price_ttc AS REAL));
CREATE INDEX IF NOT EXISTS products_sort_wholesale_price ON products (CAST(wholesale_price AS REAL));
CREATE INDEX IF NOT EXISTS products_sort_margin ON products (CAST(margin AS REAL));
CREATE INDEX IF NOT EXISTS products_sort_quantity ON products (quantity);
CREATE INDEX IF NOT EXISTS products_sort_ean13 ON products (ean13);
)";

constexpr std::string_view sql_product_insert =
    "INSERT INTO products (id, reference, name, category_id, category, price, price_ttc, wholesale_price,\n"
    "               tax_rate, margin, quantity, ean13, weight, active, date_upd, image_id)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
constexpr std::string_view sql_memberships_read =
    "SELECT category_id FROM product_categories WHERE product_id = ?1 ORDER BY category_id";
constexpr std::string_view sql_membership_remove = "DELETE FROM product_categories WHERE product_id = ?1";
constexpr std::string_view sql_membership_insert =
    "INSERT OR IGNORE INTO product_categories (product_id, category_id) VALUES (?1, ?2)";
constexpr std::string_view sql_product_delete = "DELETE FROM products WHERE id = ?1";
constexpr std::string_view sql_categories_clear = "DELETE FROM categories";
constexpr std::string_view sql_category_insert =
    "INSERT INTO categories (id, parent_id, name, depth, position, active, is_root)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view sql_cursor_set = "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('cursor', ?1)";
constexpr std::string_view sql_full_sync_state =
    "INSERT INTO sync_state (key, value) VALUES ('cursor', ?1), ('full_sync_at', ?2)";

constexpr int rename_attempts = 21;
constexpr std::chrono::milliseconds rename_pause{150};

AppError cache_error(std::string_view message) { return vrk::base::layer_error(Layer::CatalogCache, message); }

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

std::string digits(std::uint64_t v) { return std::to_string(v); }

std::optional<std::string> read_sync_state(Database& db, std::string_view key, Status& status) {
  auto st = db.cached("SELECT value FROM sync_state WHERE key = ?1");
  if (!st) {
    status = fail(st.error());
    return std::nullopt;
  }
  if (auto b = st->bind(key); !b) {
    status = b;
    return std::nullopt;
  }
  auto v = st->first([](Row& r) { return r.get<std::string>(0); });
  if (!v) {
    status = fail(v.error());
    return std::nullopt;
  }
  return *v;
}

struct OpenedConnection {
  Database db;
  bool needs_full_sync = false;
};

Status configure(Database& db) { return db.exec(connection_pragmas); }

// Runs a checkpoint that empties the write-ahead log into the main file.
Status checkpoint(Database& db) {
  VRK_TRY(st, db.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  VRK_TRY(busy, st.first([](Row& r) { return r.get<std::int64_t>(0); }));
  if (busy.value_or(0) != 0) return fail(cache_error("point de contrôle incomplet, base occupée"));
  return {};
}

// The user_version of a cache file there already; nothing when there is none, or it
// cannot be read (the opening rule then decides).
std::optional<std::int64_t> existing_version(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return std::nullopt;
  auto db = Database::open(path.string(), Layer::CatalogCache);
  if (!db) return std::nullopt;
  auto st = db->prepare("PRAGMA user_version");
  if (!st) return std::nullopt;
  auto v = st->first([](Row& r) { return r.get<std::int64_t>(0); });
  // Version 0 is a file the program never wrote.
  if (!v || !*v || **v == 0) return std::nullopt;
  return **v;
}

// Opening without the path claim: also the reopen after a swap, whose handle keeps its claim.
Result<OpenedConnection> open_at(const fs::path& path) {
  const auto before = existing_version(path);
  VRK_TRY(opened,
          open_cache_file(path, {Layer::CatalogCache, catalog_schema_version, connection_pragmas,
                                 "SELECT 1 FROM sync_state WHERE key = 'cursor'", create_catalog_schema}));
  // A cache of an earlier version was replaced by an empty one: the copy about to be made
  // is not the first, and the synchronisation says so.
  if (before && *before != catalog_schema_version && opened.needs_full_copy) {
    VRK_TRY(st, opened.db.prepare("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, ?2)"));
    VRK_CHECK(st.execute(std::string(replaced_version_key), std::to_string(*before)));
  }
  return OpenedConnection{std::move(opened.db), opened.needs_full_copy};
}

// Hands a file's written pages to the disk without waiting for them, so that a later sync
// finds less to wait for. Only a hint: a file that cannot be opened is simply not helped.
class SideFileWriteback {
 public:
  explicit SideFileWriteback(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  void start() const {
    if (fd_.get() >= 0) ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  vrk::base::UniqueFd fd_;
};

template <class Body>
Status in_transaction(Database& db, Body&& body) {
  VRK_TRY(tx, db.begin());
  VRK_CHECK(body());  // the guard rolls back
  return tx.commit();
}

std::string decimal_text(const Decimal& d) { return d.to_string(); }

constexpr int sqlite_log_pages = 1000;  // SQLite's own bound, every other commit's

// Runs `write`, whose commit then leaves the log to `checkpoint_passive`: a checkpoint
// there would cost a delta several times its own writes.
template <class Write>
Status leaving_checkpoint(Database& db, Write&& write) {
  sqlite3_wal_autocheckpoint(db.handle(), deferred_log_pages);
  Status done = write();
  sqlite3_wal_autocheckpoint(db.handle(), sqlite_log_pages);
  return done;
}

}  // namespace

// ---- path claims ----

namespace detail {
namespace {
std::mutex claims_lock;
std::set<std::string>& claims() {
  static std::set<std::string> held;
  return held;
}
}  // namespace

Result<PathClaim> PathClaim::take(const fs::path& path) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = fs::absolute(path, ec).lexically_normal();
  std::lock_guard guard(claims_lock);
  if (!claims().insert(key.string()).second)
    return fail(cache_error("fichier déjà ouvert : " + path.string()));
  return PathClaim(key.string());
}

PathClaim& PathClaim::operator=(PathClaim&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
  }
  return *this;
}

void PathClaim::release() {
  if (key_.empty()) return;
  std::lock_guard guard(claims_lock);
  claims().erase(key_);
  key_.clear();
}

std::error_code rename_with_retry(const fs::path& from, const fs::path& to, const RenameFn& rename,
                                  const PauseFn& pause) {
  for (int attempt = 1;; ++attempt) {
    std::error_code ec = rename(from, to);
    if (!ec) return ec;
    if (attempt >= rename_attempts || ec != std::errc::permission_denied) return ec;
    pause(rename_pause);
  }
}
}  // namespace detail

// ---- files and connections ----

Result<Database> open_catalog_connection(const fs::path& path) {
  VRK_TRY(db, Database::open(path.string(), Layer::CatalogCache));
  VRK_CHECK(configure(db));
  return db;
}

namespace {
// `rebuild`: a full copy's side file, whose indexes and insert trigger come at its end.
Result<Database> create_schema(const fs::path& path, bool rebuild) {
  VRK_TRY(db, open_catalog_connection(path));
  // The side file has no reader while it fills and a failed copy is thrown away: its
  // pages are written once, in place rather than through the write-ahead log, with no
  // sync per page. It goes back to WAL, and is synced, before the swap. It is not mapped:
  // building its indexes reads the whole file, which mapped would count in the program's
  // memory (a million products: 372 MB at peak instead of 163 MB).
  if (rebuild)
    VRK_CHECK(db.exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA mmap_size = 0"));
  VRK_CHECK(db.exec(rebuild ? rebuild_batch() : schema_batch()));
  if (!rebuild) VRK_CHECK(db.exec(sort_index_batch));
  VRK_CHECK(db.exec("PRAGMA user_version = " + std::to_string(catalog_schema_version)));
  return db;
}
}  // namespace

Result<Database> create_catalog_schema(const fs::path& path) {
  return create_schema(path, false);
}

Result<OpenedCatalogCache> open_catalog_cache(const fs::path& path) {
  VRK_TRY(claim, detail::PathClaim::take(path));
  VRK_TRY(opened, open_at(path));
  return OpenedCatalogCache{CatalogCacheAccess::cache(std::move(claim), path, std::move(opened.db)),
                            opened.needs_full_sync};
}

Result<std::int64_t> product_count(CatalogCache& cache) {
  VRK_TRY(st, cache.db().cached("SELECT COUNT(*) FROM products"));
  VRK_TRY(n, st.first([](Row& r) { return r.get<std::int64_t>(0); }));
  return n.value_or(0);
}

Result<std::optional<std::string>> sync_state_get(CatalogCache& cache, std::string_view key) {
  Status status;
  auto value = read_sync_state(cache.db(), key, status);
  if (!status) return fail(status.error());
  return value;
}

Status sync_state_set(CatalogCache& cache, std::string_view key, std::string_view value) {
  VRK_TRY(st, cache.db().cached("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, ?2)"));
  VRK_CHECK(st.bind(key, value));
  return leaving_checkpoint(cache.db(), [&] { return st.run(); });
}

// ---- full copy ----

namespace {
// Beside a full copy's side file: its rows' texts, then their text index on its own.
fs::path texts_path(const fs::path& side) {
  return with_suffix(side, ".texts");
}
fs::path text_index_path(const fs::path& side) {
  return with_suffix(side, ".fts");
}
}  // namespace

Result<CacheRebuild> begin_full_sync(const CatalogCache& cache) {
  const fs::path rebuild_path = with_suffix(cache.path(), ".new");
  // Two copies into one side file would delete each other's work.
  VRK_TRY(claim, detail::PathClaim::take(rebuild_path));
  remove_db_files(rebuild_path);
  remove_db_files(text_index_path(rebuild_path));
  VRK_TRY(db, create_schema(rebuild_path, true));
  VRK_TRY(texts, detail::TextSpool::create(texts_path(rebuild_path)));
  return CatalogCacheAccess::rebuild(std::move(claim), rebuild_path, cache.path(), std::move(db),
                                     std::move(texts));
}

namespace {
// The text index of every row written, built from their texts into a file of its own, as
// the side file's text index would be: the same table, filled in id order in one
// transaction. Its rows are then copied into the side file's (the index's own tables hold
// nothing that depends on the file they are in).
Status build_text_index(const detail::TextSpool& texts, const fs::path& path) {
  VRK_TRY(db, Database::open(path.string(), Layer::CatalogCache));
  VRK_CHECK(db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -8192"));
  VRK_CHECK(db.exec(schema_fts));
  return in_transaction(db, [&]() -> Status {
    VRK_TRY(insert,
            db.prepare("INSERT INTO products_fts (rowid, name, reference, ean13) VALUES (?1, ?2, ?3, ?4)"));
    return texts.each(
        [&](std::uint64_t id, std::string_view name, std::string_view reference, std::string_view ean13) {
          return insert.execute(static_cast<std::int64_t>(id), name, reference, ean13);
        });
  });
}

struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() { remove_db_files(path); }
};

constexpr std::string_view sql_text_index_copy =
    "DELETE FROM products_fts_data; DELETE FROM products_fts_idx; DELETE FROM products_fts_docsize;\n"
    "INSERT INTO products_fts_data SELECT * FROM built.products_fts_data;\n"
    "INSERT INTO products_fts_idx SELECT * FROM built.products_fts_idx;\n"
    "INSERT INTO products_fts_docsize SELECT * FROM built.products_fts_docsize;\n";

// Each index's keys sorted in runs of 8 MB by helper threads while the table is still
// being read, rather than in one run once it is read; less memory than the cache's 64 MB.
std::string index_sorter_pragmas() {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return "PRAGMA cache_size = -8192; PRAGMA threads = " + std::to_string(threads);
}
}  // namespace

Status finish_full_sync(CacheRebuild&& rebuild_in, CatalogCache& cache, std::uint64_t cursor,
                        std::string_view time_text) {
  CacheRebuild rebuild = std::move(rebuild_in);
  {
    Database db = std::move(CatalogCacheAccess::db(rebuild));
    std::string time;
    for (char c : time_text)
      if (c != '\'') time += c;
    // What the side file was filled without, made once: the indexes, while the text
    // index is built from the rows' texts on another thread, then copied in; the insert
    // trigger; then the planner's statistics, from a sample of each index (reading every
    // index whole costs as much as building one), and the sync state. Each step's pages
    // go to the disk while the next one is built, so the sync before the swap waits only
    // for the last step's.
    static const std::string index_batch =
        joined({schema_product_indexes, schema_membership_index, sort_index_batch});
    static const std::string last_batch =
        joined({sql_text_index_copy, schema_insert_trigger, "PRAGMA analysis_limit = 1000; ANALYZE;\n"});
    const fs::path built = text_index_path(rebuild.path());
    const RemovedAtEnd built_gone{built};
    const SideFileWriteback writeback(rebuild.path());
    writeback.start();
    Status indexes, text_index;
    vrk::base::run_at_once(2, [&](std::size_t k) {
      if (k == 1) {
        text_index = build_text_index(CatalogCacheAccess::texts(rebuild), built);
        return;
      }
      indexes = db.exec(index_sorter_pragmas());
      if (indexes) indexes = in_transaction(db, [&] { return db.exec(index_batch); });
    });
    VRK_CHECK(indexes);
    VRK_CHECK(text_index);
    writeback.start();
    {
      VRK_TRY(attach, db.prepare("ATTACH DATABASE ?1 AS built"));
      VRK_CHECK(attach.execute(built.string()));
    }
    auto last_step = [&]() -> Status {
      VRK_CHECK(db.exec(last_batch));
      VRK_TRY(st, db.prepare(sql_full_sync_state));
      return st.execute(digits(cursor), time);
    };
    VRK_CHECK(in_transaction(db, last_step));
    VRK_CHECK(db.exec("DETACH DATABASE built; PRAGMA synchronous = NORMAL; PRAGMA journal_mode = WAL"));
  }  // the side file's connection is closed here, on success and failure alike

  // The live file is checkpointed before its companions go: nothing committed is lost if
  // the rename fails and the old file stays in place.
  Database& live = CatalogCacheAccess::db(cache);
  VRK_CHECK(checkpoint(live));
  VRK_TRY(memory, Database::open(":memory:", Layer::CatalogCache));
  live = std::move(memory);  // closes the live file

  // A stale write-ahead log must not be replayed into the new file.
  std::error_code ignored;
  fs::remove(with_suffix(cache.path(), "-wal"), ignored);
  fs::remove(with_suffix(cache.path(), "-shm"), ignored);
  const std::error_code renamed = detail::rename_with_retry(
      rebuild.path(), cache.path(),
      [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
      [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
  fs::remove(with_suffix(rebuild.path(), "-wal"), ignored);
  fs::remove(with_suffix(rebuild.path(), "-shm"), ignored);

  CatalogCacheAccess::memo(cache).new_connection();
  VRK_TRY(reopened, open_at(cache.path()));
  live = std::move(reopened.db);
  CatalogCacheAccess::count_writes(live, CatalogCacheAccess::memo(cache));
  if (renamed) return fail(cache_error(renamed.message()));
  return {};
}

// ---- writes ----

Result<DerivedPrices> derive_prices(const ProductRow& row) {
  auto overflow = [&](const AppError& e) {
    return fail(cache_error(e.text() + " (produit " + digits(row.id) + ")"));
  };
  const Decimal hundred = Decimal::from_int(100);
  DerivedPrices out;
  auto rate = hundred.add(row.tax_rate);
  if (!rate) return overflow(rate.error());
  auto gross = row.price.mul(*rate);
  if (!gross) return overflow(gross.error());
  auto ttc = gross->div(hundred);
  if (!ttc) return overflow(ttc.error());
  auto ttc6 = ttc->round_dp(6).with_scale(6);
  if (!ttc6) return overflow(ttc6.error());
  out.price_ttc = *ttc6;
  if (!row.price.is_zero()) {
    auto diff = row.price.sub(row.wholesale_price);
    if (!diff) return overflow(diff.error());
    auto scaled = diff->mul(hundred);
    if (!scaled) return overflow(scaled.error());
    auto rate_pct = scaled->div(row.price);
    if (!rate_pct) return overflow(rate_pct.error());
    auto margin1 = rate_pct->round_dp(1).with_scale(1);
    if (!margin1) return overflow(margin1.error());
    out.margin = *margin1;
  }
  return out;
}

namespace {

// A product's stored columns after `id`, in the order of the insert: null, integer or text.
using Cell = std::variant<std::monostate, std::int64_t, std::string>;
constexpr std::array<std::string_view, 15> product_columns{
    "reference", "name",   "category_id", "category", "price",  "price_ttc", "wholesale_price", "tax_rate",
    "margin",    "quantity", "ean13",     "weight",   "active", "date_upd",  "image_id"};
constexpr std::array<bool, 15> integer_column{false, false, true,  false, false, false, false, false,
                                               false, true,  false, false, true,  false, true};

// A row's decimal columns as the cache stores them.
struct ProductTexts {
  std::string price, price_ttc, wholesale_price, tax_rate;
  std::optional<std::string> margin;
  std::string weight;
};

Result<ProductTexts> product_texts(const ProductRow& row) {
  VRK_TRY(derived, derive_prices(row));
  ProductTexts t{decimal_text(row.price),
                 decimal_text(derived.price_ttc),
                 decimal_text(row.wholesale_price),
                 decimal_text(row.tax_rate),
                 std::nullopt,
                 decimal_text(row.weight)};
  if (derived.margin) t.margin = decimal_text(*derived.margin);
  return t;
}

Result<std::array<Cell, 15>> product_cells(const ProductRow& row) {
  VRK_TRY(t, product_texts(row));
  std::array<Cell, 15> c;
  c[0] = row.reference;
  c[1] = row.name;
  c[2] = static_cast<std::int64_t>(row.category_id);
  c[3] = row.category;
  c[4] = std::move(t.price);
  c[5] = std::move(t.price_ttc);
  c[6] = std::move(t.wholesale_price);
  c[7] = std::move(t.tax_rate);
  if (t.margin) c[8] = std::move(*t.margin);
  c[9] = row.quantity;
  c[10] = row.ean13;
  c[11] = std::move(t.weight);
  c[12] = std::int64_t{row.active ? 1 : 0};
  c[13] = row.date_upd;
  c[14] = static_cast<std::int64_t>(row.image_id);
  return c;
}

Status bind_cell(Statement& st, int index, const Cell& cell) {
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return st.bind_at(index, *i);
  if (const auto* t = std::get_if<std::string>(&cell)) return st.bind_at(index, *t);
  return st.bind_at(index, std::nullopt);
}

const std::string& sql_product_read() {
  static const std::string sql = [] {
    std::string out = "SELECT ";
    for (std::size_t i = 0; i < product_columns.size(); ++i) out += (i ? ", " : "") + std::string(product_columns[i]);
    return out + " FROM products WHERE id = ?1";
  }();
  return sql;
}

// The stored row, or none when the product is not cached yet.
Result<std::optional<std::array<Cell, 15>>> stored_cells(Database& db, std::int64_t id) {
  VRK_TRY(st, db.cached(sql_product_read()));
  VRK_CHECK(st.bind(id));
  return st.first([](Row& r) {
    std::array<Cell, 15> c;
    for (int i = 0; i < 15; ++i) {
      if (integer_column[static_cast<std::size_t>(i)]) {
        if (auto v = r.get<std::optional<std::int64_t>>(i)) c[static_cast<std::size_t>(i)] = *v;
      } else if (auto t = r.get<std::optional<std::string>>(i)) {
        c[static_cast<std::size_t>(i)] = std::move(*t);
      }
    }
    return c;
  });
}

// Rewrites only the columns that differ, so that an index (or the text index) whose
// columns did not change is not touched: a bulk price edit then updates three of the
// twelve indexes instead of all of them for every row.
Status update_changed(Database& db, std::int64_t id, const std::array<Cell, 15>& now,
                      const std::array<Cell, 15>& stored) {
  std::string sql;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i] != stored[i]) {
      sql += (changed.empty() ? "UPDATE products SET " : ", ") + std::string(product_columns[i]) + " = ?" +
             std::to_string(changed.size() + 2);
      changed.push_back(i);
    }
  if (changed.empty()) return {};
  sql += " WHERE id = ?1";
  VRK_TRY(st, db.cached(sql));
  VRK_CHECK(st.bind(id));
  for (std::size_t k = 0; k < changed.size(); ++k)
    VRK_CHECK(bind_cell(st, static_cast<int>(k + 2), now[changed[k]]));
  return st.run();
}

// A new row, its texts bound where they lie.
Status insert_product(Statement& insert, const ProductRow& row, const ProductTexts& t) {
  return insert.execute(static_cast<std::int64_t>(row.id), row.reference, row.name,
                        static_cast<std::int64_t>(row.category_id), row.category, t.price, t.price_ttc,
                        t.wholesale_price, t.tax_rate, t.margin, row.quantity, row.ean13, t.weight,
                        row.active, row.date_upd, static_cast<std::int64_t>(row.image_id));
}

// A row's categories as the cache links them, ascending and each once, appended to `out`
// as `as` makes them.
template <class T, class As>
void append_category_set(const ProductRow& row, std::vector<T>& out, As as) {
  const auto start = static_cast<std::ptrdiff_t>(out.size());
  for (std::uint64_t c : row.category_ids) out.push_back(as(static_cast<std::int64_t>(c)));
  std::sort(out.begin() + start, out.end());
  out.erase(std::unique(out.begin() + start, out.end()), out.end());
}

// The category links, rewritten only when the set differs from the stored one.
Status write_memberships(Database& db, Statement& add, const ProductRow& row, bool compare) {
  const auto id = static_cast<std::int64_t>(row.id);
  std::vector<std::int64_t> wanted;
  append_category_set(row, wanted, [](std::int64_t c) { return c; });
  if (compare) {
    VRK_TRY(st, db.cached(sql_memberships_read));
    VRK_CHECK(st.bind(id));
    VRK_TRY(stored, st.rows([](Row& r) { return r.get<std::int64_t>(0); }));
    if (stored == wanted) return {};
    VRK_TRY(remove, db.cached(sql_membership_remove));
    VRK_CHECK(remove.execute(id));
  }
  for (std::int64_t category : wanted) VRK_CHECK(add.execute(id, category));
  return {};
}

// Rows written by the thousand (a side file's links, a category tree) go in many to a
// statement: stepping a one-row insert costs about as much again as the row itself.
constexpr std::size_t rows_per_insert = 64;

// `head` followed by `rows_per_insert` rows of `columns` numbered parameters.
struct InsertMany {
  std::string sql;
  std::size_t columns = 0;
};

InsertMany insert_many(std::string_view head, std::size_t columns) {
  std::string sql = std::string(head) + " VALUES ";
  for (std::size_t i = 0; i < rows_per_insert; ++i) {
    sql += i ? ", (" : "(";
    for (std::size_t c = 0; c < columns; ++c) sql += (c ? ", ?" : "?") + std::to_string(columns * i + c + 1);
    sql += ")";
  }
  return {std::move(sql), columns};
}

// Inserts `items` in their order, whole groups through `many`, the rest one by one through
// `one`; `bind(st, first, item)` binds an item's columns from parameter `first` on.
template <class T, class Bind>
Status insert_batched(Database& db, const InsertMany& many_sql, Statement& one, std::span<const T> items,
                      Bind bind) {
  std::size_t next = 0;
  if (items.size() >= rows_per_insert) {
    VRK_TRY(many, db.cached(many_sql.sql));
    for (; items.size() - next >= rows_per_insert; next += rows_per_insert) {
      for (std::size_t k = 0; k < rows_per_insert; ++k)
        VRK_CHECK(bind(many, static_cast<int>(many_sql.columns * k + 1), items[next + k]));
      VRK_CHECK(many.run());
    }
  }
  for (; next < items.size(); ++next) {
    VRK_CHECK(bind(one, 1, items[next]));
    VRK_CHECK(one.run());
  }
  return {};
}

using Link = std::pair<std::int64_t, std::int64_t>;  // product, category

Status add_links(Database& db, Statement& add, std::span<const Link> links) {
  static const InsertMany many =
      insert_many("INSERT OR IGNORE INTO product_categories (product_id, category_id)", 2);
  return insert_batched(db, many, add, links, [](Statement& st, int first, const Link& link) -> Status {
    VRK_CHECK(st.bind_at(first, link.first));
    return st.bind_at(first + 1, link.second);
  });
}

// A side file's page made ready to write: its columns' texts and its links, in the order
// one by one would have added them (a side file holds no links to compare with).
struct NewProducts {
  std::vector<ProductTexts> texts;
  std::vector<Link> links;
};

Result<NewProducts> new_products(std::span<const ProductRow> rows) {
  NewProducts out;
  out.texts.reserve(rows.size());
  out.links.reserve(rows.size() * 3);
  for (const ProductRow& row : rows) {
    VRK_TRY(texts, product_texts(row));
    out.texts.push_back(std::move(texts));
    const auto id = static_cast<std::int64_t>(row.id);
    append_category_set(row, out.links, [id](std::int64_t c) { return Link{id, c}; });
  }
  return out;
}

Status insert_new_products(Database& db, std::span<const ProductRow> rows, const NewProducts& ready) {
  // Taken once for the whole page rather than looked up for every row.
  VRK_TRY(insert, db.cached(sql_product_insert));
  VRK_TRY(add, db.cached(sql_membership_insert));
  for (std::size_t i = 0; i < rows.size(); ++i) VRK_CHECK(insert_product(insert, rows[i], ready.texts[i]));
  return add_links(db, add, ready.links);
}

}  // namespace

// `replace`: the live file, where a row may already be stored; otherwise a side file
// being filled from nothing.
Status upsert_products(Database& db, std::span<const ProductRow> rows, bool replace) {
  if (!replace) {
    VRK_TRY(ready, new_products(rows));
    return insert_new_products(db, rows, ready);
  }
  VRK_TRY(insert, db.cached(sql_product_insert));
  VRK_TRY(add, db.cached(sql_membership_insert));
  for (const ProductRow& row : rows) {
    const auto id = static_cast<std::int64_t>(row.id);
    VRK_TRY(stored, stored_cells(db, id));
    if (stored) {
      VRK_TRY(cells, product_cells(row));
      VRK_CHECK(update_changed(db, id, cells, *stored));
    } else {
      VRK_TRY(texts, product_texts(row));
      VRK_CHECK(insert_product(insert, row, texts));
    }
    VRK_CHECK(write_memberships(db, add, row, stored.has_value()));
  }
  return {};
}

Status upsert_products_tx(CatalogCache& cache, std::span<const ProductRow> rows) {
  return in_transaction(cache.db(), [&] { return upsert_products(cache.db(), rows, true); });
}

Status write_products_page(CacheRebuild& rebuild, std::span<const ProductRow> rows) {
  // Made on the fetcher's thread: the other fetchers wait only for the writes.
  VRK_TRY(ready, new_products(rows));
  {
    std::lock_guard guard(CatalogCacheAccess::lock(rebuild));
    Database& db = CatalogCacheAccess::db(rebuild);
    VRK_CHECK(in_transaction(db, [&] { return insert_new_products(db, rows, ready); }));
  }
  // Only rows that are in the side file go into its text index.
  return CatalogCacheAccess::texts(rebuild).append(rows);
}

Status delete_product(Database& db, std::uint64_t id) {
  VRK_TRY(st, db.cached(sql_product_delete));
  VRK_CHECK(st.bind(static_cast<std::int64_t>(id)));
  return st.run();
}

namespace {
Status delete_products(Database& db, std::span<const std::uint64_t> ids) {
  for (std::uint64_t id : ids) VRK_CHECK(delete_product(db, id));
  return {};
}
}  // namespace

Status delete_products_tx(CatalogCache& cache, std::span<const std::uint64_t> ids) {
  return in_transaction(cache.db(), [&] { return delete_products(cache.db(), ids); });
}

namespace {
// Binds a category's seven columns from parameter `first` on.
Status bind_category(Statement& st, int first, const CategoryRow& row) {
  VRK_CHECK(st.bind_at(first, static_cast<std::int64_t>(row.id)));
  VRK_CHECK(st.bind_at(first + 1, static_cast<std::int64_t>(row.parent_id)));
  VRK_CHECK(st.bind_at(first + 2, row.name));
  VRK_CHECK(st.bind_at(first + 3, static_cast<std::int64_t>(row.depth)));
  VRK_CHECK(st.bind_at(first + 4, static_cast<std::int64_t>(row.position)));
  VRK_CHECK(st.bind_at(first + 5, row.active));
  return st.bind_at(first + 6, row.is_root);
}
}  // namespace

Status replace_categories(Database& db, std::span<const CategoryRow> rows) {
  VRK_TRY(clear, db.cached(sql_categories_clear));
  VRK_CHECK(clear.run());
  static const InsertMany many =
      insert_many("INSERT INTO categories (id, parent_id, name, depth, position, active, is_root)", 7);
  VRK_TRY(insert, db.cached(sql_category_insert));
  return insert_batched(db, many, insert, rows, bind_category);
}

Status replace_categories_tx(CatalogCache& cache, std::span<const CategoryRow> rows) {
  return in_transaction(cache.db(), [&] { return replace_categories(cache.db(), rows); });
}

Status write_categories(CacheRebuild& rebuild, std::span<const CategoryRow> rows) {
  std::lock_guard guard(CatalogCacheAccess::lock(rebuild));
  Database& db = CatalogCacheAccess::db(rebuild);
  return in_transaction(db, [&] { return replace_categories(db, rows); });
}

Status apply_incremental_sync(CatalogCache& cache, std::span<const ProductRow> rows,
                              std::span<const std::uint64_t> deleted_ids, std::uint64_t cursor) {
  Database& db = cache.db();
  return leaving_checkpoint(db, [&] {
    return in_transaction(db, [&]() -> Status {
      VRK_CHECK(upsert_products(db, rows, true));
      VRK_CHECK(delete_products(db, deleted_ids));
      VRK_TRY(st, db.cached(sql_cursor_set));
      VRK_CHECK(st.bind(digits(cursor)));
      return st.run();
    });
  });
}

Status checkpoint_passive(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};  // opening would make an empty file
  VRK_TRY(db, open_catalog_connection(path));
  VRK_TRY(st, db.prepare("PRAGMA wal_checkpoint(PASSIVE)"));
  return st.run();
}

}  // namespace vrk::store
