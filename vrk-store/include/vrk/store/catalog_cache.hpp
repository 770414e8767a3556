#pragma once
// A profile's catalog cache: one SQLite file with the products, their categories, the
// category tree, a full-text index and the synchronisation state. A full copy goes into
// the side file "{live}.new", which then replaces the live file in one rename.
//
// Handles are used by one caller at a time, except CacheRebuild: its page writers may
// run on several threads, each page being written under the rebuild's own lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "vrk/records/category.hpp"
#include "vrk/records/product.hpp"
#include "vrk/store/cache_file.hpp"
#include "vrk/store/database.hpp"

namespace vrk::store {

inline constexpr std::int64_t catalog_schema_version = 6;
inline constexpr std::string_view replaced_version_key = "replaced_version";

namespace detail {
struct GridMemo;
class TextSpool;

// Holds a path for the lifetime of a handle so that one file has one handle at a time.
class PathClaim {
public:
  static Result<PathClaim> take(const std::filesystem::path& path);
  PathClaim() = default;
  PathClaim(PathClaim&& other) noexcept : key_(std::exchange(other.key_, {})) {}
  PathClaim& operator=(PathClaim&& other) noexcept;
  PathClaim(const PathClaim&) = delete;
  ~PathClaim() { release(); }

private:
  explicit PathClaim(std::string key) : key_(std::move(key)) {}
  void release();
  std::string key_;  // empty: holds nothing
};
}  // namespace detail

// The live cache of one profile: its path and one connection to it.
class CatalogCache {
public:
  CatalogCache(CatalogCache&&) noexcept = default;
  CatalogCache& operator=(CatalogCache&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  Database& db() { return db_; }
  // What the grid queries keep between calls (search hits, totals), valid while the
  // cache's data version stays the same; every write of the live file moves it.
  detail::GridMemo& grid_memo() { return *memo_; }

private:
  friend struct CatalogCacheAccess;
  CatalogCache(detail::PathClaim claim, std::filesystem::path path, Database db,
               std::shared_ptr<detail::GridMemo> memo)
      : claim_(std::move(claim)), path_(std::move(path)), db_(std::move(db)), memo_(std::move(memo)) {}
  detail::PathClaim claim_;
  std::filesystem::path path_;
  Database db_;
  std::shared_ptr<detail::GridMemo> memo_;  // on the heap: the connection's write hook points at it
};

struct OpenedCatalogCache {
  CatalogCache cache;
  bool needs_full_sync = false;
};

// A full copy in progress. Dropping it without finishing closes its connection and leaves
// the side file on disk; the next begin_full_sync deletes it.
class CacheRebuild {
public:
  CacheRebuild(CacheRebuild&&) noexcept = default;
  CacheRebuild& operator=(CacheRebuild&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& live_path() const { return live_path_; }

private:
  friend struct CatalogCacheAccess;
  CacheRebuild(detail::PathClaim claim, std::filesystem::path path, std::filesystem::path live, Database db,
               std::shared_ptr<detail::TextSpool> texts)
      : claim_(std::move(claim)),
        path_(std::move(path)),
        live_path_(std::move(live)),
        db_(std::move(db)),
        lock_(std::make_unique<std::mutex>()),
        texts_(std::move(texts)) {}
  detail::PathClaim claim_;
  std::filesystem::path path_;
  std::filesystem::path live_path_;
  Database db_;
  std::unique_ptr<std::mutex> lock_;  // one page's transaction at a time
  std::shared_ptr<detail::TextSpool> texts_;  // the written rows' texts, for the text index
};

// Opens (or recreates when foreign or outdated) the cache at `path`. needs_full_sync is
// true for a new file and for one without a stored cursor. A file of an earlier schema
// version replaced by a new one holds that version under `replaced_version_key` in its
// sync state until the next full copy.
Result<OpenedCatalogCache> open_catalog_cache(const std::filesystem::path& path);
Result<std::int64_t> product_count(CatalogCache& cache);
Result<std::optional<std::string>> sync_state_get(CatalogCache& cache, std::string_view key);
Status sync_state_set(CatalogCache& cache, std::string_view key, std::string_view value);

// Starts a full copy into "{live}.new"; the live cache stays usable meanwhile.
Result<CacheRebuild> begin_full_sync(const CatalogCache& cache);
// Stores the cursor taken before the copy began and the end time (Unix seconds as text),
// checkpoints the side file and renames it over the live file; `cache` then holds the
// new file. When the rename fails the old file stays in place and is reopened.
Status finish_full_sync(CacheRebuild&& rebuild, CatalogCache& cache, std::uint64_t cursor,
                        std::string_view time_text);

// A connection with the cache's settings (WAL, synchronous NORMAL, recursive triggers).
Result<Database> open_catalog_connection(const std::filesystem::path& path);
// A connection to a new database holding the current schema.
Result<Database> create_catalog_schema(const std::filesystem::path& path);

// ---- writes ----

// Writes product rows with their derived values and memberships inside the caller's
// transaction. `replace`: an existing id gets the columns that changed rewritten (and its
// category links when they changed); otherwise the id must be new.
Status upsert_products(Database& db, std::span<const vrk::records::ProductRow> rows, bool replace);
Status upsert_products_tx(CatalogCache& cache, std::span<const vrk::records::ProductRow> rows);
Status write_products_page(CacheRebuild& rebuild, std::span<const vrk::records::ProductRow> rows);

Status delete_product(Database& db, std::uint64_t id);
Status delete_products_tx(CatalogCache& cache, std::span<const std::uint64_t> ids);

// The tree is always replaced whole.
Status replace_categories(Database& db, std::span<const vrk::records::CategoryRow> rows);
Status replace_categories_tx(CatalogCache& cache, std::span<const vrk::records::CategoryRow> rows);
Status write_categories(CacheRebuild& rebuild, std::span<const vrk::records::CategoryRow> rows);

// One incremental step: changed rows, then deletions, then the new cursor, all or nothing.
// Its commit, like that of `sync_state_set`, leaves the write-ahead log to
// `checkpoint_passive` up to `deferred_log_pages` pages, past which it checkpoints as any
// other commit.
Status apply_incremental_sync(CatalogCache& cache, std::span<const vrk::records::ProductRow> rows,
                              std::span<const std::uint64_t> deleted_ids, std::uint64_t cursor);
inline constexpr int deferred_log_pages = 8000;
// Copies what the write-ahead log of the cache file at `path` holds into the file, as far
// as readers let it, on a connection of its own (the cache's own may be in use meanwhile).
Status checkpoint_passive(const std::filesystem::path& path);

// The values stored beside a product's own: the tax-inclusive price at scale 6 and the
// margin rate at scale 1 (none when the price is zero).
struct DerivedPrices {
  vrk::base::Decimal price_ttc;
  std::optional<vrk::base::Decimal> margin;
};
Result<DerivedPrices> derive_prices(const vrk::records::ProductRow& row);

namespace detail {
// The swap's rename: retried after a permission-denied failure, at most 21 attempts with
// a pause between them. `rename` and `pause` are replaceable for tests.
using RenameFn = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
using PauseFn = std::function<void(std::chrono::milliseconds)>;
std::error_code rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const RenameFn& rename, const PauseFn& pause);
}  // namespace detail

}  // namespace vrk::store
