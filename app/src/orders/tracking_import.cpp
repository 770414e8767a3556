/*
 * Matches pasted lines of order designations and tracking numbers with the shop's orders and
 * stores a plan for the lines that qualify. The orders come from a window kept in the open shop,
 * or from a live read of one order, and are indexed by reference and id. A first pass over the
 * text resolves and counts, then the locks of orders matched in the window are read again, and a
 * second pass uses those counts and locks to give each line its status.
 */
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "orders/orders.hpp"
#include "plans/wording.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/tracking.hpp"

namespace vrk::app {

using vrk::base::Json;
using vrk::base::Result;
using vrk::store::PlanChange;
using vrk::store::TrackingLine;
using vrk::store::TrackingPlan;

namespace {

// Stored references and pasted designations both go through this key; a lookup works only while
// the two sides share it.
std::string upper(std::string_view text) {
  return vrk::core::tracking_key(text);
}

// The lines of the text: cut at each line feed, a carriage return before it dropped; a
// final line feed opens no last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Blank lines are kept so that positions match the paste: "A\r\n\nB\n" gives "A", "" and "B".
  // The views point into text.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    auto line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool blank_line(std::string_view line) {
  return vrk::base::trim_unicode_space(line).empty();
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every order under its upper-cased reference and its id in decimal. A key may name
// several orders: the designation is then ambiguous rather than a silent pick.
RecentOrders with_lookup(OrdersListResult list) {
  RecentOrders out;
  out.list = std::move(list);
  // Positions are stored, not pointers, so the lookup stays right when the whole value is moved.
  const auto add = [&](std::string key, std::size_t at) {
    auto& places = out.by_key[std::move(key)];
    // An order 42 whose reference is also "42" is listed once; without this test it would look
    // ambiguous.
    if (std::find(places.begin(), places.end(), at) == places.end()) places.push_back(at);
  };
  for (std::size_t i = 0; i < out.list.items.size(); ++i) {
    add(upper(out.list.items[i].reference), i);
    add(std::to_string(out.list.items[i].id), i);
  }
  return out;
}

// Orders 31 and 7 read "plusieurs commandes : n° 7, 31", whatever their places in the list.
std::string ambiguous_hint(const std::vector<OrderRow>& items, const std::vector<std::size_t>& places) {
  std::vector<std::uint64_t> ids;
  for (const auto at : places) ids.push_back(items[at].id);
  std::sort(ids.begin(), ids.end());
  std::string out = "plusieurs commandes : n° ";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out;
}

std::string tracking_label(std::uint64_t matched, bool ship) {
  return "Suivi : " + std::to_string(matched) + " commande" + plural(matched) +
         (ship ? " et passage en expédiée" : "");
}

// The one order by its id, whatever its age, with the carriers of the smallest page of
// orders; no order when the shop has none of that id.
Result<OrdersListResult> one_order(ShopSession& shop, std::uint64_t id) {
  OrdersListResult out;
  VRK_TRY(page, shop.connector->get_orders(0, 1, 90));
  out.carriers = std::move(page.carriers);
  const std::uint64_t ids[] = {id};
  VRK_TRY(orders, fetch_orders_by_ids(shop, ids));
  out.items = std::move(orders);
  return out;
}

}  // namespace

std::int64_t steady_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Result<std::shared_ptr<const RecentOrders>> kept_recent_orders(ShopSession& shop, bool refresh,
                                                               const std::function<std::int64_t()>& now_ms) {
  // The list and its lookup are built and kept together, so positions fit the items. A caller's
  // shared pointer keeps its copy alive even if the shop's is replaced.
  return shop.recent_orders.get(now_ms, recent_orders_max_age_ms, refresh, [&]() -> Result<RecentOrders> {
    VRK_TRY(list, fetch_recent_orders(shop));
    return with_lookup(std::move(list));
  });
}

Result<TrackingPlan> orders_tracking_preview(ShopSession& shop, std::string_view text,
                                             std::optional<std::uint64_t> ship_state,
                                             const TrackingOptions& options, const TrackingSource& source) {
  std::shared_ptr<const RecentOrders> recent;
  if (source.order_id) {
    // The source's refresh and clock play no part here. A line naming another order ends up
    // missing.
    VRK_TRY(one, one_order(shop, *source.order_id));
    recent = std::make_shared<const RecentOrders>(with_lookup(std::move(one)));
  } else {
    VRK_TRY(kept, kept_recent_orders(shop, source.refresh, source.now_ms));
    recent = std::move(kept);
  }
  const auto& items = recent->list.items;
  std::unordered_map<std::uint64_t, std::string> carriers;
  for (const auto& c : recent->list.carriers) carriers[c.id] = c.name;  // a repeated id: the last name
  const auto find = [&](const std::string& key) -> const std::vector<std::size_t>* {
    const auto it = recent->by_key.find(key);
    return it == recent->by_key.end() ? nullptr : &it->second;
  };
  const auto lines = text_lines(text);

  // Each line read once: its fields, upper-cased keys and the positions of the orders its
  // designation names.
  struct Read {
    vrk::core::PasteFields fields;
    // Points into recent, which is held to the end of the function; null when nothing matches.
    const std::vector<std::size_t>* orders = nullptr;
  };
  // One entry per line, blank ones left at their defaults, so read[i] goes with lines[i].
  std::vector<Read> read(lines.size());
  std::unordered_map<std::string, std::uint64_t> per_tracking;
  std::unordered_map<std::uint64_t, std::uint64_t> per_order;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank_line(lines[i])) continue;
    auto& r = read[i];
    r.fields = vrk::core::split_paste_fields(lines[i]);
    r.orders = find(upper(r.fields.designation));
    // Counted whether or not the line names an order, so a number repeated on an unmatched line
    // still counts against the matched one.
    if (!r.fields.tracking.empty()) ++per_tracking[upper(r.fields.tracking)];
    // Keyed by id: an order pasted once by reference and once by id counts 2, even if one of the
    // lines has no tracking.
    if (r.orders && r.orders->size() == 1) ++per_order[items[r.orders->front()].id];
  }
  // The kept window may be older than a lock another station took since: the matched
  // orders' locks are read again, by id, before anything is planned on them.
  std::unordered_map<std::uint64_t, std::optional<std::string>> fresh_locks;
  if (!source.order_id && !per_order.empty()) {
    std::vector<std::uint64_t> ids;
    ids.reserve(per_order.size());
    for (const auto& [id, count] : per_order) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    VRK_TRY(fresh, fetch_orders_by_ids(shop, ids));
    for (auto& o : fresh) fresh_locks[o.id] = std::move(o.locked_by);
  }
  const auto locked_elsewhere = [&](const OrderRow& o) {
    // A fresh row without a holder overrides an old lock; the window's own value serves only for
    // an order the new read did not return.
    if (const auto it = fresh_locks.find(o.id); it != fresh_locks.end()) {
      OrderRow now;
      now.locked_by = it->second;
      return locked_by_other_station(now, shop.profile.station);
    }
    return locked_by_other_station(o, shop.profile.station);
  };

  TrackingPlan out;
  std::vector<PlanChange> plan;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank_line(lines[i])) continue;
    const auto& r = read[i];
    const auto& f = r.fields;
    // The header row of a spreadsheet export: the first line, naming no order, without a digit.
    if (i == 0 && !r.orders && !has_ascii_digit(f.designation)) continue;
    TrackingLine line;
    // Counts from 1 over blank and header lines too, so it points at the pasted text.
    line.line = i + 1;
    line.input = f.designation;
    line.tracking = f.tracking;
    if (!r.orders) {
      line.status = "missing";
    } else if (r.orders->size() > 1) {
      line.status = "ambiguous";
      line.hint = ambiguous_hint(items, *r.orders);
    } else {
      const OrderRow& o = items[r.orders->front()];
      line.order_id = o.id;
      line.reference = o.reference;
      line.customer = short_customer_name(o);
      if (const auto c = carriers.find(o.carrier_id); c != carriers.end()) line.carrier = c->second;
      const auto recipient = vrk::core::paste_recipient_name(lines[i]);
      const auto format = vrk::core::carrier_tracking_format(line.carrier);
      // The first test that holds names the status: the same order pasted twice with the same
      // number is twice, not duplicate.
      if (f.tracking.empty()) {
        line.status = "empty";
      } else if (locked_elsewhere(o)) {
        line.status = "locked";
      } else if (per_order[o.id] >= 2) {
        line.status = "twice";
      } else if (per_tracking[upper(f.tracking)] >= 2) {
        line.status = "duplicate";
      } else if (recipient && !vrk::core::customer_name_matches(*recipient, o.lastname)) {
        line.status = "other_customer";
        line.hint = "lu : " + *recipient;
      } else if (!options.lenient && format && !format->check(f.tracking)) {
        line.status = "format";
        line.hint = "attendu : " + std::string(format->hint);
      } else if (o.tracking == f.tracking) {
        // Compared as exact text, without the key. Nothing is planned for such an order, not even
        // the move to ship_state.
        line.status = "same";
      } else if (!o.tracking.empty() && !options.overwrite) {
        line.status = "has_tracking";
      } else {
        line.status = "found";
        // A found line gives one or two changes, so the plan's length is not the number of orders.
        plan.push_back({o.id, "tracking", o.tracking, f.tracking});
        if (ship_state && *ship_state != o.state_id)
          plan.push_back({o.id, options.email ? "state" : "stateQuiet", std::to_string(o.state_id),
                          std::to_string(*ship_state)});
      }
    }
    const std::string_view s = line.status;
    if (s == "found") ++out.matched;
    if (s == "same" || s == "has_tracking") ++out.has_tracking;
    if (s == "twice" || s == "duplicate" || s == "other_customer" || s == "format") ++out.suspicious;
    // Each line falls in exactly one of matched, has_tracking and errors, so the three add up to
    // read; suspicious is a part of errors. The statuses found, same, twice and missing give 1, 1
    // and 2, with suspicious 1.
    if (s != "found" && s != "same" && s != "has_tracking") ++out.errors;
    out.lines.push_back(std::move(line));
  }
  out.read = out.lines.size();
  out.label = tracking_label(out.matched, ship_state.has_value());
  Json params = Json::object();
  params["shipState"] = ship_state ? Json(*ship_state) : Json(nullptr);
  // Stored even when no line was found, with an empty plan.
  out.plan_id = store_orders_plan(shop, "order_tracking", out.label, std::move(plan), params);
  return out;
}

}  // namespace vrk::app
