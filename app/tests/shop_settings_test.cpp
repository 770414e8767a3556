// Preferences, companion module status and settings information of the open shop.
#include <fstream>

#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "platform/exports.hpp"
#include "settings/shop_settings.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "version.hpp"
#include "vrk/base/sha256.hpp"
#include "vrk/shop/helpers.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::HeadlessCall;
using vrk::base::AppError;
using vrk::records::ShopMeta;

class PrefsTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
    ASSERT_TRUE(setup_app(app).has_value());
  }
  void TearDown() override { app->shutdown(); }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  Answer set(const std::string& text) { return call("prefs_set", {{"prefs", text}}); }
  void open(const std::string& profile_id) {
    auto session = std::make_shared<ShopSession>();
    session->profile.id = profile_id;
    app->state<Current>()->set(session);
  }
  static std::string stored(const Answer& a) { return Json::parse(a.value).get<std::string>(); }

  testing::TempHome home;
  AppHandle app;
};

constexpr const char* no_shop = R"({"detail":"aucune boutique ouverte","kind":"Validation"})";

TEST_F(PrefsTest, WithoutAnOpenShopBothFailBeforeLookingAtTheText) {
  EXPECT_EQ(call("prefs_get").value, no_shop);
  for (const char* text : {"{\"staleHours\":4}", "", "{"}) {
    auto a = set(text);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, no_shop) << text;
  }
}

TEST_F(PrefsTest, TextIsStoredAndAnsweredCharacterForCharacterPerProfile) {
  open("p1");
  auto none = call("prefs_get");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, "null");

  const std::string text = " \t{\"shippedStateId\": null,\n \"staleHours\": 4.50, \"prepareStateId\":3 }\r\n";
  auto stored_ok = set(text);
  EXPECT_TRUE(stored_ok.ok);
  EXPECT_EQ(stored_ok.value, "null");
  auto got = call("prefs_get");
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(stored(got), text);

  open("p2");
  EXPECT_EQ(call("prefs_get").value, "null");
  ASSERT_TRUE(set("{\"staleHours\":12}").ok);
  EXPECT_EQ(stored(call("prefs_get")), "{\"staleHours\":12}");
  open("p1");
  EXPECT_EQ(stored(call("prefs_get")), text);
}

TEST_F(PrefsTest, AnySingleJsonValuePassesAndTheLaterWins) {
  open("p1");
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  for (const std::string& text : {std::string("42"), std::string("\"texte é\""), std::string("null"),
                                  std::string(" [1,2] "), deep_ok}) {
    auto a = set(text);
    ASSERT_TRUE(a.ok) << text << " " << a.value;
    EXPECT_EQ(stored(call("prefs_get")), text);
  }
}

TEST_F(PrefsTest, TextsThatAreNotOneJsonValueAreRefusedAndNothingIsStored) {
  open("p1");
  ASSERT_TRUE(set("{\"staleHours\":4}").ok);
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  for (const std::string& text : {std::string(""), std::string("   "), std::string("{} x"),
                                  std::string("{}{}"), std::string("{\"a\":1,}"), std::string("nul"),
                                  too_deep}) {
    auto a = set(text);
    EXPECT_FALSE(a.ok) << text;
    const Json err = Json::parse(a.value);
    EXPECT_EQ(err["kind"], "Validation");
    EXPECT_TRUE(err["detail"].get<std::string>().starts_with("préférences illisibles : ")) << a.value;
    EXPECT_GT(err["detail"].get<std::string>().size(), std::string("préférences illisibles : ").size());
  }
  EXPECT_EQ(Json::parse(set("{} x").value)["detail"],
            "préférences illisibles : trailing characters at line 1 column 4");
  EXPECT_EQ(stored(call("prefs_get")), "{\"staleHours\":4}");
}

TEST_F(PrefsTest, APrefsArgumentThatIsNoStringIsRefusedByTheCommandLayer) {
  open("p1");
  auto missing = call("prefs_set");
  EXPECT_EQ(missing.value, "\"invalid args `prefs` for command `prefs_set`: command prefs_set missing required key prefs\"");
  auto object = call("prefs_set", {{"prefs", Json::object()}});
  EXPECT_FALSE(object.ok);
  EXPECT_TRUE(object.value.starts_with("\"invalid args `prefs` for command `prefs_set`: invalid type: map"))
      << object.value;
  EXPECT_EQ(call("prefs_get").value, "null");
}

ShopMeta meta_of(std::string version, std::uint32_t api) {
  ShopMeta m;
  m.module_version = std::move(version);
  m.api_version = api;
  m.ps_version = "8.1.2";
  m.php_version = "8.2.7";
  m.capabilities = {"bulk.price", "orders", "accounting"};
  m.change_cursor = 9007199254740993ull;
  return m;
}

ShippedModule shipped(std::string version) {
  return ShippedModule{std::move(version), std::string(64, 'a'), 1234, "/nowhere/vrkbridge.zip"};
}

TEST(ModuleStatus, ReportsBothVersionsAndLeavesTheComparisonToThePage) {
  const std::string caps = R"(["bulk.price","orders","accounting"])";
  struct Case {
    vrk::base::Result<ShopMeta> meta;
    std::optional<ShippedModule> bundled;
    std::string expected;
  };
  const Case cases[] = {
      {meta_of("1.4.0", 1), shipped("1.4.0"),
       R"({"installed":"1.4.0","bundled":"1.4.0","capabilities":)" + caps + R"(,"error":null,"missing":false})"},
      {meta_of("1.3.9", 1), shipped("1.4.0"),
       R"({"installed":"1.3.9","bundled":"1.4.0","capabilities":)" + caps + R"(,"error":null,"missing":false})"},
      {meta_of("2.0.0", 1), shipped("1.4.0"),
       R"({"installed":"2.0.0","bundled":"1.4.0","capabilities":)" + caps + R"(,"error":null,"missing":false})"},
      {meta_of("", 1), shipped(""),
       R"({"installed":"","bundled":null,"capabilities":)" + caps + R"(,"error":null,"missing":false})"},
      {meta_of("2.0.0", 2), std::nullopt,
       R"({"installed":"2.0.0","bundled":null,"capabilities":)" + caps +
           R"j(,"error":"Module api v1 requis (installé : 2.0.0 (api v2))","missing":false})j"},
      {meta_of("0.9", 0), shipped("1.4.0"),
       R"({"installed":"0.9","bundled":"1.4.0","capabilities":)" + caps +
           R"j(,"error":"Module api v1 requis (installé : 0.9 (api v0))","missing":false})j"},
      {vrk::base::fail(AppError::network("connexion refusée")), shipped("1.4.0"),
       R"({"installed":null,"bundled":"1.4.0","capabilities":[],"error":"Boutique injoignable : connexion refusée","missing":false})"},
      // No module: the page starts nothing and says how to install it.
      {vrk::base::fail(vrk::shop::module_missing()), shipped("1.4.0"),
       R"j({"installed":null,"bundled":"1.4.0","capabilities":[],"error":"Module vrkbridge absent : installez-le sur )j"
       R"j(la boutique (Modules › Téléverser un module)","missing":true})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(module_status_json(c.meta, c.bundled), c.expected);
}

TEST(SettingsInfoParts, UrlsLoseTheirUserAndPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://shop.example", "https://shop.example"},
      {"https://admin:s3cret@shop.example/boutique?x=a@b", "https://shop.example/boutique?x=a@b"},
      {"https://user@shop.example:8443", "https://shop.example:8443"},
      {"https://shop.example/path@x", "https://shop.example/path@x"},
      {"https://a@b:c@shop.example/", "https://shop.example/"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_without_credentials(url), expected) << url;
}

void write_file(const fs::path& p, std::size_t bytes) {
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

class SettingsInfoTest : public ::testing::Test {
protected:
  SettingsInfoEnv env(std::optional<ShopSummary> shop) {
    SettingsInfoEnv e;
    e.data_dir = [this]() -> vrk::base::Result<fs::path> { return data; };
    e.resource_folder = [this]() -> std::optional<fs::path> { return resources; };
    e.open_shop = [shop]() -> vrk::base::Result<std::optional<ShopSummary>> { return shop; };
    return e;
  }
  testing::TempHome home;
  fs::path data = home.root() / "data";
  fs::path resources = home.root() / "resources";
};

TEST_F(SettingsInfoTest, CountsTheCacheFolderOneLevelDeepAndSettingsDbAlone) {
  fs::create_directories(data / "cache/thumbs");
  write_file(data / "cache/p1.db", 4096);
  write_file(data / "cache/p1.db-wal", 100);
  write_file(data / "cache/p1.db-shm", 32);
  write_file(data / "cache/p1-sales.db", 2048);
  write_file(data / "cache/thumbs/1.jpg", 50000);
  write_file(data / "settings.db", 8192);
  write_file(data / "settings.db-wal", 777);
  EXPECT_EQ(folder_entries_bytes(data / "cache"), 4096u + 100 + 32 + 2048 + file_size_or_zero(data / "cache/thumbs"));
  EXPECT_GT(file_size_or_zero(data / "cache/thumbs"), 0u);
  EXPECT_EQ(folder_entries_bytes(data / "absent"), 0u);

  auto info = settings_info(env(std::nullopt));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  const auto v = Json::parse(*info);
  EXPECT_EQ(v["cacheBytes"], folder_entries_bytes(data / "cache"));
  EXPECT_EQ(v["settingsBytes"], 8192u);
}

TEST_F(SettingsInfoTest, WithoutAShopEverythingButTheShopIsFilled) {
  fs::create_directories(resources);
  write_file(resources / "vrkbridge.zip", 10);
  std::ofstream(resources / "vrkbridge.version") << "1.4.0\n";
  auto info = settings_info(env(std::nullopt));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, R"({"appVersion":")" + std::string(program_version()) +
                       R"(","os":"linux","arch":"x86_64","dataDir":")" + data.string() +
                       R"(","cacheBytes":0,"settingsBytes":0,"moduleBundled":{"version":"1.4.0","sha256":")" +
                       vrk::base::sha256_hex("xxxxxxxxxx") + R"(","bytes":10},"shop":null})");

  // A version file missing: still listed, with an empty version.
  fs::remove(resources / "vrkbridge.version");
  EXPECT_EQ(Json::parse(*settings_info(env(std::nullopt)))["moduleBundled"]["version"], "");
  fs::remove(resources / "vrkbridge.zip");
  EXPECT_TRUE(Json::parse(*settings_info(env(std::nullopt)))["moduleBundled"].is_null());
}

TEST_F(SettingsInfoTest, TheOpenShopWithAndWithoutItsMeta) {
  ShopSummary shop{"Ma boutique", "https://admin:pw@shop.example/fr", ConnectionKind::AdminApi, "Poste 1",
                   meta_of("1.4.0", 2), 1523, "+1700000000"};
  auto info = settings_info(env(shop));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(Json::parse(*info)["shop"], Json::parse(
      R"({"name":"Ma boutique","url":"https://shop.example/fr","kind":"AdminApi","station":"Poste 1",)"
      R"("moduleVersion":"1.4.0","apiVersion":2,"psVersion":"8.1.2","phpVersion":"8.2.7",)"
      R"("capabilities":["bulk.price","orders","accounting"],"changeCursor":9007199254740993,)"
      R"("metaError":null,"products":1523,"lastSyncAt":1700000000})"));
  EXPECT_NE(info->find(R"("name":"Ma boutique","url":"https://shop.example/fr","kind":"AdminApi","station":"Poste 1","moduleVersion")"),
            std::string::npos);
  EXPECT_EQ(info->find("pw"), std::string::npos);

  shop.kind = ConnectionKind::Webservice;
  shop.meta = vrk::base::fail(AppError::network("délai dépassé"));
  shop.last_sync_at = std::nullopt;
  info = settings_info(env(shop));
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->find(R"("shop":{"name":"Ma boutique","url":"https://shop.example/fr","kind":"Webservice","station":"Poste 1",)"
                       R"("moduleVersion":null,"apiVersion":null,"psVersion":null,"phpVersion":null,"capabilities":[],)"
                       R"("changeCursor":null,"metaError":"Boutique injoignable : délai dépassé","products":1523,"lastSyncAt":null}})"),
            std::string::npos)
      << *info;
}

TEST_F(SettingsInfoTest, LastSyncAtIsReadAsASignedNumberOrNull) {
  const std::pair<std::optional<std::string>, Json> cases[] = {
      {"+1700000000", 1700000000}, {"-42", -42}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", nullptr}, {"", nullptr}, {"-", nullptr}, {"12a", nullptr},
      {"1 2", nullptr}, {std::nullopt, nullptr}};
  for (const auto& [text, expected] : cases) {
    ShopSummary shop{"B", "https://b.example", ConnectionKind::Webservice, "P", meta_of("1", 1), 0, text};
    EXPECT_EQ(Json::parse(*settings_info(env(shop)))["shop"]["lastSyncAt"], expected) << text.value_or("(absent)");
  }
}

TEST_F(SettingsInfoTest, FailuresOfTheDataFolderAndOfTheCacheFailTheCommand) {
  auto e = env(std::nullopt);
  e.data_dir = []() -> vrk::base::Result<fs::path> { return vrk::base::fail(AppError::server("pas de HOME")); };
  bool asked = false;
  e.open_shop = [&]() -> vrk::base::Result<std::optional<ShopSummary>> {
    asked = true;
    return std::nullopt;
  };
  EXPECT_EQ(settings_info(e).error().text(), "pas de HOME");
  EXPECT_FALSE(asked);

  e = env(std::nullopt);
  e.open_shop = []() -> vrk::base::Result<std::optional<ShopSummary>> {
    return vrk::base::fail(vrk::base::layer_error(vrk::base::Layer::CatalogCache, "disk I/O error"));
  };
  EXPECT_EQ(app_error_display(settings_info(e).error()), "Erreur de la boutique : cache local : disk I/O error");
}

// The commands as the page calls them, with a shop opened on the fake shop.
class OpenShopSettingsTest : public PrefsTest {
protected:
  void SetUp() override {
    PrefsTest::SetUp();
    app->manage<CredentialStore>(creds);
  }
  std::string open_on(const vrk::testing::FakeShop& shop, const std::string& url) {
    Json input = {{"id", nullptr},  {"kind", "webservice"}, {"name", "Boutique"}, {"url", url},
                  {"clientId", ""}, {"secret", shop.api_key}, {"station", "Caisse"},
                  {"devInsecureTls", true}, {"httpUser", ""}, {"httpPassword", nullptr}};
    auto saved = call("save_profile", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    const std::string id = Json::parse(saved.value).value("id", "");
    auto opened = call("catalog_open", {{"profileId", id}});
    EXPECT_TRUE(opened.ok) << opened.value;
    return id;
  }
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
};

TEST_F(OpenShopSettingsTest, WithoutAnOpenShopTheShopIsNotAsked) {
  vrk::testing::FakeShop shop;
  EXPECT_EQ(call("module_status").value, no_shop);
  auto info = call("settings_info");
  ASSERT_TRUE(info.ok) << info.value;
  const Json v = Json::parse(info.value);
  EXPECT_TRUE(v["shop"].is_null());
  EXPECT_EQ(v["os"], "linux");
  EXPECT_EQ(v["dataDir"], (home.data_home() / "com.tarnwick.kelvaro").string());
  EXPECT_GT(v["settingsBytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(shop.log().empty());
}

TEST_F(OpenShopSettingsTest, ModuleStatusAndSettingsFollowTheShopsModule) {
  std::optional<vrk::testing::FakeShop> shop(std::in_place);
  open_on(*shop, shop->url);
  struct Case {
    const char* version;
    int api;
    Json error;
  };
  const Case cases[] = {{"1.0.0", 1, nullptr}, {"0.9.0", 1, nullptr}, {"9.9.9", 1, nullptr}, {"", 1, nullptr},
                        {"2.0.0", 2, "Module api v1 requis (installé : 2.0.0 (api v2))"},
                        {"0.1.0", 0, "Module api v1 requis (installé : 0.1.0 (api v0))"}};
  for (const auto& c : cases) {
    shop->config({{"moduleVersion", c.version}, {"apiVersion", c.api}, {"capabilities", {"bulk.price", "orders"}}});
    auto status = call("module_status");
    ASSERT_TRUE(status.ok) << status.value;
    const Json v = Json::parse(status.value);
    EXPECT_EQ(v["installed"], c.version);
    EXPECT_EQ(v["capabilities"], Json::parse(R"(["bulk.price","orders"])"));
    EXPECT_EQ(v["error"], c.error) << status.value;
    EXPECT_TRUE(status.value.starts_with(R"({"installed":)")) << status.value;
  }
  // An interface version the program does not speak is only the status's business.
  auto info = Json::parse(call("settings_info").value)["shop"];
  EXPECT_EQ(info["apiVersion"], 0);
  EXPECT_TRUE(info["metaError"].is_null());
  EXPECT_EQ(info["kind"], "Webservice");
  EXPECT_EQ(info["station"], "Caisse");

  shop.reset();
  auto down = Json::parse(call("module_status").value);
  EXPECT_TRUE(down["installed"].is_null());
  EXPECT_EQ(down["capabilities"], Json::array());
  EXPECT_TRUE(down["error"].get<std::string>().starts_with("Boutique injoignable : ")) << down.dump();
  auto down_info = call("settings_info");
  ASSERT_TRUE(down_info.ok) << down_info.value;
  const Json s = Json::parse(down_info.value)["shop"];
  EXPECT_EQ(s["name"], "Boutique");
  EXPECT_EQ(s["products"], 0);
  EXPECT_TRUE(s["lastSyncAt"].is_null());
  EXPECT_TRUE(s["moduleVersion"].is_null());
  EXPECT_EQ(s["capabilities"], Json::array());
  EXPECT_TRUE(s["metaError"].get<std::string>().starts_with("Boutique injoignable : ")) << s.dump();
}

TEST_F(OpenShopSettingsTest, PreferencesBelongToTheOpenedProfile) {
  vrk::testing::FakeShop shop;
  open_on(shop, shop.url);
  EXPECT_EQ(call("prefs_get").value, "null");
  ASSERT_TRUE(set("{\"staleHours\":6}").ok);
  open_on(shop, shop.url);
  EXPECT_EQ(call("prefs_get").value, "null");
}

}  // namespace
}  // namespace vrk::app
