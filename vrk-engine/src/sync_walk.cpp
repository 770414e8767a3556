#include "sync_walk.hpp"
#include "vrk/base/try.hpp"

namespace vrk::engine::detail {

using vrk::base::fail;
using vrk::base::Result;

Result<FeedEnd> read_change_feed(const vrk::shop::ShopConnector& connector, std::uint64_t& cursor,
                                 const std::function<vrk::base::Status(const vrk::records::Change&)>& take) {
  for (;;) {
    VRK_TRY(page, connector.get_changes(cursor, changes_page_size));
    if (page.resync) return FeedEnd::resync;
    for (const auto& change : page.changes) VRK_CHECK(take(change));
    const std::uint64_t before = cursor;
    cursor = std::max(cursor, page.next_cursor);
    if (!page.has_more) return FeedEnd::read;
    // The feed must move forward while it says more is coming, or the run would never end.
    if (cursor == before)
      return fail(vrk::base::AppError::server("journal des changements bloqué au curseur " + std::to_string(cursor)));
  }
}

}  // namespace vrk::engine::detail
