// Connection profiles and settings.
#include "catalog/open_shop.hpp"
#include "commands/families.hpp"
#include "journal_state.hpp"
#include "platform/credentials.hpp"
#include "platform/dirs.hpp"
#include "platform/downloads.hpp"
#include "platform/files.hpp"
#include "profiles/records.hpp"
#include "settings/commands.hpp"
#include "settings/module_archive.hpp"
#include "settings/shop_settings.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

// Registers the commands for profiles, connection tests, backup, preferences and settings
// information. Those that work on profiles build a fresh SettingsEnv per call, which hands the
// settings functions their folders, the file manager and the credential store as callbacks and a
// pointer. Preferences and the last profile go through the journal instead, and the module status
// and settings information start from the open shop's holder. The read_json specialisation is what
// lets a handler ask for a ProfileInput argument directly.
template <>
std::expected<ProfileInput, std::string> read_json<ProfileInput>(const Json& v) {
  return profile_input_from_value(v);
}

// The desktop's Secret Service, unless the application was given another store (tests).
CredentialStore& credential_store(Ctx& c) {
  if (auto* managed = c.app().state<CredentialStore>()) return *managed;
  // Built by the first call that finds no managed store, then shared by later ones; the language
  // makes this initialisation thread-safe. It lives until the program ends, so the reference
  // handed out does not dangle when a handler returns.
  static SecretServiceStore store;
  return store;
}

namespace {

using vrk::base::fail;
using vrk::base::Result;

SettingsEnv settings_env(Ctx& c) {
  SettingsEnv env;
  // Captures the application handle by value, not the Ctx, so the callback does not depend on the
  // call's context staying alive.
  env.data_dir = [app = c.handle()] { return app->data_dir(); };
  env.downloads_dir = [] { return platform::downloads_dir(); };
  // The result is dropped on purpose: failing to show the folder does not turn the command into an
  // error.
  env.reveal = [](const std::filesystem::path& p) { (void)platform::show_in_folder(p); };
  env.resource_folder = [] { return program_resource_folder(); };
  // A plain pointer without ownership; the store has to outlive every copy of this environment.
  env.credentials = &credential_store(c);
  return env;
}

}  // namespace

void register_settings(CommandTable& t) {
  t.sync("requirements", [](Ctx&) -> Result<RawJson> { return answer(requirements()); });
  t.sync("list_profiles", [](Ctx& c) { return answer(list_profiles(settings_env(c))); });
  t.sync("save_profile", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(input, c.arg<ProfileInput>("input"));
    return answer(save_profile(settings_env(c), input));
  });
  t.sync("delete_profile", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::string>("id"));
    return answer(delete_profile(settings_env(c), id));
  });
  t.sync("profile_import", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(content, c.arg<std::string>("content"));
    VRK_TRY(passphrase, c.arg<std::string>("passphrase"));
    return answer(profile_import(settings_env(c), content, passphrase));
  });
  t.async("profile_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::string>("id"));
    VRK_TRY(passphrase, c.arg<std::string>("passphrase"));
    return answer(profile_export(settings_env(c), id, passphrase));
  });
  t.async("test_connection", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(input, c.arg<ProfileInput>("input"));
    return answer(test_connection(settings_env(c), input));
  });
  t.async("settings_backup", [](Ctx& c) -> Result<RawJson> {
    auto env = settings_env(c);
    VRK_TRY(journal, c.journal());
    // With the journal closed, backup_journal keeps its default and settings_backup runs without
    // that callback; a closed journal is not an error here.
    if (journal->is_open())
      env.backup_journal = [state = journal](const std::filesystem::path& target) {
        // The copy runs inside with(), which supplies the Journal, and its result is passed back
        // through the callback to settings_backup.
        return state->with([&](vrk::store::Journal& j) { return vrk::store::backup_journal(j, target); });
      };
    return answer(settings_backup(env));
  });
  t.async("last_profile", [](Ctx& c) -> Result<RawJson> {
    auto journal = c.journal();
    // No VRK_TRY on the journal here: one that is unavailable or closed answers null, as if no
    // profile had been remembered. The order of the two tests matters, since the handle may only
    // be dereferenced once the result is known to hold one. A failed read further down is still
    // returned as an error.
    if (!journal || !(*journal)->is_open()) return json_null();
    VRK_TRY(value, (*journal)->with(
                       [](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, last_profile_key); }));
    return RawJson{vrk::base::write_json(value), std::nullopt};
  });
  t.async("module_zip_save", [](Ctx& c) { return answer(module_zip_save(settings_env(c))); });
  t.async("show_saved_file", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(path, c.arg<std::string>("path"));
    // The text from the page is first turned into a place by saved_place; if that fails,
    // show_saved is not reached.
    VRK_TRY(place, saved_place(path));
    VRK_CHECK(show_saved(c.app(), place));
    return json_null();
  });
  t.async("prefs_get", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    return answer(prefs_get(*current, *journal));
  });
  t.async("prefs_set", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(prefs, c.arg<std::string>("prefs"));
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    // The preferences are handed on as one text, not parsed in this handler.
    return answer(prefs_set(*current, *journal, prefs));
  });
  t.async("module_status", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(current, c.current());
    return answer(module_status(*current, program_resource_folder()));
  });
  t.async("settings_info", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(current, c.current());
    SettingsInfoEnv env;
    env.data_dir = [app = c.handle()] { return app->data_dir(); };
    env.resource_folder = [] { return program_resource_folder(); };
    // Holds the Current, not a session, so the summary describes the shop that is open when
    // settings_info calls it.
    env.open_shop = [cur = current] { return open_shop_summary(*cur); };
    return answer(settings_info(env));
  });
}

}  // namespace vrk::app
