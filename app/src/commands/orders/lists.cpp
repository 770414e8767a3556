/*
 * Builds the order list and the order lines of the open shop. The list is read from the local
 * sales cache under its lock when a copy is available, and otherwise page by page through the
 * connector, before that lock is taken. Both ways fill the same result, but only the cached one
 * sets cached_at. Order lines come from the connector in chunks.
 */
#include <algorithm>
#include <iterator>
#include <mutex>

#include "commands/orders/orders.hpp"
#include "open_shop.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

constexpr std::uint32_t recent_days = 90;

}  // namespace

// With state 1 neither shipped nor closed, 2 shipped and 3 closed, the answer is {1}.
std::vector<std::uint64_t> open_state_ids(const std::vector<OrderState>& states) {
  std::vector<std::uint64_t> open;
  for (const auto& s : states)
    if (!s.shipped && !s.closed) open.push_back(s.id);
  return open;
}

Result<OrdersListResult> fetch_recent_orders(ShopSession& shop) {
  OrdersListResult out;
  std::uint64_t after = 0;
  for (bool first = true;; first = false) {
    VRK_TRY(page, shop.connector->get_orders(after, static_cast<std::uint32_t>(orders_chunk), recent_days));
    // States and carriers of later pages are dropped; those of the first page stand for the whole
    // list.
    if (first) {
      out.states = std::move(page.states);
      out.carriers = std::move(page.carriers);
    }
    out.items.insert(out.items.end(), std::make_move_iterator(page.items.begin()),
                     std::make_move_iterator(page.items.end()));
    // A page that does not move forward ends the reading, whatever it says.
    if (!page.has_more || !page.next_after_id || *page.next_after_id <= after) break;
    // Strictly rising, which is what ends the loop: after 0 then 40, a page that answers 40 again
    // stops it.
    after = *page.next_after_id;
  }
  // The shop pages upwards; the list runs from the newest down.
  std::reverse(out.items.begin(), out.items.end());
  out.station = shop.profile.station;
  return out;
}

Result<OrdersListResult> orders_list(ShopSession& shop, const std::optional<std::string>& since) {
  // Without a local copy since has no effect: the window of recent_days decides instead.
  if (!sales_copy_available(shop)) return fetch_recent_orders(shop);
  // One lock over the four reads: they see the cache between two writes.
  std::lock_guard lock(shop.sales_cache->lock);
  auto& cache = shop.sales_cache->cache;
  OrdersListResult out;
  VRK_TRY(states, vrk::store::sales_state_list_states(cache));
  // The states have to be read first, because cached_orders takes the ids of the open ones next to
  // since.
  VRK_TRY(items, vrk::store::cached_orders(cache, since, open_state_ids(states)));
  VRK_TRY(carriers, vrk::store::sales_state_list_refs(cache, "carriers"));
  VRK_TRY(synced_at, vrk::store::sales_state_get(cache, "synced_at"));
  out.items = std::move(items);
  out.states = std::move(states);
  out.carriers = std::move(carriers);
  out.station = shop.profile.station;
  out.cached_at = read_stored_time(synced_at);
  return out;
}

Result<std::vector<OrderLine>> order_lines(ShopSession& shop, OrderIds ids) {
  return gather_chunks<OrderLine>(ids,
                                  [&](OrderIds chunk) { return shop.connector->get_order_lines(chunk); });
}

}  // namespace vrk::app
