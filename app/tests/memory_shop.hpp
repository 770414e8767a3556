#pragma once
// An open shop over an in-memory connector, its catalog cache a real file, for the tests of
// the bulk run and of what waits on it.

#include <filesystem>
#include <memory>

#include "current.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::app::testing {

// Profile "p1" at the station "Poste A"; null when the cache cannot be opened.
inline std::shared_ptr<ShopSession> memory_shop(const std::filesystem::path& cache_file,
                                                std::shared_ptr<vrk::shop::ShopConnector> connector) {
  auto opened = vrk::store::open_catalog_cache(cache_file);
  if (!opened) return nullptr;
  auto shop = std::make_shared<ShopSession>();
  shop->profile.id = "p1";
  shop->profile.station = "Poste A";
  shop->connector = std::move(connector);
  shop->catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  return shop;
}

}  // namespace vrk::app::testing
