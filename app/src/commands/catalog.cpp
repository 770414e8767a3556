// Catalog: opening a shop, its synchronisation, grid queries, product detail.
#include "commands/families.hpp"

namespace vrk::app {

void register_catalog(CommandTable& t) {
  register_not_built(t, {"catalog_open", "catalog_sync", "catalog_query", "catalog_selection", "catalog_positions",
                         "product_detail", "product_texts", "cells_preview", "category_tree"});
}

}  // namespace vrk::app
