/*
 * Keeps the local copy of the shop's orders and customers current, by a delta along the change
 * feed or by a full copy. sync_sales reads the stored cursor and chooses: a full copy runs when
 * asked for, when no cursor can be read, or when the delta ends in ResyncAsked. The delta gathers
 * ids from the feed and asks the shop for these rows as they stand now, while the full copy fills
 * a side cache that replaces the live one at the end. The live cache is used under sales.lock,
 * which is not held during shop requests. The cursor is written after the rows it vouches for.
 */
#include "vrk/engine/sales_sync.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "sync_walk.hpp"
#include "vrk/base/try.hpp"

namespace vrk::engine {

using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;
using vrk::records::CustomerRow;
using vrk::records::OrderRow;

namespace {

using IdSet = std::set<std::uint64_t>;

// Asks `ids` again in ascending chunks; what the shop returns is written, what it leaves
// out is deleted. `seen` looks at each returned row before it is stored.
template <class Row, class Fetch, class Seen, class Store>
Status refresh_by_ids(const IdSet& ids, SharedSales& sales, Fetch&& fetch, Seen&& seen, Store&& store) {
  // The chunks below are views into this vector, so it must outlive the loop. The set gives the
  // ids in ascending order and without duplicates.
  const std::vector<std::uint64_t> all(ids.begin(), ids.end());
  // With chunks of 500, 1234 ids would go out as 500, 500 and 234, the min keeping the last view
  // inside the vector. An empty set sends no request.
  for (std::size_t start = 0; start < all.size(); start += by_ids_chunk) {
    const vrk::shop::Ids chunk(all.data() + start, std::min(by_ids_chunk, all.size() - start));
    // Asked before the lock is taken, so readers of the cache do not wait on the shop. A failure
    // here leaves the earlier chunks stored.
    VRK_TRY(rows, Result<std::vector<Row>>(fetch(chunk)));
    std::set<std::uint64_t> returned;
    for (const Row& row : rows) {
      seen(row);
      returned.insert(row.id);
    }
    std::vector<std::int64_t> missing;
    for (std::uint64_t id : chunk)
      if (!returned.contains(id)) missing.push_back(static_cast<std::int64_t>(id));
    // Held for the write of this chunk only and released before the next request.
    std::lock_guard lock(sales.lock);
    VRK_CHECK(store(rows, missing));
  }
  return {};
}

// An entity the shop gives no count for reads as 0, so totals built from it are lower estimates
// that progress reporting has to raise.
std::uint64_t count_of(const vrk::records::ShopMeta& meta, const std::string& key) {
  auto it = meta.counts.find(key);
  return it == meta.counts.end() ? 0 : it->second;
}

}  // namespace

// `cursor` is a local copy that the feed walk moves forward. The stored one changes only at the
// end, so a run that fails midway starts again from the old position.
Result<SalesDeltaOutcome> sales_delta(const vrk::shop::ShopConnector& connector, SharedSales& sales,
                                      std::uint64_t cursor) {
  IdSet orders;
  IdSet customers;
  VRK_TRY(feed,
          detail::read_change_feed(connector, cursor, [&](const vrk::records::Change& change) -> Status {
            // The kind of change is not looked at: whether a row is updated or deleted is settled
            // by whether the shop still returns its id. Changes to other entities are passed over.
            if (change.entity == "order")
              orders.insert(change.entity_id);
            else if (change.entity == "customer")
              customers.insert(change.entity_id);
            return {};
          }));
  // Returns before anything is written; the ids gathered so far are dropped, since the caller
  // copies everything.
  if (feed == detail::FeedEnd::resync) return SalesDeltaOutcome{ResyncAsked{}};

  // Orders go first because their rows add to `customers`, which the next call reads.
  VRK_CHECK(refresh_by_ids<OrderRow>(
      orders, sales, [&](vrk::shop::Ids ids) { return connector.get_orders_by_ids(ids); },
      [&](const OrderRow& row) {
        // An order's customer is asked again even when the feed does not name it. The id 0 stands
        // for no customer and must not be requested.
        if (row.customer_id != 0) customers.insert(row.customer_id);
      },
      [&](const std::vector<OrderRow>& rows, const std::vector<std::int64_t>& missing) -> Status {
        VRK_CHECK(vrk::store::upsert_orders(sales.cache, rows));
        return vrk::store::delete_orders(sales.cache, missing);
      }));
  VRK_CHECK(refresh_by_ids<CustomerRow>(
      customers, sales, [&](vrk::shop::Ids ids) { return connector.get_customers_by_ids(ids); },
      [](const CustomerRow&) {},
      [&](const std::vector<CustomerRow>& rows, const std::vector<std::int64_t>& missing) -> Status {
        VRK_CHECK(vrk::store::upsert_customers(sales.cache, rows));
        return vrk::store::delete_customers(sales.cache, missing);
      }));

  // The reference lists come with any page; the rows of these two are not kept.
  VRK_TRY(order_lists, connector.get_orders(0, 1, 1));
  VRK_TRY(customer_lists, connector.get_customers(0, 1));
  {
    std::lock_guard lock(sales.lock);
    VRK_CHECK(vrk::store::store_sales_lists(sales.cache, order_lists.states, order_lists.carriers,
                                            customer_lists.groups));
    // Written last: after an earlier failure the next delta reads the same changes and asks for
    // the same ids again.
    VRK_CHECK(vrk::store::sales_state_set(sales.cache, "cursor", std::to_string(cursor)));
  }
  // Counts the distinct ids asked, deleted ones included: 3 orders from 2 customers, with no other
  // change, give 5.
  return SalesDeltaOutcome{static_cast<std::uint64_t>(orders.size() + customers.size())};
}

namespace {

// The copy's failure says that the copy before it still serves.
vrk::base::AppError kept_copy_error(const vrk::base::AppError& e) {
  using K = vrk::base::AppError::Kind;
  const std::string text = e.text() + " ; la copie précédente reste en place";
  switch (e.kind()) {
    // The error is built anew to change its text, so its delivery has to be carried over by hand
    // for this kind and the next.
    case K::Network: return vrk::base::AppError::network(text).with_delivery(e.delivery());
    case K::Server: return vrk::base::AppError::server(text).with_delivery(e.delivery());
    case K::Auth: return vrk::base::AppError::auth(text);
    case K::Validation: return vrk::base::AppError::validation(text);
    case K::ShopSetting: return vrk::base::AppError::shop_setting(text);
    // The remaining kinds pass through as they are, without the added sentence.
    default: return e;
  }
}

// Everything into the side file; the live cache is not touched.
Result<std::uint64_t> copy_into(const vrk::shop::ShopConnector& connector, vrk::store::SalesCache& side,
                                const vrk::records::ShopMeta& meta, const ProgressFn& progress) {
  const std::uint64_t total = count_of(meta, "order") + count_of(meta, "customer");
  std::mutex writer;  // the fetchers write one page at a time
  // Only the page asked after id 0 (the first of the lowest range) carries the lists worth storing.
  using vrk::records::CustomersPage;
  using vrk::records::OrdersPage;
  // Shared by the fetchers of both entities and not reset between them, so it runs on from the
  // orders into the customers.
  std::atomic<std::uint64_t> done{0};
  // Each part's progress within the whole and within its own rows.
  auto part_progress = [&](std::string_view part, std::uint64_t before,
                           std::uint64_t part_total) -> ProgressFn {
    // An empty function stays empty, which lets walk_range skip the reporting.
    if (!progress) return {};
    return [&progress, part, before, part_total](const SyncProgress& p) {
      SyncProgress q = p;
      q.part = part;
      // With 300 orders copied before, a done of 450 becomes 150 customers. The min keeps the
      // unsigned subtraction from wrapping below zero.
      q.part_done = p.done - std::min(p.done, before);
      // Raised when more rows arrive than the shop had counted, so a part does not pass its own
      // total.
      q.part_total = std::max(part_total, q.part_done);
      progress(q);
    };
  };
  VRK_CHECK(detail::copy_ranged<OrdersPage>(
      meta, "order", done, total, part_progress("orders", 0, count_of(meta, "order")),
      detail::one_by_one(connector, &vrk::shop::ShopConnector::get_orders_range),
      [&](const OrdersPage& page, bool first) -> Status {
        std::lock_guard lock(writer);
        if (first) VRK_CHECK(vrk::store::store_sales_lists(side, page.states, page.carriers, {}));
        return vrk::store::upsert_orders(side, page.items);
      }));
  // The order fetchers have been joined by now, so done.load() is the number of orders copied.
  VRK_CHECK(detail::copy_ranged<CustomersPage>(
      meta, "customer", done, total, part_progress("customers", done.load(), count_of(meta, "customer")),
      detail::one_by_one(connector, &vrk::shop::ShopConnector::get_customers_range),
      [&](const CustomersPage& page, bool first) -> Status {
        std::lock_guard lock(writer);
        if (first) VRK_CHECK(vrk::store::store_sales_lists(side, {}, {}, page.groups));
        return vrk::store::upsert_customers(side, page.items);
      }));
  // This cursor was read before the first page, so changes made in the shop during the copy are
  // still ahead of it for the next delta.
  VRK_CHECK(vrk::store::sales_state_set(side, "cursor", std::to_string(meta.change_cursor)));
  return done.load();
}

}  // namespace

Result<std::uint64_t> sales_full_copy(const vrk::shop::ShopConnector& connector, SharedSales& sales,
                                      const ProgressFn& progress) {
  // The copy is built beside the live cache, which the lists and screens keep reading, and
  // takes its place only once whole: a copy that fails, or a program ended meanwhile,
  // leaves the previous copy, its cursor and its date.
  VRK_TRY(meta, connector.get_meta());
  std::optional<vrk::store::SalesCache> side;
  {
    std::lock_guard lock(sales.lock);
    VRK_TRY(made, vrk::store::begin_sales_rebuild(sales.cache));
    side.emplace(std::move(made));
  }
  auto written = copy_into(connector, *side, meta, progress);
  // Only a failed copy gets the note about the previous one; errors from the other steps are
  // returned unchanged.
  if (!written) return fail(kept_copy_error(written.error()));
  std::lock_guard lock(sales.lock);
  VRK_CHECK(vrk::store::finish_sales_rebuild(std::move(*side), sales.cache));
  return *written;
}

Result<SalesSyncReport> sync_sales(const vrk::shop::ShopConnector& connector, SharedSales& sales, bool full,
                                   const ProgressFn& progress) {
  // Taken before the work starts, so the stored date does not claim changes made while the
  // synchronisation was running.
  const std::string synced_at = unix_seconds_text();
  std::optional<std::uint64_t> cursor;
  {
    std::lock_guard lock(sales.lock);
    VRK_TRY(stored, vrk::store::sales_state_get(sales.cache, "cursor"));
    cursor = parse_cursor(stored);
  }

  SalesSyncReport report;
  bool copy = full || !cursor;
  if (!copy) {
    VRK_TRY(delta, sales_delta(connector, sales, *cursor));
    if (const auto* changed = std::get_if<std::uint64_t>(&delta)) {
      report.mode = SyncMode::delta;
      report.changed = *changed;
    } else {
      copy = true;
    }
  }
  // Tested again rather than joined to the branch above, because a delta may have just asked for a
  // full copy.
  if (copy) {
    VRK_TRY(written, sales_full_copy(connector, sales, progress));
    report.mode = SyncMode::full;
    report.changed = written;
  }

  std::lock_guard lock(sales.lock);
  // Comes after the copy has replaced the live cache; written earlier, the date would go into the
  // cache being replaced.
  VRK_CHECK(vrk::store::sales_state_set(sales.cache, "synced_at", synced_at));
  VRK_TRY(counts, vrk::store::sales_counts(sales.cache));
  report.orders = static_cast<std::uint64_t>(counts.first);
  report.customers = static_cast<std::uint64_t>(counts.second);
  return report;
}

std::string write_sales_sync_report(const SalesSyncReport& r) { return vrk::base::write_json(r); }

std::string sales_report_json(const std::optional<SalesSyncReport>& r) {
  return r ? write_sales_sync_report(*r) : std::string("null");
}

}  // namespace vrk::engine
