// Connection profiles and settings.
#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::fail;

void register_settings(CommandTable& t) {
  t.sync("requirements", not_built);
  t.sync("list_profiles", not_built);
  t.sync("save_profile", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto input = c.arg<Json>("input");
    if (!input) return fail(input.error());
    return not_built(c);
  });
  t.sync("delete_profile", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto id = c.arg<std::string>("id");
    if (!id) return fail(id.error());
    return not_built(c);
  });
  t.sync("profile_import", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto content = c.arg<std::string>("content");
    if (!content) return fail(content.error());
    auto passphrase = c.arg<std::string>("passphrase");
    if (!passphrase) return fail(passphrase.error());
    return not_built(c);
  });
  register_not_built(t, {"profile_export", "test_connection", "prefs_get", "prefs_set", "settings_info",
                         "settings_backup", "module_status", "module_zip_save"});
}

}  // namespace vrk::app
