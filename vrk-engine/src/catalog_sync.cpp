/*
 * Brings the local catalog cache in line with the shop. sync_catalog reads the shop's meta once,
 * then runs catalog_delta or catalog_full_copy; a delta whose change feed asks for a
 * resynchronisation goes on to the full copy within the same call. The delta folds the feed into
 * one operation per product before it reads or writes any product, while the full copy fills a
 * rebuild that replaces the cache in one last step. The cache mutex is held for short groups of
 * store calls, not across shop requests. Nothing here takes a turn in `runs`, so callers must
 * serialise a profile's synchronisations themselves.
 */
#include "vrk/engine/catalog_sync.hpp"

#include "sync_walk.hpp"
#include "vrk/base/clock.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <thread>

namespace vrk::engine {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;
using vrk::records::ChangeOp;

// The number must use up the whole text, so "12a" gives none, and so does a value beyond 64 bits.
// from_chars accepts no "+" itself, hence the strip; "++5" still fails because only one sign is
// dropped.
std::optional<std::uint64_t> parse_cursor(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t read_cursor(const std::optional<std::string>& text) { return parse_cursor(text).value_or(0); }

std::string unix_seconds_text() { return std::to_string(vrk::base::unix_seconds()); }

// Answers 0 when the shop does not announce "pages.before" or gives no highest id for `entity`.
// id_ranges turns that 0 into a single range without an upper bound.
std::uint64_t max_id_if_ranged(const vrk::records::ShopMeta& meta, std::string_view entity) {
  if (std::find(meta.capabilities.begin(), meta.capabilities.end(), "pages.before") == meta.capabilities.end())
    return 0;
  auto it = meta.max_ids.find(std::string(entity));
  return it == meta.max_ids.end() ? 0 : it->second;
}

// Both bounds are exclusive, so neighbours meet without overlap: for m = 8000 the ranges hold ids
// 1 to 2000, 2001 to 4000, 4001 to 6000, and 6001 upwards. The last range stays open, so ids
// created above `m` after it was read still belong to a range.
std::vector<IdRange> id_ranges(std::uint64_t m) {
  if (m < ranged_from) return {IdRange{0, 0}};
  // Exact for any m: 3m does not fit in 64 bits above 2^64/3.
  const auto part = [m](unsigned k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(m) * k / 4);
  };
  const std::uint64_t q1 = part(1), q2 = part(2), q3 = part(3);
  return {IdRange{0, q1 + 1}, IdRange{q1, q2 + 1}, IdRange{q2, q3 + 1}, IdRange{q3, 0}};
}

Status run_ranged(const std::vector<IdRange>& ranges, const RangeFetch& fetch) {
  // A single range runs on the calling thread, and with no other fetcher to fail it is never told
  // to stop.
  if (ranges.size() == 1) return fetch(ranges.front(), [] { return false; });
  std::atomic<bool> stop{false};
  std::mutex first_mutex;
  std::optional<AppError> first;
  const std::function<bool()> stopped = [&stop] { return stop.load(); };
  // Every fetcher has ended before the outcome is known.
  vrk::base::run_at_once(ranges.size(), [&](std::size_t k) {
    Status r = fetch(ranges[k], stopped);
    if (!r) {
      std::lock_guard lock(first_mutex);
      // Once `stop` is set, a fetcher may fail merely because it was interrupted, so later errors
      // are dropped and the answer is the one that caused the stop. The test and both writes share
      // the mutex, which leaves one winner when two fetchers fail together.
      if (!first && !stop.load()) first = r.error();
      stop = true;
    }
  });
  if (first) return fail(*first);
  return {};
}

Result<CatalogSyncReport> catalog_full_copy(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog,
                                            const ProgressFn& progress, const vrk::records::ShopMeta& meta,
                                            std::uint64_t product_count) {
  // This cursor was read before the first page is copied. Changes made in the shop during the copy
  // therefore lie after it, and the next delta picks them up.
  const std::uint64_t cursor = meta.change_cursor;
  // The lock covers only the start of the rebuild. The pages are written to the rebuild, so other
  // sessions can go on using the live cache meanwhile.
  VRK_TRY(rebuild, [&] {
    std::lock_guard lock(catalog.lock);
    return vrk::store::begin_full_sync(catalog.cache);
  }());

  VRK_TRY(categories, connector.get_categories());
  VRK_CHECK(vrk::store::write_categories(rebuild, categories));

  // The rebuild serialises its page writes itself; it is the fetchers' writer lock.
  std::atomic<std::uint64_t> done{0};
  using vrk::records::ProductPage;
  VRK_CHECK(detail::copy_ranged<ProductPage>(
      meta, "product", done, product_count, progress,
      [&](std::uint64_t after, std::uint64_t before, const vrk::shop::PageTake<ProductPage>& take) {
        return connector.walk_products_range(after, before, copy_page_size, take);
      },
      [&](const ProductPage& page, bool) { return vrk::store::write_products_page(rebuild, page.items); }));

  catalog.settle_checkpoint();  // its connection must not outlive the file it reads
  {
    // The swap changes the cache object that other sessions share, so it needs the lock again.
    std::lock_guard lock(catalog.lock);
    VRK_CHECK(vrk::store::finish_full_sync(std::move(rebuild), catalog.cache, cursor, unix_seconds_text()));
  }
  // `deleted` stays 0 for a full copy; sync_catalog fills in the reason, the local total and any
  // mismatch.
  CatalogSyncReport report;
  report.mode = SyncMode::full;
  report.upserted = done.load();
  return report;
}

void SharedCatalog::checkpoint_later(std::filesystem::path path) {
  settle_checkpoint();
  // A checkpoint left undone is not lost: the log's pages wait for the next one.
  auto run = [path = std::move(path)] { (void)vrk::store::checkpoint_passive(path); };
  // When no thread can be started, the checkpoint runs here and the caller waits for it.
  if (!vrk::base::start_thread(checkpointer_, run)) run();
}

void SharedCatalog::settle_checkpoint() {
  checkpointer_.clear();  // joins
}

Result<DeltaOutcome> catalog_delta(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog,
                                   const ProgressFn& progress) {
  std::uint64_t cursor = 0;
  std::filesystem::path path;
  {
    std::lock_guard lock(catalog.lock);
    VRK_TRY(stored, vrk::store::sync_state_get(catalog.cache, "cursor"));
    cursor = read_cursor(stored);
    path = catalog.cache.path();
  }
  VRK_TRY(categories, connector.get_categories());
  {
    std::lock_guard lock(catalog.lock);
    VRK_CHECK(vrk::store::replace_categories_tx(catalog.cache, categories));
  }

  // One entry per product id, so a product changed many times in the feed is read once.
  std::map<std::uint64_t, ChangeOp> fold;
  VRK_TRY(feed,
          detail::read_change_feed(connector, cursor, [&](const vrk::records::Change& change) -> Status {
            if (change.entity == "product") {
              // The last operation in the feed wins: an upsert followed by a removal ends as a
              // removal.
              fold[change.entity_id] = change.op;
            } else if (change.entity == "category") {
              VRK_TRY(ids, [&] {
                std::lock_guard lock(catalog.lock);
                return vrk::store::products_in_category(catalog.cache, change.entity_id);
              }());
              // A changed category touches the products the cache files under it. try_emplace
              // keeps an operation already recorded, so a product removed earlier in the feed is
              // not turned back into an upsert; a later change of the product itself still
              // overwrites this entry.
              for (std::uint64_t id : ids) fold.try_emplace(id, ChangeOp::upsert);
            }
            return {};
          }));
  // No product has been written at this point, only the categories, and the full copy writes those
  // again.
  if (feed == detail::FeedEnd::resync) return DeltaOutcome{ResyncAsked{}};

  std::vector<std::uint64_t> deletions;
  std::vector<std::uint64_t> upserts;
  for (const auto& [id, op] : fold) (op == ChangeOp::remove ? deletions : upserts).push_back(id);

  VRK_TRY(read, read_products_by_ids(connector, upserts, [&](std::size_t done) {
            if (progress) progress(SyncProgress{SyncMode::delta, done, upserts.size()});
          }));
  // A product can vanish between the feed and the read by id; it is then removed like the
  // announced deletions and counted with them.
  deletions.insert(deletions.end(), read.missing.begin(), read.missing.end());
  {
    std::lock_guard lock(catalog.lock);
    VRK_CHECK(vrk::store::apply_incremental_sync(catalog.cache, read.rows, deletions, cursor));
  }
  // Called after the lock is released, because it may wait for the previous checkpoint and would
  // otherwise hold up every user of the cache.
  catalog.checkpoint_later(std::move(path));
  return DeltaOutcome{DeltaCounts{read.rows.size(), deletions.size()}};
}

Result<ProductsById> read_products_by_ids(const vrk::shop::ShopConnector& connector,
                                          std::span<const std::uint64_t> ids,
                                          const std::function<void(std::size_t done)>& progress) {
  ProductsById out;
  // 1200 ids make requests of 500, 500 and 200; an empty list makes none.
  for (std::size_t start = 0; start < ids.size(); start += by_ids_chunk) {
    const std::size_t n = std::min(by_ids_chunk, ids.size() - start);
    VRK_TRY(page, connector.get_products_by_ids(vrk::shop::Ids(ids.data() + start, n)));
    for (auto& item : page.items) out.rows.push_back(std::move(item));
    if (page.missing_ids)
      out.missing.insert(out.missing.end(), page.missing_ids->begin(), page.missing_ids->end());
    if (progress) progress(out.rows.size());
  }
  return out;
}

Result<DeltaCounts> refresh_products(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog,
                                     std::span<const std::uint64_t> ids) {
  VRK_TRY(read, read_products_by_ids(connector, ids));
  // Taken after the shop has answered. Both writes share it, so no other holder of the lock sees
  // the upserts without the removals.
  std::lock_guard lock(catalog.lock);
  VRK_CHECK(vrk::store::upsert_products_tx(catalog.cache, read.rows));
  if (!read.missing.empty()) VRK_CHECK(vrk::store::delete_products_tx(catalog.cache, read.missing));
  return DeltaCounts{read.rows.size(), read.missing.size()};
}

Result<CatalogSyncReport> sync_catalog(const vrk::shop::ShopConnector& connector, SharedCatalog& catalog, bool full,
                                       bool needs_full_sync, const ProgressFn& progress) {
  VRK_TRY(meta, connector.get_meta());
  VRK_CHECK(vrk::shop::check_module_api(meta));
  const auto counted = meta.counts.find("product");
  const std::uint64_t shop_count = counted == meta.counts.end() ? 0 : counted->second;

  // Stays empty when a delta is to be tried; otherwise it holds why a full copy is made. An
  // explicit request takes precedence over the cache's own need.
  std::optional<std::string_view> reason;
  if (full) reason = reason_asked;
  else if (needs_full_sync) {
    std::lock_guard lock(catalog.lock);
    VRK_TRY(replaced, vrk::store::sync_state_get(catalog.cache, vrk::store::replaced_version_key));
    // Only the presence of the key counts, not the text stored under it.
    reason = replaced ? reason_replaced_cache : reason_first_copy;
  }

  CatalogSyncReport report;
  if (!reason) {
    VRK_TRY(delta, catalog_delta(connector, catalog, progress));
    if (const auto* counts = std::get_if<DeltaCounts>(&delta)) {
      report.mode = SyncMode::delta;
      report.upserted = counts->upserted;
      report.deleted = counts->deleted;
    } else {
      reason = reason_purged;
    }
  }
  if (reason) {
    VRK_TRY(copied, catalog_full_copy(connector, catalog, progress, meta, shop_count));
    // This replaces the whole report, so the reason has to be set after it.
    report = copied;
    report.full_reason = std::string(*reason);
  }

  {
    std::lock_guard lock(catalog.lock);
    VRK_CHECK(vrk::store::sync_state_set(catalog.cache, "last_sync_at", unix_seconds_text()));
    VRK_TRY(count, vrk::store::product_count(catalog.cache));
    report.total_local = static_cast<std::uint64_t>(count);
  }
  // The shop's count dates from the start of the run, so products added or removed there meanwhile
  // can show up as a mismatch. It is only reported; no new copy is started.
  if (shop_count != report.total_local) report.mismatch = std::vector<std::uint64_t>{shop_count, report.total_local};
  return report;
}

// Recognises the removal document that entry_operations builds for an empty new text: `create`
// holding {"clientKey": ..., "delete": true}. The type is checked before each access because the
// JSON calls would throw on another type.
bool is_product_deletion(std::string_view entity, const vrk::records::BulkRow& row,
                         const vrk::records::RowResult& result) {
  if (entity != "product") return false;
  if (result.status != vrk::records::RowStatus::ok || result.id == 0) return false;
  auto create = row.set.find("create");
  if (create == row.set.end() || !create->second.is_object()) return false;
  auto del = create->second.find("delete");
  return del != create->second.end() && del->is_boolean() && del->get<bool>();
}

std::string write_sync_progress(const SyncProgress& p) { return vrk::base::write_json(p); }
std::string write_catalog_sync_report(const CatalogSyncReport& r) { return vrk::base::write_json(r); }

}  // namespace vrk::engine
