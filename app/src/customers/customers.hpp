#pragma once
// Customers and groups: the customer lists (local copy or live), who bought a product, the
// group and newsletter previews of selected customers, and the customer group edits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "current.hpp"
#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/group_edit.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::app {

using vrk::records::CustomerRow;
using vrk::records::GroupRow;
using vrk::store::CustomerGroupPlan;
using vrk::store::CustomersListResult;
using CustomerIds = std::span<const std::uint64_t>;

// Customers asked per page of the live list.
inline constexpr std::uint32_t customers_page_size = 1000;

// ---- lists ----

// From the sales cache once a first copy exists, else the whole customer base read live;
// highest id first either way, never part of a list.
vrk::base::Result<CustomersListResult> load_cached_customers(ShopSession& shop);
// The same list as the page's answer, JSON text; the cached rows go out as stored and the
// read never waits on a synchronisation.
vrk::base::Result<std::string> customers_list_json(ShopSession& shop);
// "product=…&attribute=…&from=…&to=…&valid=…"; a date that is not 10 bytes of digits and
// "-" is sent empty.
std::string customers_by_product_query(std::uint64_t product_id, std::uint64_t attribute_id,
                                       std::string_view from, std::string_view to, bool valid_only);
// The module's answer to that query, unchanged.
vrk::base::Result<vrk::base::Json> customers_by_product(ShopSession& shop, std::uint64_t product_id,
                                                        std::uint64_t attribute_id, std::string_view from,
                                                        std::string_view to, bool valid_only);

// ---- group and newsletter previews ----

// The customers the shop returns for `ids`, asked in chunks, in the order returned; all or
// nothing.
vrk::base::Result<std::vector<CustomerRow>> fetch_customers_by_ids(ShopSession& shop, CustomerIds ids);

// A preview's lines and counts before the plan is stored (plan_id 0).
struct CustomerChanges {
  CustomerGroupPlan summary;
  std::vector<PlanChange> lines;
};
// One line per customer whose groups change; a customer listed twice counts once, at its
// first place. Removing a customer's default group is skipped (counted in keptDefault).
// The newsletter's: one line per customer whose subscription differs from `on`.
CustomerChanges customer_group_changes(std::vector<CustomerRow> customers, CustomerIds add,
                                       CustomerIds remove);
CustomerChanges customer_newsletter_changes(std::vector<CustomerRow> customers, bool on);
vrk::base::Result<CustomerGroupPlan> customers_groups_preview(ShopSession& shop, CustomerIds ids,
                                                              CustomerIds add, CustomerIds remove);
vrk::base::Result<CustomerGroupPlan> customers_newsletter_preview(ShopSession& shop, CustomerIds ids,
                                                                  bool on);

// ---- customer groups ----

// The id that keys a group not yet created in the plan and the journal (sent as 0).
inline constexpr std::uint64_t new_group_entity_id = (std::uint64_t{1} << 62) + 1;

// Trimmed; 1 to 32 characters (not bytes), none of < > = { } ; #.
vrk::base::Result<std::string> check_group_name(std::string_view name);
// "12,5" -> "12.5": exact decimal from 0 to 100, two places half to even, no trailing zeros.
vrk::base::Result<std::string> parse_group_reduction(std::string_view text);

struct GroupEditPlan {
  std::string kind;  // "group_create", "group_update", "group_delete"
  std::string label;
  std::vector<PlanChange> lines;
};
// Checks the edit against the shop's groups. A creation's client key, "g{nanos}-{n}", is
// made here and kept in its plan line: a retry of the line sends it again, and two
// previews never share one, n telling apart those made at the same `nanos`.
vrk::base::Result<GroupEditPlan> build_group_edit_preview(std::span<const GroupRow> groups,
                                                          const vrk::records::GroupEdit& edit,
                                                          std::string_view nanos);
// Reads the groups live, builds the plan and stores it, also without lines.
vrk::base::Result<PlanSummary> group_edit_preview(ShopSession& shop, const vrk::records::GroupEdit& edit);

}  // namespace vrk::app
