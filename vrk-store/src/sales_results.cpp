/*
 * Builds before-and-after change records for customers without applying them: newsletter_changes
 * skips customers whose flag already equals the wanted one, while groups_change gives a record
 * even when both lists are equal, so its caller decides.
 */
#include "vrk/store/sales_results.hpp"

namespace vrk::store {

namespace {
std::string flag_text(bool b) { return b ? "true" : "false"; }
}  // namespace

std::vector<PlanChange> newsletter_changes(const std::vector<CustomerRow>& customers, bool on) {
  std::vector<PlanChange> out;
  for (const CustomerRow& c : customers)
    if (c.newsletter != on) out.push_back({c.id, "newsletter", flag_text(c.newsletter), flag_text(on)});
  return out;
}

PlanChange groups_change(std::uint64_t customer_id, const std::vector<std::uint64_t>& before,
                         const std::vector<std::uint64_t>& after) {
  return {customer_id, "groups", join_ids(before), join_ids(after)};
}

}  // namespace vrk::store
