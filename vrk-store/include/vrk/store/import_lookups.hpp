#pragma once
// What the import and the catalog export read besides the grid rows: the default category of
// every cached product, and the journal lines that gave products images.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/store/database.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::store {

class CatalogCache;

struct SelectedProduct;

// Every cached product as selected_products gives it, in id order, read without a selection.
Result<std::vector<SelectedProduct>> all_selected_products(CatalogCache& cache);
// Every cached product's id and default category id.
Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> default_categories(CatalogCache& cache);

// The applied ("ok") lines of a profile that gave products images, "images" lines and
// product creations ("create"), in the order they were applied.
Result<std::vector<PlanChange>> applied_image_changes(Journal& journal, std::string_view profile_id);

}  // namespace vrk::store
