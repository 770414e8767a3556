// The profile and settings commands as the page calls them, through the dispatcher.
#include <fstream>

#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "settings/module_archive.hpp"
#include "setup.hpp"
#include "test_support.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;

// Each test gets a fresh temporary home and an application set up in it, with secrets kept in
// memory so that a test can count them.
class SettingsDispatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
    ASSERT_TRUE(setup_app(app).has_value());
    // The test shares this store with the application, so creds->size() shows what the commands
    // kept or removed.
    app->manage<CredentialStore>(creds);
  }
  void TearDown() override { app->shutdown(); }

  // get() blocks until the command has answered, so the calls of a test run strictly one after the
  // other.
  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  // A complete input for a new profile (id is null). Tests copy it and alter one or two fields, so
  // a refusal can only come from those.
  static Json input() {
    return Json::parse(R"({"id":null,"kind":"webservice","name":"Ma boutique","url":"https://shop.example/",)"
                       R"("clientId":"","secret":"KEY","station":"","devInsecureTls":false,"httpUser":"","httpPassword":null})");
  }

  // Declared before app, so it is destroyed after it: the folder outlives the application that has
  // files in it.
  testing::TempHome home;
  AppHandle app;
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SettingsDispatchTest, ProfilesRoundTripThroughTheCommands) {
  auto listed = call("list_profiles");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.value, "[]");

  auto saved = call("save_profile", {{"input", input()}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const Json profile = Json::parse(saved.value);
  EXPECT_EQ(profile["url"], "https://shop.example");
  EXPECT_TRUE(saved.value.starts_with(R"({"id":"p)")) << saved.value;
  EXPECT_TRUE(std::filesystem::exists(home.data_home() / "com.tarnwick.kelvaro/profiles.json"));

  auto exported = call("profile_export", {{"id", profile["id"]}, {"passphrase", "une phrase"}});
  ASSERT_TRUE(exported.ok) << exported.value;
  const std::string path = Json::parse(exported.value).get<std::string>();
  // The space of "Ma boutique" becomes a hyphen in the file name.
  EXPECT_EQ(path, (home.root() / "Downloads/Kelvaro/Ma-boutique.kelvaro").string());
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto imported = call("profile_import", {{"content", content}, {"passphrase", "une phrase"}});
  ASSERT_TRUE(imported.ok) << imported.value;
  // A wrong passphrase and an altered file share one message, so the text names both causes.
  auto wrong = call("profile_import", {{"content", content}, {"passphrase", "autre"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value, R"({"detail":"mot de passe incorrect, ou fichier modifié","kind":"Validation"})");

  // The import adds a profile beside the original instead of replacing it, and the failed import
  // adds none: 1 + 1 = 2.
  EXPECT_EQ(Json::parse(call("list_profiles").value).size(), 2u);
  auto deleted = call("delete_profile", {{"id", profile["id"]}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value, "null");
  // One profile is left, and one secret with it.
  EXPECT_EQ(creds->size(), 1u);
}

// The keyring and the request headers would cut a secret at its first NUL: refused
// before anything is stored or sent.
TEST_F(SettingsDispatchTest, ASecretHoldingANulIsRefused) {
  Json with_nul = input();
  // The length is needed: 3 + 1 + 5 = 9 bytes. Built from the literal alone, the string would end
  // at "KEY" and be a valid secret.
  with_nul["secret"] = std::string("KEY\0SUITE", 9);
  Json password_nul = input();
  password_nul["httpUser"] = "moi";
  // One NUL byte, which is not the same as an empty password.
  password_nul["httpPassword"] = std::string("\0", 1);
  for (const Json& in : {with_nul, password_nul}) {
    for (const char* cmd : {"save_profile", "test_connection"}) {
      auto refused = call(cmd, {{"input", in}});
      EXPECT_FALSE(refused.ok) << cmd;
      EXPECT_EQ(refused.value, R"({"detail":"le secret contient un caractère nul","kind":"Validation"})") << cmd;
    }
  }
  // Four refused calls, two of them saves, have left neither a profile nor a secret.
  EXPECT_EQ(call("list_profiles").value, "[]");
  EXPECT_EQ(creds->size(), 0u);
}

// One bad id makes the whole file unreadable, even for a command that is about the valid p1. The
// error kind is Server, since the page did nothing wrong.
TEST_F(SettingsDispatchTest, ADamagedProfilesFileIsNamedWithTheBadId) {
  const auto file = home.data_home() / "com.tarnwick.kelvaro/profiles.json";
  const std::string damaged =
      R"([{"id":"p1","kind":"webservice","name":"A","url":"https://a.example","clientId":"","station":"",)"
      R"("devInsecureTls":false},{"id":"../x","kind":"webservice","name":"B","url":"https://b.example",)"
      R"("clientId":"","station":"","devInsecureTls":false}])";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // first command reads it.
  std::ofstream(file) << damaged;
  const std::string named =
      R"({"detail":"profiles.json illisible : identifiant de profil invalide : ../x","kind":"Server"})";
  for (const auto& [cmd, args] :
       std::vector<std::pair<std::string, Json>>{{"list_profiles", Json::object()},
                                                 {"save_profile", {{"input", input()}}},
                                                 {"delete_profile", {{"id", "p1"}}}}) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, named) << cmd;
  }
  // An id the page sends is still the page's mistake.
  auto bad = call("delete_profile", {{"id", "../y"}});
  // The file is still damaged here, so this answer also shows that the id's own error comes before
  // the file's.
  EXPECT_EQ(bad.value, R"({"detail":"identifiant de profil invalide","kind":"Validation"})");
  std::ifstream in(file);
  // Neither the save nor the deletion rewrote the file, so its content can still be repaired by
  // hand.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
}

TEST_F(SettingsDispatchTest, RejectionsAndWhatIsNotBuilt) {
  Json no_station = input();
  no_station.erase("station");
  auto refused = call("save_profile", {{"input", no_station}});
  EXPECT_FALSE(refused.ok);
  // Arguments that do not decode are refused with a plain JSON string, quotes included, not with
  // an object holding detail and kind.
  EXPECT_EQ(refused.value,
            "\"invalid args `input` for command `save_profile`: missing field `station`\"");

  Json http = input();
  http["url"] = "http://shop.local";
  auto https = call("save_profile", {{"input", http}});
  EXPECT_FALSE(https.ok);
  EXPECT_NE(https.value.find("URL en https:// requise"), std::string::npos);

  auto req = call("requirements");
  EXPECT_TRUE(req.ok);
  EXPECT_TRUE(req.value.starts_with(R"({"scopes":["product_read")"));

  Json keyless = input();
  keyless["secret"] = "";
  auto test = call("test_connection", {{"input", keyless}});
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.value, R"({"detail":"clé Webservice requise","kind":"Validation"})");

  Json unreachable = input();
  // Nothing is expected to listen on port 1 of the local machine. A failed connection is a result
  // to show, so the call succeeds and the answer lists its steps.
  unreachable["url"] = "https://127.0.0.1:1/";
  auto tested = call("test_connection", {{"input", unreachable}});
  EXPECT_TRUE(tested.ok) << tested.value;
  EXPECT_TRUE(tested.value.starts_with(R"({"steps":[{"id":"https")")) << tested.value;

  // The build writes the module's archive beside its programs (resources/): it is saved under its
  // version's name. Without it the refusal is settings_commands_test's.
  auto zip = call("module_zip_save");
  const auto resources = program_resource_folder();
  ASSERT_TRUE(resources);
  std::ifstream version_file(*resources / "vrkbridge.version");
  std::string version;
  std::getline(version_file, version);
  // An unreadable version file would leave this empty, and the name expected below would mean
  // nothing.
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(zip.ok) << zip.value;
  // The answer is a JSON string, hence the closing quote: version 1.2.3 would end with
  // /vrkbridge-1.2.3.zip".
  EXPECT_TRUE(zip.value.ends_with("/vrkbridge-" + version + ".zip\"")) << zip.value;
}

}  // namespace
}  // namespace vrk::app
