// Import and export.
#include "commands/families.hpp"
#include "platform/downloads.hpp"
#include "settings/exports.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

void register_import(CommandTable& t) {
  register_not_built(t, {"import_open", "import_preview", "customer_import_preview", "import_profile_save",
                         "import_errors_export", "catalog_export"});
  // A CSV text the page built itself, written to the export folder under a cleaned name.
  t.async("save_export", [](Ctx& c) -> Result<RawJson> {
    auto name = c.arg<std::string>("name");
    if (!name) return fail(name.error());
    auto content = c.arg<std::string>("content");
    if (!content) return fail(content.error());
    const std::string cleaned = clean_file_name(*name);
    if (!cleaned.ends_with(".csv")) return fail(AppError::validation("nom de fichier .csv attendu"));
    auto path = save_to_downloads(c.app(), cleaned, *content);
    if (!path) return fail(path.error());
    return RawJson{vrk::base::write_json(path->string()), std::nullopt};
  });
}

}  // namespace vrk::app
