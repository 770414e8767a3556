#include "import/catalog_export.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "import/product_preview.hpp"
#include "plans/stretch_pipeline.hpp"
#include "platform/downloads.hpp"
#include "vrk/base/clock.hpp"
#include "vrk/base/csv_export.hpp"
#include "vrk/base/french_numbers.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/import_lookups.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using vrk::records::GridRow;

namespace {

// Decimals are written with the comma a French spreadsheet reads as one.
std::string decimal_comma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// A price as the screens write it: two decimals, or the stored ones when there are more. The
// tax-included one keeps its decimals too, so that the file imports again without a change.
std::string price_cell(const std::string& text) {
  return vrk::base::decimal_comma_text(text, 2);
}

struct ExportColumn {
  std::string_view id;
  std::string_view header;
  std::string (*cell)(const GridRow&, const CategoryCells&);
};

constexpr ExportColumn export_columns[] = {
    {"id", "ID", [](const GridRow& r, const CategoryCells&) { return std::to_string(r.id); }},
    {"reference", "R\u00E9f\u00E9rence", [](const GridRow& r, const CategoryCells&) { return r.reference; }},
    {"name", "Nom", [](const GridRow& r, const CategoryCells&) { return r.name; }},
    {"category", "Cat\u00E9gorie par d\u00E9faut",
     [](const GridRow& r, const CategoryCells& categories) {
       const auto it = categories.find(r.id);
       return it == categories.end() ? r.category : it->second;
     }},
    {"price", "Prix HT", [](const GridRow& r, const CategoryCells&) { return price_cell(r.price); }},
    {"priceTtc", "Prix TTC",
     [](const GridRow& r, const CategoryCells&) { return price_cell(r.price_ttc); }},
    {"wholesalePrice", "Prix d'achat HT",
     [](const GridRow& r, const CategoryCells&) { return price_cell(r.wholesale_price); }},
    {"margin", "Marge %",
     [](const GridRow& r, const CategoryCells&) {
       return r.margin ? decimal_comma(*r.margin) : std::string();
     }},
    {"quantity", "Stock", [](const GridRow& r, const CategoryCells&) { return std::to_string(r.quantity); }},
    {"ean13", "EAN13", [](const GridRow& r, const CategoryCells&) { return r.ean13; }},
    {"active", "Actif",
     [](const GridRow& r, const CategoryCells&) { return std::string(r.active ? "1" : "0"); }},
};

bool wants_category(const std::vector<std::string>& columns) {
  return std::find(columns.begin(), columns.end(), "category") != columns.end();
}

}  // namespace

Result<std::vector<GridRow>> catalog_export_rows(vrk::store::CatalogCache& cache,
                                                 const vrk::records::GridQuery& query,
                                                 const std::vector<std::uint64_t>& ids) {
  auto rows = vrk::store::grid_rows(cache, query);
  if (!rows || ids.empty()) return rows;
  const std::unordered_set<std::uint64_t> wanted(ids.begin(), ids.end());
  std::erase_if(*rows, [&](const GridRow& r) { return !wanted.contains(r.id); });
  return rows;
}

Result<CategoryCells> default_category_cells(vrk::store::CatalogCache& cache) {
  VRK_TRY(tree, vrk::store::category_tree(cache));
  VRK_TRY(products, vrk::store::default_categories(cache));
  const auto index = import_category_index(tree);
  std::unordered_map<std::uint64_t, std::string> by_category;
  CategoryCells out;
  out.reserve(products.size());
  for (const auto& [product, category] : products) {
    const auto at = index.by_id.find(category);
    if (at == index.by_id.end()) continue;  // the name, as the row holds it
    auto [cell, fresh] = by_category.try_emplace(category);
    if (fresh && !index.nodes[at->second].is_root)
      cell->second = vrk::import::unique_category_path(index, category).value_or(std::to_string(category));
    out.emplace(product, cell->second);
  }
  return out;
}

std::string catalog_csv(const std::vector<GridRow>& rows, const std::vector<std::string>& columns,
                        const CategoryCells& categories, std::size_t parts) {
  std::vector<const ExportColumn*> kept;
  for (const auto& id : columns)
    for (const auto& c : export_columns)
      if (c.id == id) kept.push_back(&c);
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ';';
    out += kept[i]->header;
  }
  out += "\r\n";
  // Stretches of rows are written at once, then joined in order.
  if (parts == 0)
    parts = std::clamp<std::size_t>(rows.size() / export_rows_per_stretch, 1, stretch_threads());
  const std::span<const GridRow> all = rows;
  std::vector<std::string> texts(parts);
  {
    const std::size_t step = (all.size() + parts - 1) / parts;
    const auto write = [&](std::size_t k) {
      const std::size_t begin = std::min(all.size(), k * step);
      const auto stretch = all.subspan(begin, std::min(step, all.size() - begin));
      std::string& text = texts[k];
      text.reserve(stretch.size() * kept.size() * 12);
      for (const auto& row : stretch) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
          if (i > 0) text += ';';
          vrk::base::append_csv_cell(text, kept[i]->cell(row, categories));
        }
        text += "\r\n";
      }
    };
    vrk::base::run_at_once(parts, write);
  }
  std::size_t size = out.size();
  for (const auto& t : texts) size += t.size();
  out.reserve(size);
  for (const auto& t : texts) out += t;
  return out;
}

Result<std::filesystem::path> catalog_export(const App& app, ShopSession& shop,
                                             const vrk::records::GridQuery& query,
                                             const std::vector<std::uint64_t>& ids,
                                             const std::vector<std::string>& columns) {
  CategoryCells categories;
  VRK_TRY(rows, [&]() -> Result<std::vector<GridRow>> {
    std::lock_guard lock(shop.catalog_cache->lock);
    if (wants_category(columns)) {
      VRK_TRY(cells, default_category_cells(shop.catalog_cache->cache));
      categories = std::move(cells);
    }
    return catalog_export_rows(shop.catalog_cache->cache, query, ids);
  }());
  const std::string text = catalog_csv(rows, columns, categories);
  return save_to_downloads(app, "catalogue-" + std::to_string(vrk::base::unix_seconds()) + ".csv", text);
}

}  // namespace vrk::app
