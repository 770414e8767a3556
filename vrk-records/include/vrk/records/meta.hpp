#pragma once
// The companion module's description of itself and of the shop.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// What the shop's own price of a product depends on beyond the product, for an unlogged visitor.
struct PriceSettings {
  std::int64_t round_mode = 2;  // PS_PRICE_ROUND_MODE: 0 up, 1 down, 2 half up, 3 half down, 4 half even, 5 half odd
  bool use_ecotax = false;
  std::string ecotax_rate = "0";  // percent, the ecotax tax rule's in the shop's country
  std::uint64_t visitor_group_id = 0;
  std::string visitor_group_reduction = "0";  // percent
  std::uint64_t country_id = 0;
  std::uint64_t currency_id = 0;
  std::string priorities = "id_shop;id_currency;id_country;id_group";
  friend bool operator==(const PriceSettings&, const PriceSettings&) = default;
};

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
  // What the module got from its host: bytes of memory and seconds of work per request
  // (0: no limit); absent from older modules.
  std::optional<std::uint64_t> memory_limit;
  std::optional<std::uint32_t> time_limit;
  std::optional<PriceSettings> prices;  // none from a module that does not send them
  friend bool operator==(const ShopMeta&, const ShopMeta&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::PriceSettings> {
  using R = vrk::records::PriceSettings;
  static constexpr std::string_view name = "PriceSettings";
  static constexpr auto list = std::tuple{
      member("roundMode", &R::round_mode, vrk::base::Default),
      member("useEcotax", &R::use_ecotax, vrk::base::Default),
      member("ecotaxRate", &R::ecotax_rate, vrk::base::Default),
      member("visitorGroupId", &R::visitor_group_id, vrk::base::Default),
      member("visitorGroupReduction", &R::visitor_group_reduction, vrk::base::Default),
      member("countryId", &R::country_id, vrk::base::Default),
      member("currencyId", &R::currency_id, vrk::base::Default),
      member("priorities", &R::priorities, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::ShopMeta> {
  using R = vrk::records::ShopMeta;
  static constexpr std::string_view name = "ShopMeta";
  static constexpr auto list = std::tuple{
      member("moduleVersion", &R::module_version, vrk::base::Required),
      member("apiVersion", &R::api_version, vrk::base::Required),
      member("psVersion", &R::ps_version, vrk::base::Required),
      member("phpVersion", &R::php_version, vrk::base::Required),
      member("shopIds", &R::shop_ids, vrk::base::Required),
      member("capabilities", &R::capabilities, vrk::base::Required),
      member("counts", &R::counts, vrk::base::Required),
      member("changeCursor", &R::change_cursor, vrk::base::Default),
      member("thumbnailType", &R::thumbnail_type, vrk::base::Default),
      member("maxIds", &R::max_ids, vrk::base::Default),
      member("memoryLimit", &R::memory_limit, vrk::base::Optional),
      member("timeLimit", &R::time_limit, vrk::base::Optional),
      member("prices", &R::prices, vrk::base::Default)};
};

namespace vrk::records {

// Read from the body text on both transports: a repeated member is an error here.
vrk::base::Result<ShopMeta> parse_shop_meta_body(std::string_view body);

}  // namespace vrk::records
