#pragma once
// The companion module's description of itself and of the shop.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vrk::records {

struct ShopMeta {
  std::string module_version;
  std::uint32_t api_version = 0;
  std::string ps_version;
  std::string php_version;
  std::vector<std::uint32_t> shop_ids;
  std::vector<std::string> capabilities;
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t change_cursor = 0;
  std::string thumbnail_type;
  std::map<std::string, std::uint64_t> max_ids;
  friend bool operator==(const ShopMeta&, const ShopMeta&) = default;
};

}  // namespace vrk::records
