#include "import/catalog_export.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "import/product_preview.hpp"
#include "platform/downloads.hpp"
#include "vrk/base/clock.hpp"
#include "vrk/base/csv_export.hpp"
#include "vrk/base/french_numbers.hpp"
#include "vrk/base/pipeline.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/import_lookups.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;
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

// The header, then the lines of each stretch of rows `feed` hands over, with the cells of
// `categories()`, written on `workers` threads while it reads the next stretches and put in
// order as each is done. The first failure stops the reading and the writing, and is answered.
template <class Stretch>
Status put_csv(const std::vector<std::string>& columns,
               const std::function<const CategoryCells&()>& categories, std::size_t workers,
               const std::function<Status(const std::function<bool(Stretch)>&)>& feed, const TextPut& put) {
  std::vector<const ExportColumn*> kept;
  for (const auto& id : columns)
    for (const auto& c : export_columns)
      if (c.id == id) kept.push_back(&c);
  std::string header;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) header += ';';
    header += kept[i]->header;
  }
  header += "\r\n";
  VRK_CHECK(put(header));
  vrk::base::Pipeline<Stretch, std::string> lines(
      [&](const Stretch& rows, std::string& text) -> Status {
        const CategoryCells& cells = categories();
        text.reserve(rows.size() * kept.size() * 12);
        for (const auto& row : rows) {
          for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) text += ';';
            vrk::base::append_csv_cell(text, kept[i]->cell(row, cells));
          }
          text += "\r\n";
        }
        return {};
      },
      workers,
      [&](Stretch& rows, std::string& text) -> Status {
        VRK_CHECK(put(text));
        rows = Stretch();
        std::string().swap(text);
        return {};
      });
  VRK_CHECK(feed([&](Stretch rows) { return lines.add(std::move(rows)); }));
  return lines.finish();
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

Result<CategoryLinks> read_category_links(vrk::store::CatalogCache& cache) {
  VRK_TRY(tree, vrk::store::category_tree(cache));
  VRK_TRY(products, vrk::store::default_categories(cache));
  return CategoryLinks{std::move(tree), std::move(products)};
}

CategoryCells default_category_cells(const CategoryLinks& links) {
  const auto index = import_category_index(links.tree);
  std::unordered_map<std::uint64_t, std::string> by_category;
  CategoryCells out;
  out.reserve(links.products.size());
  for (const auto& [product, category] : links.products) {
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
  if (parts == 0)
    parts = std::clamp<std::size_t>(rows.size() / export_rows_per_stretch, 1, vrk::base::stretch_threads());
  const std::span<const GridRow> all = rows;
  const std::size_t step = (all.size() + parts - 1) / parts;
  std::string out;
  // Neither the stretches nor the text can fail.
  (void)put_csv<std::span<const GridRow>>(
      columns, [&]() -> const CategoryCells& { return categories; },
      std::min(parts, vrk::base::stretch_threads()) - 1,
      [&](const auto& take) -> Status {
        for (std::size_t k = 0; k < parts; ++k) {
          const std::size_t begin = std::min(all.size(), k * step);
          if (!take(all.subspan(begin, std::min(step, all.size() - begin)))) break;
        }
        return {};
      },
      [&out](std::string_view text) -> Status {
        out += text;
        return {};
      });
  return out;
}

Result<std::filesystem::path> catalog_export(const App& app, ShopSession& shop,
                                             const vrk::records::GridQuery& query,
                                             const std::vector<std::uint64_t>& ids,
                                             const std::vector<std::string>& columns,
                                             std::size_t rows_per_stretch) {
  const std::unordered_set<std::uint64_t> wanted(ids.begin(), ids.end());
  const std::string name = "catalogue-" + std::to_string(vrk::base::unix_seconds()) + ".csv";
  return save_to_downloads(app, name, [&](const TextPut& put) -> Status {
    // Every row comes from one statement read under the cache's lock, the categories read
    // under it first: the file is one state of the cache. The lock goes once the last row is
    // read, while the last lines are still being written.
    std::unique_lock lock(shop.catalog_cache->lock);
    vrk::store::CatalogCache& cache = shop.catalog_cache->cache;
    // The cells are made on a thread of their own while the rows are read; the lines wait for them.
    std::shared_future<CategoryCells> cells;
    if (wants_category(columns)) {
      VRK_TRY(links, read_category_links(cache));
      cells = vrk::base::start_task([links = std::move(links)]() mutable {
        const CategoryLinks read = std::move(links);  // freed on the task's thread
        return default_category_cells(read);
      });
    }
    const CategoryCells none;
    return put_csv<std::vector<GridRow>>(
        columns, [&]() -> const CategoryCells& { return cells.valid() ? cells.get() : none; },
        vrk::base::stretch_threads() - 1,
        [&](const auto& take) -> Status {
          auto read =
              vrk::store::grid_rows_each(cache, query, rows_per_stretch, [&](std::vector<GridRow> rows) {
                if (!wanted.empty())
                  std::erase_if(rows, [&](const GridRow& r) { return !wanted.contains(r.id); });
                return take(std::move(rows));
              });
          lock.unlock();
          return read;
        },
        put);
  });
}

}  // namespace vrk::app
