#pragma once
// The two walks every synchronisation makes: along the change feed from a cursor, and
// page by page through one id range of a full copy.

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/engine/catalog_sync.hpp"

namespace vrk::engine::detail {

enum class FeedEnd : std::uint8_t { read, resync };

// Hands every change after `cursor` to `take`, page by page; `cursor` ends at the
// position reached. A page asking for a resynchronisation stops the walk before its
// changes are looked at.
vrk::base::Result<FeedEnd> read_change_feed(const vrk::shop::ShopConnector& connector, std::uint64_t& cursor,
                                            const std::function<vrk::base::Status(const vrk::records::Change&)>& take);

inline bool more_pages(bool has_more) { return has_more; }
inline bool more_pages(const std::optional<bool>& has_more) { return has_more.value_or(false); }

// One fetcher of a full copy: pages of `range` asked with `fetch(after, before)` and stored
// with `write(page, after)`, each page counted into `done` and reported. Ends quietly once
// `stopped` says another fetcher failed, and never asks the same page twice.
template <class Fetch, class Write>
vrk::base::Status walk_range(const IdRange& range, const std::function<bool()>& stopped,
                             std::atomic<std::uint64_t>& done, std::uint64_t total, const ProgressFn& progress,
                             Fetch&& fetch, Write&& write) {
  std::uint64_t after = range.after_id;
  for (;;) {
    if (stopped()) return {};
    auto page = fetch(after, range.before);
    if (!page) return vrk::base::fail(page.error());
    if (stopped()) return {};  // nothing is written once another fetcher failed
    if (vrk::base::Status w = write(*page, after); !w) return w;
    const std::uint64_t n = page->items.size();
    const std::uint64_t d = done.fetch_add(n) + n;
    if (progress) progress(SyncProgress{SyncMode::full, d, std::max(total, d)});
    if (more_pages(page->has_more) && page->next_after_id && *page->next_after_id > after) {
      after = *page->next_after_id;
      continue;
    }
    return {};
  }
}

// A full copy of one entity: a fetcher per id range of the shop's largest id, run together
// and joined (`walk_range` for each).
template <class Fetch, class Write>
vrk::base::Status copy_ranged(const vrk::records::ShopMeta& meta, std::string_view entity,
                              std::atomic<std::uint64_t>& done, std::uint64_t total, const ProgressFn& progress,
                              Fetch&& fetch, Write&& write) {
  return run_ranged(id_ranges(max_id_if_ranged(meta, entity)),
                    [&](const IdRange& range, const std::function<bool()>& stopped) {
                      return walk_range(range, stopped, done, total, progress, fetch, write);
                    });
}

}  // namespace vrk::engine::detail
