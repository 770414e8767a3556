#pragma once
// Orders and picking: the order lists (local copy or live), lines and details, and the
// rules the order previews share.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::app {

using vrk::records::OrderLine;
using vrk::records::OrderRow;
using vrk::records::OrderState;
using vrk::store::OrdersListResult;
using OrderIds = std::span<const std::uint64_t>;

// Ids sent to the shop per request by the order commands.
inline constexpr std::size_t orders_chunk = 500;

// Runs `step` on consecutive chunks of `ids`, in order, one after the other; the first
// failure ends it.
template <class Step>
vrk::base::Status for_each_chunk(OrderIds ids, Step&& step) {
  for (std::size_t at = 0; at < ids.size(); at += orders_chunk)
    VRK_CHECK(step(ids.subspan(at, std::min(orders_chunk, ids.size() - at))));
  return {};
}

// What `fetch` answers for each chunk, appended; all or nothing.
template <class T, class Fetch>
vrk::base::Result<std::vector<T>> gather_chunks(OrderIds ids, Fetch&& fetch) {
  std::vector<T> out;
  VRK_CHECK(for_each_chunk(ids, [&](OrderIds chunk) -> vrk::base::Status {
    VRK_TRY(part, fetch(chunk));
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return {};
  }));
  return out;
}

// ---- lists ----

// The ids of the states neither shipped nor closed, in the list's order.
std::vector<std::uint64_t> open_state_ids(const std::vector<OrderState>& states);
// The shop's orders of the last 90 days in every state, highest id first, with the first
// page's states and carriers and the open shop's station; cachedAt none.
vrk::base::Result<OrdersListResult> fetch_recent_orders(ShopSession& shop);
// The list's answer as JSON text: from the sales cache once a first copy exists (since: a
// date text or none for the whole history), its rows as stored; else live as
// fetch_recent_orders.
vrk::base::Result<std::string> orders_list_json(ShopSession& shop, const std::optional<std::string>& since);
// The lines of those orders as the shop answers them, chunk after chunk; all or nothing.
vrk::base::Result<std::vector<OrderLine>> order_lines(ShopSession& shop, OrderIds ids);

// ---- details ----

// The module's order detail with "station" set to the open shop's.
vrk::base::Result<vrk::base::Json> order_detail(ShopSession& shop, std::uint64_t id);
// The module's customer detail, unchanged.
vrk::base::Result<vrk::base::Json> customer_detail(ShopSession& shop, std::uint64_t id);

// ---- rules shared by the order previews ----

// The plan into the open shop's slot under a new id, with `params` written compact (the
// members in ascending name order); answers the id.
std::uint64_t store_orders_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                                std::vector<vrk::store::PlanChange> lines, const vrk::base::Json& params);
// The orders the shop knows among `ids`, read live in chunks; the first failure stops it.
vrk::base::Result<std::vector<OrderRow>> fetch_orders_by_ids(ShopSession& shop, OrderIds ids);
// "Marie D.": the first name, then the last name's first character and a full stop.
std::string short_customer_name(const OrderRow& order);
// Held by a station other than `station`; an empty holder holds nothing.
bool locked_by_other_station(const OrderRow& order, std::string_view station);

// ---- locks ----

// The rows of one lock request: "lock" set to `op` on each id, in order; no expect, no force.
std::vector<vrk::records::BulkRow> lock_rows(OrderIds chunk, std::string_view op);
// Takes, refreshes or releases the picking locks of `ids` in the open shop's station's
// name, 500 at a time. A failed take releases what this call sent before it fails.
vrk::base::Result<vrk::store::OrdersLockResult> orders_lock(ShopSession& shop, OrderIds ids,
                                                            std::string_view op);

// ---- previews ----

// Moving `ids` to the state `state_id`: each order read live and classified, the plan of
// kind "order_state" stored (field "state" with the state's e-mail, else "stateQuiet").
vrk::base::Result<vrk::store::OrderStatePlan> orders_state_preview(ShopSession& shop, OrderIds ids,
                                                                   std::uint64_t state_id, bool email,
                                                                   bool skip_shipped);
struct TrackingOptions {
  bool email = false;      // the state line as "state" (with the state's e-mail), else "stateQuiet"
  bool overwrite = false;  // a number the order has already gives way
  bool lenient = false;    // no carrier format is tested
};
// A steady clock in milliseconds: the age of the kept window of orders.
std::int64_t steady_millis();
// How long the kept window of orders serves the tracking previews.
inline constexpr std::int64_t recent_orders_max_age_ms = 5 * 60 * 1000;
// The clock of the kept window of orders; managed by tests to move it, steady otherwise.
struct RecentOrdersClock {
  std::function<std::int64_t()> now_ms = steady_millis;
};
// Where a tracking preview takes its orders from.
struct TrackingSource {
  bool refresh = false;                   // the window read again, not the kept one
  std::optional<std::uint64_t> order_id;  // that one order read by its id, any age, no window
  std::function<std::int64_t()> now_ms = steady_millis;
};
// The orders of the last 90 days as fetch_recent_orders answers them, with their lookup, read
// once and kept for the open shop; read again when `refresh`, after an apply of order changes,
// or once the kept copy is older than recent_orders_max_age_ms.
vrk::base::Result<std::shared_ptr<const RecentOrders>> kept_recent_orders(
    ShopSession& shop, bool refresh, const std::function<std::int64_t()>& now_ms);
// The pasted lines matched with the orders of the last 90 days (or with the one order of
// `source.order_id`), each with its status, and the plan of kind "order_tracking" that
// writes the numbers of the lines found (and moves those orders to `ship_state` when given).
vrk::base::Result<vrk::store::TrackingPlan> orders_tracking_preview(ShopSession& shop, std::string_view text,
                                                                    std::optional<std::uint64_t> ship_state,
                                                                    const TrackingOptions& options,
                                                                    const TrackingSource& source = {});
// One order's tracking number set (or erased when blank) as a plan of kind
// "order_tracking"; answers its id.
vrk::base::Result<std::uint64_t> order_tracking_plan(ShopSession& shop, std::uint64_t id,
                                                     std::string_view tracking);

}  // namespace vrk::app
