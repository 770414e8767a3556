/*
 * Turns the open import file and a column mapping into a stored plan of customer changes and the
 * answer the preview shows. The mapping is checked before customers are loaded; the known
 * customers and groups are then moved into the lookup types the planner takes. The planner's
 * changes go to the plan store, while its counts and rows go to the answer, tied to the stored
 * plan by its id.
 */
#include "import/customer_preview.hpp"

#include <algorithm>
#include <utility>

#include "customers/customers.hpp"
#include "import/open_file.hpp"
#include "import/product_preview.hpp"
#include "plans/plan.hpp"
#include "plans/wording.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::import::CustomerField;
using vrk::import::CustomerLookup;
using vrk::import::GroupLookup;

std::vector<CustomerLookup> to_plan_customers(std::vector<vrk::records::CustomerRow> rows) {
  std::vector<CustomerLookup> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    CustomerLookup c;
    c.email = std::move(r.email);
    c.name = std::string(vrk::base::trim_unicode_space(r.firstname + " " + r.lastname));
    c.groups = std::move(r.group_ids);
    // std::unique drops only neighbouring repeats, so the sort must come first: 7, 3, 7 becomes 3,
    // 7, 7 and then 3, 7.
    std::sort(c.groups.begin(), c.groups.end());
    c.groups.erase(std::unique(c.groups.begin(), c.groups.end()), c.groups.end());
    c.id = r.id;
    c.newsletter = r.newsletter;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<GroupLookup> to_plan_groups(std::vector<vrk::records::NamedRef> groups) {
  std::vector<GroupLookup> out;
  out.reserve(groups.size());
  for (auto& g : groups) out.push_back({g.id, std::move(g.name)});
  return out;
}

std::string customer_import_label(std::string_view file_name, std::uint64_t updated) {
  return "Import clients " + std::string(file_name) + " : " + std::to_string(updated) + " client" +
         plural(updated) + " mis à jour";
}

Result<vrk::import::CustomerImportPlanSummary> customer_import_preview(
    ShopSession& shop, const vrk::import::CustomerMapping& mapping) {
  VRK_TRY(open, open_import_file(shop));
  const auto& file = open->file;
  // The mapping goes by position, one entry per header, so a different size cannot belong to this
  // file.
  if (mapping.size() != file.headers.size()) return fail(AppError::validation("mapping incomplet"));
  if (std::find(mapping.begin(), mapping.end(), std::optional(CustomerField::Email)) == mapping.end())
    return fail(AppError::validation("choisissez la colonne « E-mail » (clé de rapprochement)"));
  VRK_TRY(known, load_cached_customers(shop));
  const auto customers = to_plan_customers(std::move(known.items));
  const auto groups = to_plan_groups(std::move(known.groups));
  auto plan = vrk::import::build_customer_plan(file, mapping, customers, groups);

  std::vector<PlanChange> lines;
  lines.reserve(plan.changes.size());
  for (auto& c : plan.changes)
    lines.push_back(PlanChange{c.id, std::move(c.field), std::move(c.old), std::move(c.new_)});
  vrk::import::CustomerImportPlanSummary out;
  out.label = customer_import_label(open->name, plan.counts.update);
  // The changes are moved into the store here; the counts are read from the plan before and after,
  // as only its changes and rows are moved out.
  out.plan_id = store_plan(shop, "customer_import", out.label, std::move(lines));
  out.counts = plan.counts;
  out.sent = plan.counts.update;
  out.lines = shown_preview_rows(std::move(plan.rows));
  return out;
}

}  // namespace vrk::app
