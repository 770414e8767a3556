#pragma once
// The catalog as a CSV file, straight from the local cache.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app.hpp"
#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/grid.hpp"
#include "vrk/records/results.hpp"

namespace vrk::store {
class CatalogCache;
}

namespace vrk::app {

// Every row of `query` in its order, uncapped; with `ids`, only those products.
vrk::base::Result<std::vector<vrk::records::GridRow>> catalog_export_rows(
    vrk::store::CatalogCache& cache, const vrk::records::GridQuery& query,
    const std::vector<std::uint64_t>& ids);

// The category tree and each product's default category, as the cells are made from them.
struct CategoryLinks {
  std::vector<vrk::records::CategoryNode> tree;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> products;  // product id, category id
};
vrk::base::Result<CategoryLinks> read_category_links(vrk::store::CatalogCache& cache);

// Per product, its default category as the import reads it back: the shortest path that
// names it alone, its id when no path does, nothing for a root category.
using CategoryCells = std::unordered_map<std::uint64_t, std::string>;
CategoryCells default_category_cells(const CategoryLinks& links);

// The file's text: the headers of the known `columns` in their order (unknown ids are
// dropped, repeats kept), then one line per row; ';' between cells, CR LF after each line.
// A product without a cell in `categories` gets its default category's name.
// Its rows are written in `parts` stretches at once (0: one per export_rows_per_stretch rows, at
// most four).
inline constexpr std::size_t export_rows_per_stretch = 2048;
std::string catalog_csv(const std::vector<vrk::records::GridRow>& rows,
                        const std::vector<std::string>& columns, const CategoryCells& categories,
                        std::size_t parts = 0);

// Writes "catalogue-{unix seconds}.csv" to the export folder, the text of catalog_csv, and
// answers its path. The rows are read under the cache's lock from one statement, in
// stretches of `rows_per_stretch` whose lines are written while the next are read; the
// file takes its name once every line is in.
vrk::base::Result<std::filesystem::path> catalog_export(
    const App& app, ShopSession& shop, const vrk::records::GridQuery& query,
    const std::vector<std::uint64_t>& ids, const std::vector<std::string>& columns,
    std::size_t rows_per_stretch = export_rows_per_stretch);

}  // namespace vrk::app
