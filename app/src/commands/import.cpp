// Import and export.
#include <asio/post.hpp>

#include "commands/families.hpp"
#include "import/catalog_export.hpp"
#include "import/customer_preview.hpp"
#include "import/errors_export.hpp"
#include "import/open_file.hpp"
#include "import/product_preview.hpp"
#include "import/profiles.hpp"
#include "platform/downloads.hpp"
#include "settings/exports.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

void register_import(CommandTable& t) {
  t.async("customer_import_preview", [](Ctx& c) -> Result<RawJson> {
    auto mapping = c.arg<vrk::import::CustomerMapping>("mapping");
    if (!mapping) return fail(mapping.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    return answer_record(customer_import_preview(**shop, *mapping));
  });
  t.async("import_errors_export", [](Ctx& c) -> Result<RawJson> {
    auto options = c.arg<vrk::import::Options>("options");
    if (!options) return fail(options.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto path = import_errors_export(c.app(), **shop, *options);
    if (!path) return fail(path.error());
    return RawJson{vrk::base::write_json(path->string()), std::nullopt};
  });
  t.async("import_preview", [](Ctx& c) -> Result<RawJson> {
    auto options = c.arg<vrk::import::Options>("options");
    if (!options) return fail(options.error());
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = import_preview(**shop, **journal, *options);
    if (!preview) return fail(preview.error());
    return RawJson{vrk::base::write_json(*preview), std::nullopt};
  });
  t.async("import_open", [](Ctx& c) -> Result<RawJson> {
    auto name = c.arg<std::string>("name");
    if (!name) return fail(name.error());
    auto data = c.take_text("data");
    if (!data) return fail(data.error());
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    // The file this one replaces (tens of megabytes) is let go on the runtime, not before
    // the answer.
    auto replaced = (*shop)->import_slot.get();
    auto opened = import_open(**shop, **journal, std::move(*name), std::move(*data));
    if (replaced)
      asio::post(c.app().runtime(), [replaced = std::move(replaced)]() mutable { replaced.reset(); });
    if (!opened) return fail(opened.error());
    return RawJson{vrk::base::write_json(*opened), std::nullopt};
  });
  t.async("import_profile_save", [](Ctx& c) -> Result<RawJson> {
    auto name = c.arg<std::string>("name");
    if (!name) return fail(name.error());
    auto mapping = c.arg<vrk::import::ProductMapping>("mapping");
    if (!mapping) return fail(mapping.error());
    auto key = c.arg<vrk::import::MatchKey>("key");
    if (!key) return fail(key.error());
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto saved = save_import_profile(**shop, **journal, *name, *mapping, *key);
    if (!saved) return fail(saved.error());
    return RawJson{vrk::base::write_json(*saved), std::nullopt};
  });
  t.async("catalog_export", [](Ctx& c) -> Result<RawJson> {
    auto query = c.arg<vrk::records::GridQuery>("query");
    if (!query) return fail(query.error());
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto columns = c.arg<std::vector<std::string>>("columns");
    if (!columns) return fail(columns.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto path = catalog_export(c.app(), **shop, *query, *ids, *columns);
    if (!path) return fail(path.error());
    return RawJson{vrk::base::write_json(path->string()), std::nullopt};
  });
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
