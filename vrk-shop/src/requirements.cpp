#include "vrk/shop/requirements.hpp"

#include <nlohmann/json.hpp>

namespace vrk::shop {

const std::vector<PermissionRow>& webservice_permissions() {
  static const std::vector<PermissionRow> rows = {
      {"products", {"get", "put", "post"}},
      {"combinations", {"get", "put", "post"}},
      {"categories", {"get", "put", "post"}},
      {"stock_availables", {"get", "put"}},
      {"specific_prices", {"get", "post", "delete"}},
      {"customers", {"get", "put"}},
      {"orders", {"get", "put"}},
      {"vrk_meta", {"get"}},
      {"vrk_products", {"get"}},
      {"vrk_changes", {"get"}},
      {"vrk_bulk", {"post"}},
      {"vrk_categories", {"get"}},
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
    rows.push_back(nlohmann::ordered_json::array({std::string(row.resource), methods}));
  }
  out["scopes"] = scopes;
  out["webservice"] = rows;
  return out.dump();
}

}  // namespace vrk::shop
