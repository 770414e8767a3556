#pragma once
// Generated catalogs for the grid's benchmarks: accents, quotes, % and _ in names, a tree
// of 5,000 categories, two memberships a product. Every name holds the word "coloris", one
// in eight the word "Tasse"; some products have no EAN13, no image, no margin.
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vrk/records/category.hpp"
#include "vrk/records/product.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::bench {

inline vrk::records::ProductRow generated_product(std::uint64_t id) {
  using vrk::base::Decimal;
  static const char* const words[] = {
      "Bol", "Théière", "Assiette \"plate\"", "Tasse l'été", "Plat 50%", "Verre_à_pied", "Écuelle", "Carafe"};
  auto cents = [](std::uint64_t v) { return *Decimal::from_parts(v, 2, false); };
  vrk::records::ProductRow p;
  p.id = id;
  p.reference = "REF_" + std::to_string(100000 + id * 7919 % 900000);
  p.name = std::string(words[id % 8]) + " n° " + std::to_string(id * 31 % 1000003) + " coloris " +
           std::to_string(id % 12);
  p.category_id = 2 + id % 5000;
  p.category = "Catégorie " + std::to_string(p.category_id);
  p.price = cents(500 + id * 37 % 90000);
  p.wholesale_price = cents(id % 17 == 0 ? 0 : 200 + id * 13 % 40000);
  p.tax_rate = id % 4 ? *Decimal::parse("20.000") : *Decimal::parse("5.500");
  p.quantity = static_cast<std::int64_t>(id * 7 % 260) - 10;
  p.ean13 = id % 10 ? std::to_string(3760000000000 + id) : "";
  p.weight = *Decimal::from_parts(id % 5000, 3, false);
  p.active = id % 9 != 0;
  p.date_upd = "2026-12-01 08:30:00";
  p.image_id = id % 6 ? id * 3 : 0;
  p.category_ids = {p.category_id, 2 + id * 7 % 5000};
  return p;
}

// A tree of 5,000 nodes under the root 1, eight children a node.
inline std::vector<vrk::records::CategoryRow> generated_tree() {
  std::vector<vrk::records::CategoryRow> out{{1, 0, "Racine", 0, 0, true, true}};
  std::map<std::uint64_t, std::uint32_t> depth{{1, 0}};
  for (std::uint64_t id = 2; id < 5002; ++id) {
    const std::uint64_t parent = id < 10 ? 1 : (id - 2) / 8 + 1;
    depth[id] = depth[parent] + 1;
    out.push_back({id, parent, "Rayon « " + std::to_string(id) + " »", depth[id],
                   static_cast<std::uint32_t>(id % 8), id % 13 != 0, false});
  }
  return out;
}

// Fills the cache at `path` with `size` generated products by a full copy, as the program
// does (statistics included), and leaves the file closed.
inline void write_generated_catalog(const std::filesystem::path& path, std::uint64_t size) {
  auto check = [](const auto& r) {
    if (!r) throw std::runtime_error(r.error().text());
  };
  auto opened = vrk::store::open_catalog_cache(path);
  check(opened);
  auto rebuild = vrk::store::begin_full_sync(opened->cache);
  check(rebuild);
  check(vrk::store::write_categories(*rebuild, generated_tree()));
  constexpr std::uint64_t page = 5000;
  for (std::uint64_t first = 1; first <= size; first += page) {
    std::vector<vrk::records::ProductRow> rows;
    for (std::uint64_t id = first; id < first + page && id <= size; ++id)
      rows.push_back(generated_product(id));
    check(vrk::store::write_products_page(*rebuild, rows));
  }
  check(vrk::store::finish_full_sync(std::move(*rebuild), opened->cache, 1, "0"));
}

}  // namespace vrk::bench
