#pragma once
// Bringing a catalog cache up to date with the shop: a delta over the change feed, or a
// full copy into a side file with up to four ranged fetchers, swapped in at the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/base/turns.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::engine {

enum class SyncMode : std::uint8_t { full, delta };

struct SyncProgress {
  SyncMode mode = SyncMode::full;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // A sales copy: which rows are being copied ("orders", then "customers") and how far
  // within them; the catalog's progress leaves them empty.
  std::string_view part = {};
  std::uint64_t part_done = 0;
  std::uint64_t part_total = 0;
};

// Called after each by-id request or page written; never under the cache lock, and
// possibly from several fetcher threads at once.
using ProgressFn = std::function<void(const SyncProgress&)>;

struct CatalogSyncReport {
  SyncMode mode = SyncMode::delta;
  std::optional<std::string> full_reason;
  std::uint64_t upserted = 0;
  std::uint64_t deleted = 0;
  std::uint64_t total_local = 0;
  std::optional<std::vector<std::uint64_t>> mismatch;  // [shop count, local count]
};

// A live catalog cache shared by every open session of one profile. `runs` serialises the
// synchronisations of that profile (a waiting one is queued, it holds no thread); `lock`
// guards the cache for one group of calls.
struct SharedCatalog {
  explicit SharedCatalog(vrk::store::CatalogCache c) : cache(std::move(c)) {}
  std::mutex lock;
  vrk::base::Turns runs;
  vrk::store::CatalogCache cache;

  // Checkpoints the write-ahead log of the live file at `path` on a thread of its own, so
  // that the answer of the write that filled it does not wait for it; the checkpoint
  // before is waited for first.
  void checkpoint_later(std::filesystem::path path);
  // Waits for that checkpoint: before the live file is replaced.
  void settle_checkpoint();

private:
  std::vector<std::jthread> checkpointer_;  // at most one; last: joined before the cache closes
};

inline constexpr std::uint32_t changes_page_size = 5000;
inline constexpr std::size_t by_ids_chunk = 500;
inline constexpr std::uint32_t copy_page_size = 2000;
inline constexpr std::uint64_t ranged_from = 8000;

inline constexpr std::string_view reason_asked = "resynchronisation demandée";
// The full copy that a cache without a cursor needs: the very first one, or the one after
// a cache of an earlier version of the program was replaced.
inline constexpr std::string_view reason_first_copy = "première copie du catalogue";
inline constexpr std::string_view reason_replaced_cache =
    "la copie locale venait d'une version précédente de Kelvaro : elle est refaite";
inline constexpr std::string_view reason_purged = "journal des changements purgé depuis la dernière synchro";

struct DeltaCounts {
  std::uint64_t upserted = 0;
  std::uint64_t deleted = 0;
};
struct ResyncAsked {};
using DeltaOutcome = std::variant<DeltaCounts, ResyncAsked>;

struct IdRange {
  std::uint64_t after_id = 0;
  std::uint64_t before = 0;  // 0: no upper bound
  friend bool operator==(const IdRange&, const IdRange&) = default;
};

// The products of `ids` as the shop holds them now, read by id in chunks of `by_ids_chunk`;
// the ids it no longer has come back in `missing`. `progress` gets the rows read so far.
struct ProductsById {
  std::vector<vrk::records::ProductRow> rows;
  std::vector<std::uint64_t> missing;
};
vrk::base::Result<ProductsById> read_products_by_ids(
    const vrk::shop::ShopConnector& connector, std::span<const std::uint64_t> ids,
    const std::function<void(std::size_t done)>& progress = {});
// Reads those products again and writes them into the cache (the missing ones removed),
// cursor untouched: for what a bulk run could not learn from the shop's answer.
vrk::base::Result<DeltaCounts> refresh_products(const vrk::shop::ShopConnector& connector,
                                                SharedCatalog& catalog, std::span<const std::uint64_t> ids);

vrk::base::Result<CatalogSyncReport> sync_catalog(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog,
                                                  bool full, bool needs_full_sync, const ProgressFn& progress);
vrk::base::Result<DeltaOutcome> catalog_delta(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog,
                                              const ProgressFn& progress);
vrk::base::Result<CatalogSyncReport> catalog_full_copy(const vrk::shop::ShopConnector& connector,
                                                       SharedCatalog& catalog, const ProgressFn& progress,
                                                       const vrk::records::ShopMeta& meta,
                                                       std::uint64_t product_count);

std::uint64_t max_id_if_ranged(const vrk::records::ShopMeta& meta, std::string_view entity);
// One range below `ranged_from`, else four disjoint ranges covering every id.
std::vector<IdRange> id_ranges(std::uint64_t max_id);

// Runs `fetch` once per range, concurrently; when one fails the others are told to stop
// and all are joined before the first error is answered.
using RangeFetch = std::function<vrk::base::Status(const IdRange&, const std::function<bool()>& stopped)>;
vrk::base::Status run_ranged(const std::vector<IdRange>& ranges, const RangeFetch& fetch);

// The stored cursor text as an unsigned 64-bit number (one leading "+" allowed); none for
// an absent key or any other text.
std::optional<std::uint64_t> parse_cursor(const std::optional<std::string>& text);
// As parse_cursor, with 0 for anything unreadable.
std::uint64_t read_cursor(const std::optional<std::string>& text);
// "0" before 1970.
std::string unix_seconds_text();

bool is_product_deletion(std::string_view entity, const vrk::records::BulkRow& row,
                         const vrk::records::RowResult& result);

std::string write_sync_progress(const SyncProgress& p);
std::string write_catalog_sync_report(const CatalogSyncReport& r);

}  // namespace vrk::engine

template <>
struct vrk::base::EnumTexts<vrk::engine::SyncMode> {
  static constexpr std::array list = {std::pair{vrk::engine::SyncMode::full, std::string_view("full")},
                                      std::pair{vrk::engine::SyncMode::delta, std::string_view("delta")}};
};

template <>
struct vrk::base::Members<vrk::engine::SyncProgress> {
  using R = vrk::engine::SyncProgress;
  static constexpr std::string_view name = "SyncProgress";
  static constexpr auto list =
      std::tuple{member("mode", &R::mode), member("done", &R::done), member("total", &R::total)};
};

template <>
struct vrk::base::Members<vrk::engine::CatalogSyncReport> {
  using R = vrk::engine::CatalogSyncReport;
  static constexpr std::string_view name = "CatalogSyncReport";
  static constexpr auto list = std::tuple{
      member("mode", &R::mode),           member("fullReason", &R::full_reason, Optional),
      member("upserted", &R::upserted),   member("deleted", &R::deleted),
      member("totalLocal", &R::total_local), member("mismatch", &R::mismatch, Optional)};
};
