#include "orders/orders.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;
using vrk::records::BulkRequest;
using vrk::records::BulkResponse;
using vrk::records::BulkRow;
using vrk::records::RowStatus;
using vrk::store::OrdersLockResult;

namespace {

Result<BulkResponse> post_locks(ShopSession& shop, OrderIds chunk, std::string_view op) {
  BulkRequest request;
  request.entity = "order";
  request.rows = lock_rows(chunk, op);
  request.station = shop.profile.station;
  return shop.connector->post_bulk(request);
}

// After a failed take: the shop may have applied the lost chunk, and the page never
// learns of the locks of the chunks before it, so every id sent goes back. An order
// held elsewhere is refused by the shop, which is harmless; failures change nothing.
void release_sent(ShopSession& shop, OrderIds sent) {
  (void)for_each_chunk(sent, [&](OrderIds chunk) -> Status {
    (void)post_locks(shop, chunk, "release");
    return {};
  });
}

}  // namespace

std::vector<BulkRow> lock_rows(OrderIds chunk, std::string_view op) {
  std::vector<BulkRow> rows;
  rows.reserve(chunk.size());
  for (auto id : chunk) {
    BulkRow row;
    row.id = id;
    row.set.emplace("lock", std::string(op));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<OrdersLockResult> orders_lock(ShopSession& shop, OrderIds ids, std::string_view op) {
  if (op != "take" && op != "refresh" && op != "release")
    return fail(AppError::validation("verrou : take, refresh ou release"));
  OrdersLockResult out;
  std::size_t sent = 0;
  auto done = for_each_chunk(ids, [&](OrderIds chunk) -> Status {
    sent += chunk.size();
    VRK_TRY(answer, post_locks(shop, chunk, op));
    for (auto& r : answer.results) {
      if (r.status == RowStatus::ok)
        out.taken.push_back(r.id);
      else
        out.refused.emplace_back(r.id, r.message && !r.message->empty() ? std::move(*r.message) : "refusé");
    }
    return {};
  });
  if (!done) {
    if (op == "take") release_sent(shop, ids.first(sent));
    return fail(done.error());
  }
  return out;
}

}  // namespace vrk::app
