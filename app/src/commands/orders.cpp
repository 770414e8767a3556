// Orders and picking.
#include "orders/orders.hpp"
#include "commands/families.hpp"
#include "orders/documents.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using Ids = std::vector<std::uint64_t>;

namespace {

// For reads that give a Json value; answer_record serves records and answer serves written text.
Result<RawJson> answer_value(Result<Json> r) {
  VRK_TRY(value, std::move(r));
  return json_value_response(value);
}

// A command on one record of the shop, read by its id.
template <class Read>
Body by_id(Read read) {
  // read is copied into the body, which runs after by_id has returned.
  return [read](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(shop, shop_of_call(c));
    // Fixes the shape a reader must have: it takes the session and an id and returns a Result of
    // Json, as order_detail and customer_detail do.
    return answer_value(read(*shop, id));
  };
}

}  // namespace

void register_orders(CommandTable& t) {
  t.async("orders_list", [](Ctx& c) -> Result<RawJson> {
    // Optional, so a call without it is valid and the missing value is passed on as such.
    VRK_TRY(since, c.arg<std::optional<std::string>>("since"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(answer, orders_list_json(*shop, since));
    return RawJson{std::move(answer), std::nullopt};
  });
  t.async("orders_list_live", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    // Asks the shop even when a local sales copy exists, unlike orders_list, which prefers that
    // copy.
    return answer_record(fetch_recent_orders(*shop));
  });
  t.async("order_lines", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(order_lines(*shop, ids));
  });
  t.async("order_detail", by_id(order_detail));
  t.async("customer_detail", by_id(customer_detail));
  t.async("orders_lock", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    VRK_TRY(op, c.arg<std::string>("op"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(orders_lock(*shop, ids, op));
  });
  t.async("orders_state_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    VRK_TRY(state_id, c.arg<std::uint64_t>("stateId"));
    VRK_TRY(email, c.arg<bool>("email"));
    VRK_TRY(skip_shipped, c.arg<bool>("skipShipped"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(orders_state_preview(*shop, ids, state_id, email, skip_shipped));
  });
  t.async("order_tracking_plan", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(tracking, c.arg<std::string>("tracking"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan_id, order_tracking_plan(*shop, id, tracking));
    // Only the plan's number goes back to the page, wrapped as a Json value.
    return json_value_response(Json(plan_id));
  });
  t.async("orders_tracking_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(text, c.take_text("text"));
    VRK_TRY(ship_state, c.arg<std::optional<std::uint64_t>>("shipState"));
    VRK_TRY(email, c.arg<bool>("email"));
    VRK_TRY(overwrite, c.arg<bool>("overwrite"));
    // A missing lenient or refresh counts as false; a missing orderId stays empty and reaches the
    // source as such.
    VRK_TRY(lenient, c.arg<std::optional<bool>>("lenient"));
    VRK_TRY(refresh, c.arg<std::optional<bool>>("refresh"));
    VRK_TRY(order_id, c.arg<std::optional<std::uint64_t>>("orderId"));
    VRK_TRY(shop, shop_of_call(c));
    TrackingSource source{refresh.value_or(false), order_id};
    // The app may supply its own clock. Both tests are needed, since the state can be absent, or
    // present with no function set; in either case now_ms keeps the default of TrackingSource.
    if (const auto* clock = c.app().state<RecentOrdersClock>(); clock && clock->now_ms) source.now_ms = clock->now_ms;
    // The braces hold three flags filled by position: email, overwrite, lenient. Another order
    // would compile and change their meaning.
    return answer_record(
        orders_tracking_preview(*shop, text, ship_state, {email, overwrite, lenient.value_or(false)}, source));
  });
  t.async("orders_pdf", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    VRK_TRY(kind, c.arg<std::string>("kind"));
    VRK_TRY(mode, c.arg<std::string>("mode"));
    VRK_TRY(from, c.arg<std::optional<std::string>>("from"));
    VRK_TRY(to, c.arg<std::optional<std::string>>("to"));
    VRK_TRY(shop, shop_of_call(c));
    // Filled by position too, with kind before mode and from before to; the values can be moved
    // because nothing reads them afterwards.
    return answer_record(orders_pdf(
        c.app(), *shop, {std::move(ids), std::move(kind), std::move(mode), std::move(from), std::move(to)}));
  });
}

}  // namespace vrk::app
