#pragma once
// The Webservice index: which methods the key has on each resource. The shop's index XML is
// read by a small lenient reader of our own: lone ampersands are escaped first, entity
// references are passed over unexpanded and no DTD is ever read.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/shop/requirements.hpp"

namespace vrk::conn_webservice {

struct WebserviceIndex {
  std::map<std::string, std::vector<std::string>, std::less<>> resources;
};

// Server "index Webservice illisible : {}" on malformed XML.
base::Result<WebserviceIndex> parse_webservice_index(std::string_view text);

// Nothing when granted, else "{resource} : {method}".
std::optional<std::string> missing_permission_item(const WebserviceIndex& index,
                                                   std::string_view resource,
                                                   std::string_view method);

// The items of `rows` the index does not grant, in row and method order.
std::vector<std::string> missing_permissions(const std::vector<shop::PermissionRow>& rows,
                                             const WebserviceIndex& index);
// On an old shop the module's resources are not in the index: their items are dropped.
std::vector<std::string> filter_module_resources(std::vector<std::string> missing, bool old_shop);

}  // namespace vrk::conn_webservice
