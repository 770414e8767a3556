#pragma once
// What a shop must grant the program: the Admin API client's OAuth2 scopes and the
// Webservice key's permissions.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::shop {

inline constexpr std::array<std::string_view, 8> ADMIN_API_SCOPES = {
    "product_read", "product_write", "category_read", "category_write",
    "customer_read", "customer_write", "vrk_read", "vrk_write"};

struct PermissionRow {
  std::string_view resource;
  std::vector<std::string_view> methods;
};

// The rows, in the order the connection test and `requirements` use.
const std::vector<PermissionRow>& webservice_permissions();

// {"scopes":[…],"webservice":[[resource,[methods…]],…]} as compact JSON text.
std::string requirements_to_json();

}  // namespace vrk::shop
