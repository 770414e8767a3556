/*
 * Reads the customer list and prepares changes to customers' groups or newsletter choice. The list
 * comes from the local sales copy when there is one, and otherwise from the shop, page by page,
 * through read_live_customers. A preview fetches the chosen customers, works out the change lines
 * in a function that does no shop I/O, and stores them with store_customer_plan, which puts the
 * plan's id in the answer. The customers of one product are asked of the shop directly.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "customers/customers.hpp"
#include "orders/orders.hpp"
#include "plans/wording.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_list_answer.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;

namespace {

// Walks the shop with a cursor: each request asks for the customers after the last id reached. One
// failed page fails the whole reading, so a partial list is never returned.
Result<CustomersListResult> read_live_customers(ShopSession& shop) {
  CustomersListResult out;
  std::uint64_t after = 0;
  for (bool first = true;; first = false) {
    VRK_TRY(page, shop.connector->get_customers(after, customers_page_size));
    // Only the first page's groups are kept; those of later pages are ignored.
    if (first) out.groups = std::move(page.groups);
    // Rows are added before the cursor is tested, so the last page counts. If the cursors run 50,
    // 100, 100, the third page's rows are kept and the reading stops there.
    out.items.insert(out.items.end(), std::make_move_iterator(page.items.begin()),
                     std::make_move_iterator(page.items.end()));
    // A page that does not move forward ends the reading, whatever it says.
    if (!page.has_more || !page.next_after_id || *page.next_after_id <= after) break;
    after = *page.next_after_id;
  }
  // The shop pages upwards; the list runs from the newest down, as the cached one.
  std::reverse(out.items.begin(), out.items.end());
  return out;
}

// A date goes to the shop only in its year-month-day form.
std::string_view clean_date(std::string_view date) {
  // Anything else, such as "1-2-3" with its 5 characters, becomes an empty text and does not fail
  // the call. What passes holds only digits and hyphens, so it can go into a query unescaped.
  const bool plain = date.size() == 10 && std::all_of(date.begin(), date.end(), [](char c) {
                       return (c >= '0' && c <= '9') || c == '-';
                     });
  return plain ? date : std::string_view();
}

// The shop answers a repeated id with the same customer again: each one counts once, at
// its first place.
std::vector<CustomerRow> first_of_each(std::vector<CustomerRow> customers) {
  std::unordered_set<std::uint64_t> seen;
  // insert reports false for an id already seen: 7, 3, 7 leaves 7, 3.
  std::erase_if(customers, [&](const CustomerRow& c) { return !seen.insert(c.id).second; });
  return customers;
}

Result<CustomerGroupPlan> store_customer_plan(ShopSession& shop, std::string_view kind,
                                              CustomerChanges changes) {
  // Only the lines are moved out here; the label is still needed in the summary returned below.
  changes.summary.plan_id = store_plan(shop, kind, changes.summary.label, std::move(changes.lines));
  return std::move(changes.summary);
}

}  // namespace

Result<CustomersListResult> load_cached_customers(ShopSession& shop) {
  // Tested before the lock is taken, since the live reading does shop I/O. A live result leaves
  // cached_at unset.
  if (!sales_copy_available(shop)) return read_live_customers(shop);
  // One lock over the three reads, never across shop I/O.
  std::lock_guard lock(shop.sales_cache->lock);
  auto& cache = shop.sales_cache->cache;
  CustomersListResult out;
  VRK_TRY(items, vrk::store::cached_customers(cache));
  VRK_TRY(groups, vrk::store::sales_state_list_refs(cache, "groups"));
  VRK_TRY(synced_at, vrk::store::sales_state_get(cache, "synced_at"));
  out.items = std::move(items);
  out.groups = std::move(groups);
  out.cached_at = read_stored_time(synced_at);
  return out;
}

Result<std::string> customers_list_json(ShopSession& shop) {
  // A connection of its own: the reads see one committed state and never wait on a
  // synchronisation, which writes through the cache's.
  auto reader = sales_copy_reader(shop);
  if (!reader) {
    VRK_TRY(live, read_live_customers(shop));
    return vrk::store::write_list_answer(std::move(live));
  }
  // Holds everything but the rows, which the callback below writes straight into the answer's
  // text.
  CustomersListResult head;
  VRK_TRY(groups, vrk::store::sales_state_list_refs(*reader, "groups"));
  VRK_TRY(synced_at, vrk::store::sales_state_get(*reader, "synced_at"));
  head.groups = std::move(groups);
  head.cached_at = read_stored_time(synced_at);
  // The text of the last answer is reserved: written without regrowing.
  static std::atomic<std::size_t> last_size{0};
  VRK_TRY(answer,
          vrk::store::write_list_answer_in_place<CustomerRow>(head, last_size.load(), [&](std::string& out) {
            return vrk::store::append_cached_customers(*reader, out);
          }));
  // Only a size hint for the next call, atomic because calls may overlap; an outdated value does
  // not change the answer.
  last_size = answer.size();
  return answer;
}

std::string customers_by_product_query(std::uint64_t product_id, std::uint64_t attribute_id,
                                       std::string_view from, std::string_view to, bool valid_only) {
  // Product 12, attribute 0, no dates and valid_only set give
  // "product=12&attribute=0&from=&to=&valid=1".
  return "product=" + std::to_string(product_id) + "&attribute=" + std::to_string(attribute_id) +
         "&from=" + std::string(clean_date(from)) + "&to=" + std::string(clean_date(to)) +
         "&valid=" + (valid_only ? "1" : "0");
}

Result<Json> customers_by_product(ShopSession& shop, std::uint64_t product_id, std::uint64_t attribute_id,
                                  std::string_view from, std::string_view to, bool valid_only) {
  return shop.connector->query_customers(
      customers_by_product_query(product_id, attribute_id, from, to, valid_only));
}

// Repeated customers are not dropped here; the functions that build the changes do it.
Result<std::vector<CustomerRow>> fetch_customers_by_ids(ShopSession& shop, CustomerIds ids) {
  // The shop takes customer ids in the same chunks as order ids.
  return gather_chunks<CustomerRow>(
      ids, [&](CustomerIds chunk) { return shop.connector->get_customers_by_ids(chunk); });
}

// Works out each customer's groups after the edit, and a line only where they differ. With groups
// 1, 2, 3, default 3, adding 4 and removing 2 and 3 gives 1, 3, 4: one add, one removal, one
// default kept.
CustomerChanges customer_group_changes(std::vector<CustomerRow> customers, CustomerIds add,
                                       CustomerIds remove) {
  CustomerChanges out;
  auto& s = out.summary;
  const auto unique = first_of_each(std::move(customers));
  for (const CustomerRow& c : unique) {
    std::vector<std::uint64_t> current = c.group_ids;
    // Sorted for the binary search and for the comparison with the sorted result; the order the
    // shop gave does not count as a change.
    std::sort(current.begin(), current.end());
    std::unordered_set<std::uint64_t> groups(current.begin(), current.end());
    // Additions run first, so a group in both lists ends up removed, unless it is the default.
    for (std::uint64_t g : add)
      if (groups.insert(g).second) ++s.adds;
    for (std::uint64_t g : remove) {
      if (g == c.default_group_id) {
        // The default group is never taken away. It is looked up in the groups held at the start,
        // so one added just above is not counted as kept.
        if (std::binary_search(current.begin(), current.end(), g)) ++s.kept_default;
      } else if (groups.erase(g) != 0) {
        ++s.removes;
      }
    }
    std::vector<std::uint64_t> after(groups.begin(), groups.end());
    std::sort(after.begin(), after.end());
    if (after != current) out.lines.push_back(vrk::store::groups_change(c.id, current, after));
  }
  s.changed = out.lines.size();
  // Counted over the customers received: an id for which the shop returned nobody is in neither
  // number.
  s.unchanged = unique.size() - s.changed;
  // Adds and removals count memberships, not customers: one customer given two groups is 1 client
  // and 2 ajouts.
  s.label = "Groupes clients : " + std::to_string(s.changed) + " client" + plural(s.changed) + " (" +
            std::to_string(s.adds) + " ajout" + plural(s.adds) + ", " + std::to_string(s.removes) +
            " retrait" + plural(s.removes) + ")";
  return out;
}

CustomerChanges customer_newsletter_changes(std::vector<CustomerRow> customers, bool on) {
  CustomerChanges out;
  const auto unique = first_of_each(std::move(customers));
  out.lines = vrk::store::newsletter_changes(unique, on);
  auto& s = out.summary;
  s.changed = out.lines.size();
  // Holds as long as newsletter_changes gives at most one line per customer, which is why repeats
  // are dropped first.
  s.unchanged = unique.size() - s.changed;
  s.label = std::string("Newsletter ") + (on ? "activée" : "désactivée") + " : " + std::to_string(s.changed) +
            " client" + plural(s.changed);
  return out;
}

Result<CustomerGroupPlan> customers_groups_preview(ShopSession& shop, CustomerIds ids, CustomerIds add,
                                                   CustomerIds remove) {
  VRK_TRY(customers, fetch_customers_by_ids(shop, ids));
  return store_customer_plan(shop, "customer_groups",
                             customer_group_changes(std::move(customers), add, remove));
}

Result<CustomerGroupPlan> customers_newsletter_preview(ShopSession& shop, CustomerIds ids, bool on) {
  VRK_TRY(customers, fetch_customers_by_ids(shop, ids));
  return store_customer_plan(shop, "customer_newsletter",
                             customer_newsletter_changes(std::move(customers), on));
}

}  // namespace vrk::app
