#pragma once
// The answers of the orders, customers and sales report commands as the page receives
// them: every member always written, null for no value, decimals as strings.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/sales_report.hpp"

namespace vrk::store {

using vrk::records::CustomerRow;

struct OrdersListResult {
  std::vector<OrderRow> items;
  std::vector<OrderState> states;
  std::vector<NamedRef> carriers;
  std::string station;                    // compared with each order's `lockedBy`
  std::optional<std::int64_t> cached_at;  // Unix seconds; none when read live
};

struct SalesReport {
  SalesTotals totals;
  std::vector<OrderState> states;
  std::vector<NamedRef> carriers;
  std::optional<std::int64_t> cached_at;
};

struct OrdersPdfResult {
  std::optional<std::string> path;  // none when there was no document
  std::uint64_t files = 0;
  std::vector<std::uint64_t> missing;
  // An opened document: whether a viewer took it; the file stays at `path` either way.
  bool opened = false;
};

struct OrdersLockResult {
  std::vector<std::uint64_t> taken;
  std::vector<std::pair<std::uint64_t, std::string>> refused;  // [id, reason]
};

struct StateLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string customer;
  std::uint64_t state_id = 0;
  std::optional<std::uint64_t> new_state_id;
  std::string tracking;
  std::optional<std::string> note;
  std::optional<std::string> level;  // "err", "warn", "off"
};

struct OrderStatePlan {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t changed = 0;
  std::uint64_t emails = 0;
  std::uint64_t excluded = 0;
  std::uint64_t already_shipped = 0;
  std::uint64_t locked = 0;
  std::uint64_t no_tracking = 0;
  // Changed orders the keeper should look at (a line noted "warn" or "err"): within `changed`,
  // so that changed and excluded add up to the orders read.
  std::uint64_t to_check = 0;
  std::uint64_t from_payment_error = 0;  // changed orders leaving the payment error state
  std::vector<StateLine> lines;
};

struct TrackingLine {
  std::uint64_t line = 0;
  std::string input;
  std::optional<std::uint64_t> order_id;
  std::string reference;
  std::string customer;
  std::string tracking;
  std::string carrier;
  std::string status;
  std::string hint;
};

struct TrackingPlan {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t read = 0;
  std::uint64_t matched = 0;
  std::uint64_t has_tracking = 0;
  std::uint64_t errors = 0;
  std::uint64_t suspicious = 0;
  std::vector<TrackingLine> lines;
};

struct CustomersListResult {
  std::vector<CustomerRow> items;
  std::vector<NamedRef> groups;
  std::optional<std::int64_t> cached_at;
};

struct CustomerGroupPlan {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t kept_default = 0;
  std::uint64_t adds = 0;
  std::uint64_t removes = 0;
};

// A list answer: the rows' member names once, the rows in their array form one per line
// (`rows`: array texts joined by ",\n"), then the other members of `head`, whose first
// member is its empty "items":
//   {"columns":["id",…],"rows":[\n[1,…],\n[2,…]\n],"states":[…],…}
// Nothing else in the text breaks a line, so the page can read the rows a slice at a time.
template <class Row, class T>
std::string write_list_answer(const T& head, std::string_view rows) {
  static_assert(std::get<0>(vrk::base::Members<T>::list).name == "items");
  static constexpr auto names = vrk::base::member_names<Row>();
  const std::string rest = vrk::base::write_json(head);
  constexpr std::string_view no_items = R"({"items":[])";
  std::string out;
  out.reserve(rows.size() + rest.size() + 32 * names.size());
  out += R"({"columns":)";
  out += vrk::base::write_json(std::vector<std::string>(names.begin(), names.end()));
  out += R"(,"rows":[)";
  if (!rows.empty()) {
    out += '\n';
    out += rows;
    out += '\n';
  }
  out += ']';
  out.append(rest, no_items.size());
  return out;
}

// The same answer for a list held whole (read live from the shop).
template <class T>
std::string write_list_answer(T list) {
  const auto items = std::move(list.items);
  list.items.clear();
  std::string rows;
  for (const auto& row : items) {
    if (!rows.empty()) rows += ",\n";
    vrk::base::append_json_values(rows, row);
  }
  return write_list_answer<typename decltype(list.items)::value_type>(list, rows);
}

// The newsletter preview's changes: one per customer whose flag differs from `on`,
// old and new written "true" / "false".
std::vector<PlanChange> newsletter_changes(const std::vector<CustomerRow>& customers, bool on);
// A group-membership change: both lists as their ids joined by ",".
PlanChange groups_change(std::uint64_t customer_id, const std::vector<std::uint64_t>& before,
                         const std::vector<std::uint64_t>& after);

}  // namespace vrk::store

template <>
struct vrk::base::Members<vrk::store::OrdersListResult> {
  using R = vrk::store::OrdersListResult;
  static constexpr std::string_view name = "OrdersListResult";
  static constexpr auto list =
      std::tuple{member("items", &R::items), member("states", &R::states), member("carriers", &R::carriers),
                 member("station", &R::station), member("cachedAt", &R::cached_at)};
};

template <>
struct vrk::base::Members<vrk::store::SalesReport> {
  using R = vrk::store::SalesReport;
  static constexpr std::string_view name = "SalesReport";
  static constexpr auto list =
      std::tuple{flatten(&R::totals), member("states", &R::states), member("carriers", &R::carriers),
                 member("cachedAt", &R::cached_at)};
};

template <>
struct vrk::base::Members<vrk::store::OrdersPdfResult> {
  using R = vrk::store::OrdersPdfResult;
  static constexpr std::string_view name = "OrdersPdfResult";
  static constexpr auto list = std::tuple{member("path", &R::path), member("files", &R::files),
                                          member("missing", &R::missing), member("opened", &R::opened)};
};

template <>
struct vrk::base::Members<vrk::store::OrdersLockResult> {
  using R = vrk::store::OrdersLockResult;
  static constexpr std::string_view name = "OrdersLockResult";
  static constexpr auto list = std::tuple{member("taken", &R::taken), member("refused", &R::refused)};
};

template <>
struct vrk::base::Members<vrk::store::StateLine> {
  using R = vrk::store::StateLine;
  static constexpr std::string_view name = "StateLine";
  static constexpr auto list = std::tuple{member("id", &R::id),
                                          member("reference", &R::reference),
                                          member("customer", &R::customer),
                                          member("stateId", &R::state_id),
                                          member("newStateId", &R::new_state_id),
                                          member("tracking", &R::tracking),
                                          member("note", &R::note),
                                          member("level", &R::level)};
};

template <>
struct vrk::base::Members<vrk::store::OrderStatePlan> {
  using R = vrk::store::OrderStatePlan;
  static constexpr std::string_view name = "OrderStatePlan";
  static constexpr auto list =
      std::tuple{member("planId", &R::plan_id),    member("label", &R::label),
                 member("changed", &R::changed),   member("emails", &R::emails),
                 member("excluded", &R::excluded), member("alreadyShipped", &R::already_shipped),
                 member("locked", &R::locked),     member("noTracking", &R::no_tracking),
                 member("toCheck", &R::to_check),  member("fromPaymentError", &R::from_payment_error),
                 member("lines", &R::lines)};
};

template <>
struct vrk::base::Members<vrk::store::TrackingLine> {
  using R = vrk::store::TrackingLine;
  static constexpr std::string_view name = "TrackingLine";
  static constexpr auto list = std::tuple{
      member("line", &R::line),           member("input", &R::input),       member("orderId", &R::order_id),
      member("reference", &R::reference), member("customer", &R::customer), member("tracking", &R::tracking),
      member("carrier", &R::carrier),     member("status", &R::status),     member("hint", &R::hint)};
};

template <>
struct vrk::base::Members<vrk::store::TrackingPlan> {
  using R = vrk::store::TrackingPlan;
  static constexpr std::string_view name = "TrackingPlan";
  static constexpr auto list = std::tuple{member("planId", &R::plan_id),
                                          member("label", &R::label),
                                          member("read", &R::read),
                                          member("matched", &R::matched),
                                          member("hasTracking", &R::has_tracking),
                                          member("errors", &R::errors),
                                          member("suspicious", &R::suspicious),
                                          member("lines", &R::lines)};
};

template <>
struct vrk::base::Members<vrk::store::CustomersListResult> {
  using R = vrk::store::CustomersListResult;
  static constexpr std::string_view name = "CustomersListResult";
  static constexpr auto list =
      std::tuple{member("items", &R::items), member("groups", &R::groups), member("cachedAt", &R::cached_at)};
};

template <>
struct vrk::base::Members<vrk::store::CustomerGroupPlan> {
  using R = vrk::store::CustomerGroupPlan;
  static constexpr std::string_view name = "CustomerGroupPlan";
  static constexpr auto list =
      std::tuple{member("planId", &R::plan_id),           member("label", &R::label),
                 member("changed", &R::changed),          member("unchanged", &R::unchanged),
                 member("keptDefault", &R::kept_default), member("adds", &R::adds),
                 member("removes", &R::removes)};
};
