/*
 * Turns the shop access the program needs into one compact JSON text. The scopes come from
 * ADMIN_API_SCOPES and the Webservice rows from the table here, both walked in their declared
 * order, so adding or moving a row changes the output text.
 */
#include "vrk/shop/requirements.hpp"

#include <nlohmann/json.hpp>

namespace vrk::shop {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<PermissionRow>& webservice_permissions() {
  // Each module resource the Webservice connector calls, with the one method it uses; the
  // program calls no resource of the platform's own but the index.
  static const std::vector<PermissionRow> rows = {
      {"vrk_meta", {"get"}},        {"vrk_products", {"get"}},  {"vrk_categories", {"get"}},
      {"vrk_manufacturers", {"get"}}, {"vrk_promos", {"get"}},  {"vrk_combinations", {"get"}},
      {"vrk_texts", {"get"}},       {"vrk_orders", {"get"}},    {"vrk_order_lines", {"get"}},
      {"vrk_order", {"get"}},       {"vrk_order_pdf", {"get"}}, {"vrk_accounting", {"get"}},
      {"vrk_customers", {"get"}},   {"vrk_customer", {"get"}},  {"vrk_cart_rules", {"get"}},
      {"vrk_changes", {"get"}},     {"vrk_bulk", {"post"}},
  };
  return rows;
}

std::string requirements_to_json() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto scopes = nlohmann::ordered_json::array();
  for (auto s : ADMIN_API_SCOPES) scopes.push_back(std::string(s));
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : webservice_permissions()) {
    auto methods = nlohmann::ordered_json::array();
    for (auto m : row.methods) methods.push_back(std::string(m));
    // A row is written as a pair, resource then method list, as in ["vrk_bulk",["post"]].
    rows.push_back(nlohmann::ordered_json::array({std::string(row.resource), methods}));
  }
  out["scopes"] = scopes;
  out["webservice"] = rows;
  return out.dump();
}

}  // namespace vrk::shop
