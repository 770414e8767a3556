// Combinations and duplication.
#include "commands/families.hpp"

namespace vrk::app {

void register_combos(CommandTable& t) {
  register_not_built(t, {"combinations_info", "combinations_generate", "combinations_plan", "combos_grid",
                         "combos_preview", "combos_images_preview", "products_duplicate_preview",
                         "products_copy_images_preview"});
}

}  // namespace vrk::app
