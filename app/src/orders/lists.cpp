#include <algorithm>
#include <atomic>
#include <iterator>

#include "orders/orders.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_list_answer.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

constexpr std::uint32_t recent_days = 90;

}  // namespace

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
    if (first) {
      out.states = std::move(page.states);
      out.carriers = std::move(page.carriers);
    }
    out.items.insert(out.items.end(), std::make_move_iterator(page.items.begin()),
                     std::make_move_iterator(page.items.end()));
    // A page that does not move forward ends the reading, whatever it says.
    if (!page.has_more || !page.next_after_id || *page.next_after_id <= after) break;
    after = *page.next_after_id;
  }
  // The shop pages upwards; the list runs from the newest down.
  std::reverse(out.items.begin(), out.items.end());
  out.station = shop.profile.station;
  return out;
}

Result<std::string> orders_list_json(ShopSession& shop, const std::optional<std::string>& since) {
  // A connection of its own: the reads see one committed state and never wait on a
  // synchronisation, which writes through the cache's.
  auto reader = sales_copy_reader(shop);
  if (!reader) {
    VRK_TRY(live, fetch_recent_orders(shop));
    return vrk::store::write_list_answer(std::move(live));
  }
  OrdersListResult head;
  VRK_TRY(states, vrk::store::sales_state_list_states(*reader));
  VRK_TRY(carriers, vrk::store::sales_state_list_refs(*reader, "carriers"));
  VRK_TRY(synced_at, vrk::store::sales_state_get(*reader, "synced_at"));
  const auto open = open_state_ids(states);
  head.states = std::move(states);
  head.carriers = std::move(carriers);
  head.station = shop.profile.station;
  head.cached_at = read_stored_time(synced_at);
  // The text of the last answer of the same kind is reserved: written without regrowing.
  static std::atomic<std::size_t> last_size[2] = {0, 0};
  auto& hint = last_size[since ? 1 : 0];
  VRK_TRY(answer, vrk::store::write_list_answer_in_place<OrderRow>(head, hint.load(), [&](std::string& out) {
            return vrk::store::append_cached_orders(*reader, since, open, out);
          }));
  hint = answer.size();
  return answer;
}

Result<std::vector<OrderLine>> order_lines(ShopSession& shop, OrderIds ids) {
  return gather_chunks<OrderLine>(ids,
                                  [&](OrderIds chunk) { return shop.connector->get_order_lines(chunk); });
}

}  // namespace vrk::app
