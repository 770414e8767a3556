// Import and export.
#include "commands/families.hpp"

namespace vrk::app {

void register_import(CommandTable& t) {
  register_not_built(t, {"import_open", "import_preview", "customer_import_preview", "import_profile_save",
                         "import_errors_export", "catalog_export", "save_export"});
}

}  // namespace vrk::app
