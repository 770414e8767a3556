#pragma once
// The two walks every synchronisation makes: along the change feed from a cursor, and
// page by page through one id range of a full copy.

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vrk/base/try.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/page_walk.hpp"

namespace vrk::engine::detail {

enum class FeedEnd : std::uint8_t { read, resync };

// Hands every change after `cursor` to `take`, page by page; `cursor` ends at the
// position reached. A page asking for a resynchronisation stops the walk before its
// changes are looked at.
vrk::base::Result<FeedEnd> read_change_feed(const vrk::shop::ShopConnector& connector, std::uint64_t& cursor,
                                            const std::function<vrk::base::Status(const vrk::records::Change&)>& take);

// One fetcher of a full copy: the pages of `range`, walked with `walk(after, before, take)`
// and stored with `write(page, first)` (`first` for the copy's opening page, the one asked
// after id 0), each page counted into `done` and reported. Ends quietly once `stopped` says
// another fetcher failed.
template <class Page, class Walk, class Write>
vrk::base::Status walk_range(const IdRange& range, const std::function<bool()>& stopped,
                             std::atomic<std::uint64_t>& done, std::uint64_t total,
                             const ProgressFn& progress, Walk&& walk, Write&& write) {
  if (stopped()) return {};
  bool first = range.after_id == 0;
  const vrk::shop::PageTake<Page> take = [&](const Page& page) -> vrk::base::Result<bool> {
    if (stopped()) return false;  // nothing is written once another fetcher failed
    VRK_CHECK(write(page, std::exchange(first, false)));
    const std::uint64_t n = page.items.size();
    const std::uint64_t d = done.fetch_add(n) + n;
    if (progress) progress(SyncProgress{SyncMode::full, d, std::max(total, d)});
    return !stopped();
  };
  return walk(range.after_id, range.before, take);
}

// The walk of a ranged read that asks each page once the one before is taken.
template <class Page>
auto one_by_one(const vrk::shop::ShopConnector& connector,
                vrk::base::Result<Page> (vrk::shop::ShopConnector::*read)(std::uint64_t, std::uint64_t,
                                                                          std::uint32_t) const) {
  return [&connector, read](std::uint64_t after, std::uint64_t before, const vrk::shop::PageTake<Page>& take) {
    return vrk::shop::walk_pages(
        after, [&](std::uint64_t a) { return (connector.*read)(a, before, copy_page_size); }, take);
  };
}

// A full copy of one entity: a fetcher per id range of the shop's largest id, run together
// and joined (`walk_range` for each).
template <class Page, class Walk, class Write>
vrk::base::Status copy_ranged(const vrk::records::ShopMeta& meta, std::string_view entity,
                              std::atomic<std::uint64_t>& done, std::uint64_t total,
                              const ProgressFn& progress, Walk&& walk, Write&& write) {
  return run_ranged(id_ranges(max_id_if_ranged(meta, entity)),
                    [&](const IdRange& range, const std::function<bool()>& stopped) {
                      return walk_range<Page>(range, stopped, done, total, progress, walk, write);
                    });
}

}  // namespace vrk::engine::detail
