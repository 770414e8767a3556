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
#include "platform/exports.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

void register_import(CommandTable& t) {
  t.async("customer_import_preview", [](Ctx& c) -> Result<RawJson> {
    // No file comes with the call, so anything the preview needs beyond the mapping has to come
    // from the session.
    VRK_TRY(mapping, c.arg<vrk::import::CustomerMapping>("mapping"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(customer_import_preview(*shop, mapping));
  });
  t.async("import_errors_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(options, c.arg<vrk::import::Options>("options"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(path, import_errors_export(c.app(), *shop, options));
    return RawJson{vrk::base::write_json(path.string()), std::nullopt};
  });
  t.async("import_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(options, c.arg<vrk::import::Options>("options"));
    VRK_TRY(journal, c.journal());
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(preview, import_preview(*shop, *journal, options));
    return RawJson{vrk::base::write_json(preview), std::nullopt};
  });
  t.async("import_open", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(name, c.arg<std::string>("name"));
    // Moved into import_open below, so this body makes no copy of a text that may be large.
    VRK_TRY(data, c.take_text("data"));
    VRK_TRY(journal, c.journal());
    VRK_TRY(shop, shop_of_call(c));
    // The file this one replaces (tens of megabytes) is let go on the runtime, not before
    // the answer.
    auto replaced = shop->import_slot.get();
    // The old file's reference must be taken before this call: otherwise replacing it in the slot
    // could free it right here, while the page waits. The result is not unwrapped yet, so that a
    // failed open also reaches the release below.
    auto opened = import_open(*shop, *journal, std::move(name), std::move(data));
    // The task owns the reference through its capture, and mutable lets it reset that capture.
    // With no earlier file nothing is posted; if the slot still holds the file, only this extra
    // reference goes.
    if (replaced)
      asio::post(c.app().runtime(), [replaced = std::move(replaced)]() mutable { replaced.reset(); });
    if (!opened) return fail(opened.error());
    return RawJson{vrk::base::write_json(*opened), std::nullopt};
  });
  t.async("import_profile_save", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(name, c.arg<std::string>("name"));
    VRK_TRY(mapping, c.arg<vrk::import::ProductMapping>("mapping"));
    VRK_TRY(key, c.arg<vrk::import::MatchKey>("key"));
    VRK_TRY(journal, c.journal());
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(saved, save_import_profile(*shop, *journal, name, mapping, key));
    return RawJson{vrk::base::write_json(saved), std::nullopt};
  });
  t.async("catalog_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(query, c.arg<vrk::records::GridQuery>("query"));
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    VRK_TRY(columns, c.arg<std::vector<std::string>>("columns"));
    VRK_TRY(shop, shop_of_call(c));
    // Both the query and the explicit ids are handed on; this body does not choose between them.
    VRK_TRY(path, catalog_export(c.app(), *shop, query, ids, columns));
    return RawJson{vrk::base::write_json(path.string()), std::nullopt};
  });
  // A CSV text the page built itself, written to the export folder under a cleaned name.
  t.async("save_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(name, c.arg<std::string>("name"));
    VRK_TRY(content, c.arg<std::string>("content"));
    const std::string cleaned = clean_file_name(name);
    // Tests the cleaned name, the one that is written, so cleaning cannot take the extension away
    // unnoticed. The comparison is case-sensitive: "stock.csv" passes, while a cleaned name ending
    // in ".CSV" is refused.
    if (!cleaned.ends_with(".csv")) return fail(AppError::validation("nom de fichier .csv attendu"));
    VRK_TRY(path, save_to_downloads(c.app(), cleaned, content));
    // The page gets the resulting path back, since cleaning may have changed the name it asked
    // for.
    return RawJson{vrk::base::write_json(path.string()), std::nullopt};
  });
}

}  // namespace vrk::app
