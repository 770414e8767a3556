/*
 * Builds the plans behind two order edits, the move of many orders to one state and the change of
 * a single order's tracking number. Both read the orders live, refuse or leave out those held by
 * another station, and store the outcome as a plan in the open shop's slot; no order is changed
 * here. The bulk move also gives each order a display line, with counts drawn from the same
 * classification as the plan.
 */
#include <algorithm>
#include <map>
#include <unordered_set>

#include "orders/orders.hpp"
#include "plans/wording.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::store::OrderStatePlan;
using vrk::store::PlanChange;
using vrk::store::StateLine;

namespace {

// Any page of orders carries the whole state list; one order is the smallest page.
Result<std::vector<OrderState>> shop_states(ShopSession& shop) {
  VRK_TRY(page, shop.connector->get_orders(0, 1, 90));
  return std::move(page.states);
}

std::string state_label(std::string_view state, std::uint64_t changed, bool email) {
  return "Statut « " + std::string(state) + " » : " + std::to_string(changed) + " commande" +
         plural(changed) + (email ? "" : " (sans e-mail)");
}

}  // namespace

Result<OrderStatePlan> orders_state_preview(ShopSession& shop, OrderIds ids, std::uint64_t state_id,
                                            bool email, bool skip_shipped) {
  VRK_TRY(states, shop_states(shop));
  // Holds pointers into states, which must stay alive and unresized until the last use of target.
  std::map<std::uint64_t, const OrderState*> by_id;
  for (const auto& s : states) by_id[s.id] = &s;  // a repeated id: the last one stands
  const auto target_at = by_id.find(state_id);
  if (target_at == by_id.end()) return fail(AppError::validation("statut inconnu"));
  const OrderState& target = *target_at->second;
  // Read only once the target is known to exist. An id the shop does not answer gets no line, so
  // out.lines may be shorter than ids.
  VRK_TRY(orders, fetch_orders_by_ids(shop, ids));

  OrderStatePlan out;
  std::vector<PlanChange> plan;
  const std::string field = email ? "state" : "stateQuiet";
  std::unordered_set<std::uint64_t> seen;
  for (const auto& order : orders) {
    // An order the shop answers twice is one order: lines, counts and plan agree.
    if (!seen.insert(order.id).second) continue;
    const auto current = by_id.find(order.state_id);
    // A current state absent from the list counts as not shipped.
    const bool shipped_now = current != by_id.end() && current->second->shipped;
    StateLine line{order.id,       order.reference, short_customer_name(order),
                   order.state_id, std::nullopt,    order.tracking,
                   std::nullopt,   std::nullopt};
    bool changed = true;
    auto note = [&](std::string text, const char* level) {
      line.note = std::move(text);
      line.level = level;
    };
    // The first test that holds decides: an order held elsewhere and already at the target state
    // counts as locked, with one exclusion.
    if (locked_by_other_station(order, shop.profile.station)) {
      note("Verrou " + *order.locked_by + " · exclue", "off");
      ++out.locked;
      ++out.excluded;
      changed = false;
    } else if (order.state_id == state_id) {
      note("Déjà à ce statut", "off");
      ++out.excluded;
      changed = false;
    } else if (shipped_now && target.shipped) {
      // Counted whether or not the order is then skipped, so already_shipped may exceed excluded.
      ++out.already_shipped;
      if (skip_shipped) {
        note("Déjà expédiée · exclue", "off");
        ++out.excluded;
        changed = false;
      } else {
        // Changed all the same: the customer may get a second shipping e-mail.
        note("Déjà expédiée", "warn");
      }
    } else if (target.shipped && order.tracking.empty()) {
      // A note only: changed stays true, so the order is planned despite the err level.
      note("Sans suivi", "err");
      ++out.no_tracking;
    }
    if (changed) {
      line.new_state_id = state_id;
      plan.push_back({order.id, field, std::to_string(order.state_id), std::to_string(state_id)});
    }
    out.lines.push_back(std::move(line));
  }
  // Noted lines first, then by id from the highest; the plan keeps the reading order.
  std::stable_sort(out.lines.begin(), out.lines.end(), [](const StateLine& a, const StateLine& b) {
    // With noted orders 3 and 9 and an unnoted 12, the lines run 9, 3, 12.
    if (a.note.has_value() != b.note.has_value()) return a.note.has_value();
    return a.id > b.id;
  });

  // Taken before the plan is moved away below.
  out.changed = plan.size();
  out.emails = email && target.send_email ? out.changed : 0;
  out.label = state_label(target.name, out.changed, email);
  Json params = Json::object();
  params["email"] = email;
  params["stateId"] = state_id;
  out.plan_id = store_orders_plan(shop, "order_state", out.label, std::move(plan), params);
  return out;
}

Result<std::uint64_t> order_tracking_plan(ShopSession& shop, std::uint64_t id, std::string_view tracking) {
  // Blank input becomes an empty value, which erases the number and makes the label end in
  // "effacé".
  const std::string value(vrk::base::trim_unicode_space(tracking));
  const std::uint64_t one[] = {id};
  VRK_TRY(orders, fetch_orders_by_ids(shop, one));
  if (orders.empty()) return fail(AppError::validation("commande introuvable"));
  const OrderRow& order = orders.back();
  if (locked_by_other_station(order, shop.profile.station))
    return fail(AppError::validation("commande en préparation sur " + *order.locked_by));
  const std::string label =
      "Suivi " + order.reference + " : " + (value.empty() ? std::string("effacé") : value);
  Json params = Json::object();
  params["orderId"] = id;
  return store_orders_plan(shop, "order_tracking", label, {{id, "tracking", order.tracking, value}}, params);
}

}  // namespace vrk::app
