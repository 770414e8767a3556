/*
 * Exercises the settings commands end to end: saving, listing and deleting shop profiles, testing
 * a connection, exporting and importing a profile, saving the module archive and backing up the
 * settings database. The commands take a SettingsEnv whose folders, clock, credential store and
 * reveal action are replaced here, so a test steers them by swapping one member and then reads the
 * result or the files on disk. Answers come back as JSON text or as an AppError, and both are
 * mostly compared word for word, French messages included. Profile tests save a profile first,
 * because later steps look it up by the id that save returned. The last test calls the file naming
 * and folder helpers directly, without the environment.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/exports.hpp"
#include "profiles/store.hpp"
#include "settings/commands.hpp"
#include "settings/module_archive.hpp"
#include "temp_dir.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::base::AppError;
using testing::read_file;
using testing::write_file;

// GoogleTest builds a new fixture for each test, so the folder, credentials, clock and list of
// revealed paths start fresh. The lambdas in env capture this and read the members at call time,
// which is why a test can change now or replace a function halfway through.
class SettingsCommandsTest : public ::testing::Test {
protected:
  testing::TempDir dir;
  MemoryCredentialStore creds;
  std::vector<fs::path> revealed;
  // Each read returns the current value and then adds one millisecond, so ids built from the clock
  // differ: the first saved profile gets p1700000000123 and the next p1700000000124.
  std::int64_t now = 1700000000123;
  SettingsEnv env;

  void SetUp() override {
    env.data_dir = [this]() -> Result<fs::path> { return dir.path() / "data"; };
    // The accented folder name makes every returned path carry non-ASCII text through the JSON
    // answer and back.
    env.downloads_dir = [this]() -> Result<fs::path> { return dir.path() / "home/Téléchargements"; };
    env.reveal = [this](const fs::path& p) { revealed.push_back(p); };
    env.resource_folder = [this]() -> std::optional<fs::path> { return dir.path() / "resources"; };
    env.credentials = &creds;
    env.now_ms = [this] { return now++; };
  }

  static ProfileInput webservice(std::string url = "https://shop.example") {
    ProfileInput in;
    in.kind = ConnectionKind::Webservice;
    in.name = "Ma boutique (test)";
    in.url = std::move(url);
    in.secret = "KEY";
    return in;
  }
  // A failed save is reported but does not stop the test: the fallback "{}" then gives an empty id
  // instead of an exception.
  std::string save(const ProfileInput& in) {
    auto r = save_profile(env, in);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return nlohmann::json::parse(r.value_or("{}")).value("id", "");
  }
  // Commands that return a path answer with a quoted JSON string, so it has to be parsed before it
  // can be compared with a path.
  static std::string unquote(const std::string& json) { return nlohmann::json::parse(json).get<std::string>(); }
};

TEST_F(SettingsCommandsTest, ListSaveDelete) {
  EXPECT_EQ(list_profiles(env).value(), "[]");
  const std::string id = save(webservice());
  EXPECT_EQ(id, "p1700000000123");
  ProfileInput other = webservice("http://dev.local");
  // Plain http is refused unless the development flag is set. The refusal uses no clock tick, as
  // the next successful save still gets the id ending in 124.
  EXPECT_EQ(save_profile(env, other).error(),
            AppError::validation("URL en https:// requise (http:// seulement pour une boutique de développement, case à cocher)"));
  other.dev_insecure_tls = true;
  const std::string second = save(other);
  // Comparing the whole text fixes the key order and shows that the secret is not part of the
  // listing. The raw strings need the j delimiter because the name ends in a parenthesis followed
  // by a quote, which would close a plain raw string.
  EXPECT_EQ(list_profiles(env).value(),
            R"j([{"id":"p1700000000123","kind":"webservice","name":"Ma boutique (test)","url":"https://shop.example","clientId":"","station":"","devInsecureTls":false,"httpUser":""},)j"
            R"j({"id":"p1700000000124","kind":"webservice","name":"Ma boutique (test)","url":"http://dev.local","clientId":"","station":"","devInsecureTls":true,"httpUser":""}])j");
  EXPECT_EQ(delete_profile(env, id).value(), "null");
  // Deleting an id that does not exist also answers null and leaves the remaining profile in
  // place.
  EXPECT_EQ(delete_profile(env, "p999").value(), "null");
  EXPECT_EQ(nlohmann::json::parse(list_profiles(env).value()).size(), 1u);

  env.data_dir = []() -> Result<fs::path> { return std::unexpected(AppError::server("pas de dossier")); };
  EXPECT_EQ(list_profiles(env).error(), AppError::server("pas de dossier"));
}

TEST_F(SettingsCommandsTest, ConnectionTestChoosesTheSecret) {
  ProfileInput fresh = webservice();
  // With no id there is no stored key to fall back on, so an empty secret is an error whose
  // wording depends on the connection kind.
  fresh.secret = "";
  EXPECT_EQ(connection_test_target(env, fresh).error(), AppError::validation("clé Webservice requise"));
  ProfileInput admin = fresh;
  admin.kind = ConnectionKind::AdminApi;
  admin.client_id = "cid";
  EXPECT_EQ(connection_test_target(env, admin).error(), AppError::validation("client secret requis"));

  ProfileInput typed = webservice(" https://other.example/ ");
  auto t = connection_test_target(env, typed);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->secret, "KEY");
  EXPECT_EQ(t->url, " https://other.example/ ");  // the factory cleans it

  const std::string id = save(webservice());
  // Snapshot of the profile file, compared again below to show that choosing a secret, or refusing
  // to, writes nothing.
  const std::string before = read_file(dir.path() / "data/profiles.json");
  // The spaces and extra slashes differ from the saved address on purpose: the stored key is still
  // found, so the two addresses are not compared as raw text.
  ProfileInput edited = webservice(" https://shop.example// ");
  edited.id = id;
  edited.secret.reset();
  auto stored = connection_test_target(env, edited);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  EXPECT_EQ(stored->secret, "KEY");

  // A stored key never goes to another address, kind or TLS choice.
  const std::string refusal = "ressaisissez la clé pour tester une autre adresse";
  // Each variant changes one thing from the accepted input: the address, the TLS flag, then the
  // id. An unknown id gets the same message as a changed address.
  ProfileInput moved = edited;
  moved.url = "https://attacker.example";
  EXPECT_EQ(connection_test_target(env, moved).error(), AppError::validation(refusal));
  ProfileInput insecure = edited;
  insecure.dev_insecure_tls = true;
  EXPECT_EQ(connection_test_target(env, insecure).error(), AppError::validation(refusal));
  ProfileInput unknown = edited;
  unknown.id = "p1";
  EXPECT_EQ(connection_test_target(env, unknown).error(), AppError::validation(refusal));
  EXPECT_EQ(read_file(dir.path() / "data/profiles.json"), before);

  (void)creds.remove(kCredentialService, id);
  // The profile still exists and still matches, but its key is gone from the credential store,
  // which gives an auth error rather than the refusal above.
  EXPECT_EQ(connection_test_target(env, edited).error(),
            AppError::auth("secret introuvable dans le trousseau, ressaisissez-le"));
  // After its checks the command runs the connector's test: an unreachable shop is a step.
  ProfileInput unreachable = typed;
  // Nothing is expected to listen on port 1 of the local machine. The command still returns a
  // value, with the https step ok and the failure held in the auth step.
  unreachable.url = "https://127.0.0.1:1";
  unreachable.secret = std::string(32, 'K');  // the length PrestaShop's keys have
  auto answer = test_connection(env, unreachable);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_TRUE(answer->starts_with(R"({"steps":[{"id":"https","label":"HTTPS","status":"ok","detail":null,)"))
      << *answer;
  EXPECT_NE(answer->find(R"("id":"auth","label":"Webservice · clé API","status":"failed","detail":"Boutique injoignable : )"),
            std::string::npos)
      << *answer;
}

TEST_F(SettingsCommandsTest, ExportWritesNewPrivateFilesAndImportReadsThem) {
  const std::string id = save(webservice());
  std::vector<std::string> paths;
  // Exporting the same profile again never overwrites: the second and third files get the suffixes
  // -2 and -3. The stem already ends in a dash, made from the closing parenthesis, hence the
  // double dash before the number.
  for (int i = 0; i < 3; ++i) paths.push_back(unquote(profile_export(env, id, "passphrase!").value()));
  const fs::path folder = dir.path() / "home/Téléchargements/Kelvaro";
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "Ma-boutique--test-.kelvaro").string(),
                                              (folder / "Ma-boutique--test--2.kelvaro").string(),
                                              (folder / "Ma-boutique--test--3.kelvaro").string()}));
  EXPECT_EQ(revealed.size(), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(paths[0].c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string content = read_file(paths[0]);
  EXPECT_TRUE(content.starts_with("{\n  \"format\": \"kelvaro-profile\",\n  \"version\": 1,\n"));
  EXPECT_TRUE(content.ends_with("\"\n}"));

  auto imported = profile_import(env, content, "passphrase!");
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  auto profile = nlohmann::json::parse(*imported);
  // An import creates a second profile under a new id instead of replacing the one it was exported
  // from.
  EXPECT_NE(profile["id"], id);
  EXPECT_EQ(profile["station"], "");
  EXPECT_EQ(nlohmann::json::parse(list_profiles(env).value()).size(), 2u);
  EXPECT_EQ(profile_import(env, content, "passphrase?").error(),
            AppError::validation("mot de passe incorrect, ou fichier modifié"));
  // Oversized content is refused before the data folder is even looked up.
  env.data_dir = []() -> Result<fs::path> { return std::unexpected(AppError::server("x")); };
  EXPECT_EQ(profile_import(env, std::string(70000, ' '), "").error(),
            AppError::validation("ce fichier n'est pas un profil Kelvaro"));
}

TEST_F(SettingsCommandsTest, ExportFolderFaults) {
  const std::string id = save(webservice());
  env.downloads_dir = []() -> Result<fs::path> { return std::unexpected(AppError::server("aucun dossier de téléchargements")); };
  EXPECT_EQ(profile_export(env, id, "passphrase!").error(), AppError::server("aucun dossier de téléchargements"));
  // A regular file stands where the parent folder should be, so the export folder cannot be
  // created beneath it. Unlike removed permissions, this also fails when the tests run as root.
  write_file(dir.path() / "blocker", "");
  env.downloads_dir = [this]() -> Result<fs::path> { return dir.path() / "blocker"; };
  auto r = profile_export(env, id, "passphrase!");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Server);
  // Neither failed export reached the reveal step.
  EXPECT_TRUE(revealed.empty());
}

TEST_F(SettingsCommandsTest, ModuleArchiveLookupAndSave) {
  EXPECT_FALSE(shipped_module(env.resource_folder()).has_value());
  write_file(dir.path() / "resources/vrkbridge.version", "1.4.2\n");
  // A version file alone is not enough: without the zip the module counts as absent.
  EXPECT_FALSE(shipped_module(env.resource_folder()).has_value());
  EXPECT_EQ(module_zip_save(env).error(),
            AppError::server("zip du module absent de l'app (module/build-zip.sh)"));
  EXPECT_FALSE(shipped_module(std::nullopt).has_value());

  write_file(dir.path() / "resources/vrkbridge.zip", "abc");
  // The version loses its trailing newline, while the hash and the size of 3 describe the zip's
  // own bytes, "abc".
  auto m = shipped_module(env.resource_folder());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, "1.4.2");
  EXPECT_EQ(m->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(m->bytes, 3u);
  EXPECT_EQ(shipped_module_value(*m).dump(),
            R"({"version":"1.4.2","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","bytes":3})");

  const fs::path folder = dir.path() / "home/Téléchargements/Kelvaro";
  EXPECT_EQ(unquote(module_zip_save(env).value()), (folder / "vrkbridge-1.4.2.zip").string());
  write_file(dir.path() / "resources/vrkbridge.zip", "abcd");
  // Unlike a profile export, saving the module again under the same version replaces the file, so
  // the new content is found under the old name.
  EXPECT_EQ(unquote(module_zip_save(env).value()), (folder / "vrkbridge-1.4.2.zip").string());
  EXPECT_EQ(read_file(folder / "vrkbridge-1.4.2.zip"), "abcd");

  fs::remove(dir.path() / "resources/vrkbridge.version");
  m = shipped_module(env.resource_folder());
  ASSERT_TRUE(m.has_value());
  // A missing version file does not hide the module; the version is just empty and the saved file
  // takes the name vrkbridge-module.zip.
  EXPECT_EQ(m->version, "");
  EXPECT_EQ(unquote(module_zip_save(env).value()), (folder / "vrkbridge-module.zip").string());
  // The byte 0xFF never occurs in valid UTF-8, and such a version file gives the same empty
  // version as a missing one.
  write_file(dir.path() / "resources/vrkbridge.version", "\xFF");
  EXPECT_EQ(shipped_module(env.resource_folder())->version, "");
  // Two files remain because the 1.4.2 archive was written twice under one name, but each of the
  // three successful saves revealed its path.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  EXPECT_EQ(revealed.size(), 3u);
}

TEST_F(SettingsCommandsTest, SettingsBackupNamesTheFileByItsLocalDateAndTime) {
  // The name is read in the machine's time zone.
  const char* old_tz = std::getenv("TZ");
  // The value is copied before setenv runs, since changing the variable can invalidate the pointer
  // getenv returned.
  const std::string kept = old_tz ? old_tz : "";
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  // Restoring in a destructor also covers an early exit from the test. The had flag separates a
  // variable that was unset from one that was set but empty.
  struct RestoreTz {
    std::string tz;
    bool had;
    ~RestoreTz() {
      if (had)
        setenv("TZ", tz.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } restore{kept, old_tz != nullptr};
  // Without settings.db: the journal layer's own text, as the other commands that need it.
  EXPECT_EQ(settings_backup(env).error(), AppError::server("journal : settings.db fermé"));
  std::vector<fs::path> copies;
  env.backup_journal = [&](const fs::path& p) -> Status {
    copies.push_back(p);
    write_file(p, "db");
    return {};
  };
  // 1,700,000,000 s: 2023-11-14 22:13:20 UTC, 23:13:20 in Paris.
  const fs::path expected = dir.path() / "home/Téléchargements/Kelvaro/settings-2023-11-14-23-13-20.db";
  // The clock moves by single milliseconds from 123, so both calls fall within the same second and
  // produce the same name.
  EXPECT_EQ(unquote(settings_backup(env).value()), expected.string());
  EXPECT_EQ(unquote(settings_backup(env).value()), expected.string());  // same second, same name
  EXPECT_EQ(copies.size(), 2u);
  // A clock before 1970 is treated as zero: the epoch is 01:00:00 in Paris, whereas five seconds
  // earlier would read 00:59:55.
  now = -5000;
  EXPECT_TRUE(unquote(settings_backup(env).value()).ends_with("/settings-1970-01-01-01-00-00.db"));
  env.backup_journal = [](const fs::path&) -> Status {
    return std::unexpected(AppError::server("journal : disk I/O error"));
  };
  EXPECT_EQ(settings_backup(env).error(), AppError::server("journal : disk I/O error"));
}

TEST_F(SettingsCommandsTest, SettingsBackupIsACompleteCopyOfSettingsDb) {
  fs::create_directories(dir.path() / "data");
  auto journal = vrk::store::open_journal(dir.path() / "data/settings.db");
  ASSERT_TRUE(journal.has_value()) << journal.error().text();
  ASSERT_TRUE(vrk::store::ui_state_set(*journal, "prefs:p1", "{\"a\":1}").has_value());
  // The real copy runs while the source journal is still open, so the value just written must
  // reach the backup without closing it first.
  env.backup_journal = [&](const fs::path& target) { return vrk::store::backup_journal(*journal, target); };
  const fs::path first = unquote(settings_backup(env).value());
  const fs::path again = unquote(settings_backup(env).value());  // same second: replaced
  EXPECT_EQ(first, again);
  // The explicit length of 16 keeps the zero byte that ends the SQLite header; without it the
  // string would stop at 15 characters.
  EXPECT_TRUE(read_file(first).starts_with(std::string("SQLite format 3\0", 16)));
  auto copy = vrk::store::open_journal(first);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(vrk::store::ui_state_get(*copy, "prefs:p1").value(), std::optional<std::string>("{\"a\":1}"));
}

TEST_F(SettingsCommandsTest, ConnectionTestAgainstTheFakeShop) {
  vrk::testing::FakeShop shop;
  ProfileInput in = webservice(shop.url + "/");
  // The flag is needed only when the fake shop serves plain http, which is otherwise refused
  // before any step runs.
  in.dev_insecure_tls = !shop.url.starts_with("https://");
  in.secret = shop.api_key;
  auto typed = test_connection(env, in);
  ASSERT_TRUE(typed.has_value()) << typed.error().text();
  const auto steps = nlohmann::json::parse(*typed)["steps"];
  std::vector<std::string> ids, statuses;
  for (const auto& step : steps) {
    ids.push_back(step["id"]);
    statuses.push_back(step["status"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"https", "auth", "version", "permissions", "module"})) << *typed;
  // Positions 1 and 4 are the auth and module steps, in the order checked just above.
  EXPECT_EQ(statuses[1], "ok") << *typed;
  EXPECT_EQ(statuses[4], "ok") << *typed;
  EXPECT_FALSE(fs::exists(dir.path() / "data/profiles.json"));  // the test stores nothing
  EXPECT_EQ(creds.size(), 0u);

  // A wrong key fails the auth step and skips the rest.
  in.secret = std::string(32, 'X');
  const auto refused = nlohmann::json::parse(test_connection(env, in).value())["steps"];
  EXPECT_EQ(refused[1]["status"], "failed");
  EXPECT_EQ(refused[4]["status"], "skipped");

  // A saved profile tested without a key uses its stored key, for its own address only.
  in.secret = shop.api_key;
  const std::string id = save(in);
  in.id = id;
  in.secret = "";
  auto stored = test_connection(env, in);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  EXPECT_EQ(nlohmann::json::parse(*stored)["steps"][1]["status"], "ok") << *stored;
  // Emptying the log here means that any entry found afterwards would come from the refused test.
  shop.clear_log();
  in.url = "http://127.0.0.1:9";
  EXPECT_EQ(test_connection(env, in).error(),
            AppError::validation("ressaisissez la clé pour tester une autre adresse"));
  EXPECT_TRUE(shop.log().empty());
}

TEST(ExportNames, StemAndFreeName) {
  // Letters, digits and underscores of any script stay, as do number signs such as Ⅻ and ½, and
  // each other character becomes one dash. The count goes by character, not by byte: "€$/" gives
  // three dashes although the euro sign alone takes three bytes in UTF-8. Dots and slashes are
  // replaced too, so "../.." cannot lead out of the folder.
  const struct {
    std::string name, stem;
  } cases[] = {
      {"Ma boutique (test)", "Ma-boutique--test-"},
      {"Épicerie fine à Zürich", "Épicerie-fine-à-Zürich"},
      {"店铺_2", "店铺_2"},
      {"Ⅻ ½", "Ⅻ-½"},
      {"../..", "-----"},
      {"", ""},
      {"€$/", "---"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_stem(c.name), c.stem) << c.name;

  testing::TempDir dir;
  EXPECT_EQ(free_file_name(dir.path(), "s", ".kelvaro"), dir.path() / "s.kelvaro");
  write_file(dir.path() / "s.kelvaro", "");
  fs::create_directory(dir.path() / "s-2.kelvaro");
  // A directory occupies a name just as a file does, so -2 is skipped as well.
  EXPECT_EQ(free_file_name(dir.path(), "s", ".kelvaro"), dir.path() / "s-3.kelvaro");
  // The lookup above only chose a name and created nothing, so the write still lands on -3.
  EXPECT_EQ(write_new_file(dir.path(), "s", ".kelvaro", "x").value(), dir.path() / "s-3.kelvaro");

  // An existing export folder is used as it is; missing parents are created.
  auto made = export_dir(dir.path() / "a/b");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, dir.path() / "a/b/Kelvaro");
  write_file(*made / "kept", "1");
  EXPECT_TRUE(export_dir(dir.path() / "a/b").has_value());
  EXPECT_EQ(read_file(*made / "kept"), "1");
  EXPECT_EQ(file_size_or_zero(*made / "kept"), 1u);
  // A missing file counts as size zero instead of raising an error.
  EXPECT_EQ(file_size_or_zero(*made / "none"), 0u);
}

}  // namespace
}  // namespace vrk::app
