#include <sys/stat.h>

#include <gtest/gtest.h>

#include "profiles/store.hpp"
#include "temp_dir.hpp"

namespace vrk::app {
namespace {

using vrk::base::AppError;
using testing::read_file;
using testing::write_file;

class ProfileStoreTest : public ::testing::Test {
protected:
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "data/kelvaro/profiles.json";
  MemoryCredentialStore creds;
  std::int64_t clock_ms = 1700000000000;
  MillisClock clock = [this] { return clock_ms; };

  static ProfileInput input(ConnectionKind kind = ConnectionKind::Webservice) {
    ProfileInput in;
    in.kind = kind;
    in.name = "Boutique";
    in.url = "https://shop.example";
    in.client_id = kind == ConnectionKind::AdminApi ? "cid" : "";
    in.secret = "key";
    return in;
  }
  Result<StoredProfile> save(const ProfileInput& in) {
    if (auto ok = validate_profile_input(in); !ok) return std::unexpected(ok.error());
    return store_profile(path, creds, in, clock);
  }
  bool has(const std::string& account) const { return creds.contains(kCredentialService, account); }
  std::string secret(const std::string& account) {
    return creds.read(kCredentialService, account).value_or("<none>");
  }
};

TEST_F(ProfileStoreTest, ValidationTextsFirstFailureOnly) {
  const struct {
    std::string url;
    bool dev;
    ConnectionKind kind;
    std::string client_id;
    std::string name;
    std::string message;  // empty: accepted
  } cases[] = {
      {"", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"https://", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"http://", true, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"HTTPS://shop.fr", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"ftp://shop.fr", false, ConnectionKind::Webservice, "", "", "URL de la boutique requise (https://…)"},
      {"https:///chemin", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"https://:8443", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"https:////", false, ConnectionKind::Webservice, "", "A", "URL de la boutique requise (https://…)"},
      {"https://moi:mdp@shop.fr", false, ConnectionKind::Webservice, "", "A",
       "identifiant et mot de passe refusés dans l'URL (utilisez l'authentification HTTP)"},
      {"http://shop.local", false, ConnectionKind::Webservice, "", "A",
       "URL en https:// requise (http:// seulement pour une boutique de développement, case à cocher)"},
      {"http://shop.local", true, ConnectionKind::Webservice, "", "A", ""},
      {"https://[::1]:8443/", false, ConnectionKind::Webservice, "", "A", ""},
      {"https://shop.fr", false, ConnectionKind::AdminApi, "   ", "A", "Client ID requis"},
      {"https://shop.fr", false, ConnectionKind::Webservice, "   ", "A", ""},
      {"https://shop.fr", false, ConnectionKind::Webservice, "", " \t ", "nom du profil requis"},
  };
  for (const auto& c : cases) {
    ProfileInput in = input(c.kind);
    in.url = c.url;
    in.dev_insecure_tls = c.dev;
    in.client_id = c.client_id;
    in.name = c.name;
    auto r = validate_profile_input(in);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.url << " " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error(), AppError::validation(c.message)) << c.url;
    }
  }
}

TEST_F(ProfileStoreTest, FirstSaveCreatesFolderAndFileByteExact) {
  auto empty = load_profiles(path);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  ProfileInput in = input();
  in.name = "  Ma boutique ";
  in.url = "  https://shop.example/// ";
  in.client_id = "  ignored  ";
  in.station = " caisse 1 ";
  in.secret = "  clé avec blancs ";
  auto saved = save(in);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(saved->id, "p1700000000000");
  EXPECT_EQ(read_file(path),
            "[\n  {\n    \"id\": \"p1700000000000\",\n    \"kind\": \"webservice\",\n"
            "    \"name\": \"Ma boutique\",\n    \"url\": \"https://shop.example\",\n"
            "    \"clientId\": \"ignored\",\n    \"station\": \"caisse 1\",\n"
            "    \"devInsecureTls\": false,\n    \"httpUser\": \"\"\n  }\n]");
  EXPECT_EQ(secret("p1700000000000"), "  clé avec blancs ");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ProfileStoreTest, NewProfileNeedsASecretEditDoesNot) {
  ProfileInput in = input();
  in.secret = "";
  EXPECT_EQ(save(in).error(), AppError::validation("clé Webservice requise"));
  ProfileInput admin = input(ConnectionKind::AdminApi);
  admin.secret.reset();
  EXPECT_EQ(save(admin).error(), AppError::validation("client secret requis"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(creds.size(), 0u);

  auto saved = save(input());
  ASSERT_TRUE(saved.has_value());
  ProfileInput edit = input();
  edit.id = saved->id;
  edit.secret = "";
  edit.name = "Renommée";
  ASSERT_TRUE(save(edit).has_value());
  EXPECT_EQ(secret(saved->id), "key");
  EXPECT_EQ(load_profiles(path)->at(0).name, "Renommée");
}

TEST_F(ProfileStoreTest, OrderDemoAndUnknownIds) {
  write_file(path, R"([{"id":"demo1","kind":"webservice","name":"Démo","url":"https://d","clientId":"",)"
                   R"("station":"","devInsecureTls":false,"demo":true,"note":1}])");
  auto first = save(input());
  clock_ms += 0;  // same millisecond: the next free id is taken
  auto second = save(input());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "p1700000000000");
  EXPECT_EQ(second->id, "p1700000000001");

  ProfileInput edit = input();
  edit.id = "demo1";
  edit.secret.reset();
  auto demo = save(edit);
  ASSERT_TRUE(demo.has_value());
  EXPECT_TRUE(demo->demo);

  ProfileInput foreign = input();
  foreign.id = "imported_7";
  foreign.secret.reset();
  auto appended = save(foreign);
  ASSERT_TRUE(appended.has_value());
  EXPECT_FALSE(appended->demo);

  auto list = load_profiles(path);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(list->at(0).id, "demo1");
  EXPECT_TRUE(list->at(0).demo);
  EXPECT_EQ(list->at(3).id, "imported_7");
  // The extra member is gone after the save; demo is the last member.
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_NE(text.find("\"httpUser\": \"\",\n    \"demo\": true\n  }"), std::string::npos);
}

TEST_F(ProfileStoreTest, HttpPasswordEntryFollowsTheHttpUser) {
  ProfileInput in = input();
  in.http_user = " admin ";
  in.http_password = "pw1";
  auto saved = save(in);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->http_user, "admin");
  const std::string http = saved->id + ":http";
  EXPECT_EQ(secret(http), "pw1");
  EXPECT_EQ(read_http_auth(creds, *saved), (std::pair<std::string, std::string>{"admin", "pw1"}));

  in.id = saved->id;
  in.secret.reset();
  in.http_password = "";
  ASSERT_TRUE(save(in).has_value());
  EXPECT_EQ(secret(http), "pw1");

  in.http_user = "  ";
  ASSERT_TRUE(save(in).has_value());
  EXPECT_FALSE(has(http));
  ASSERT_TRUE(save(in).has_value());  // the entry is already gone: no error

  StoredProfile with_user = *saved;
  EXPECT_FALSE(read_http_auth(creds, with_user).has_value());
  with_user.http_user.clear();
  EXPECT_FALSE(read_http_auth(creds, with_user).has_value());
}

TEST_F(ProfileStoreTest, ReadingFaults) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[]x", "profiles.json illisible : trailing characters at line 1 column 3"},
      {R"([{"id":"p1","name":"A","url":"u","clientId":"","devInsecureTls":false}])",
       "profiles.json illisible : missing field `station` at line 1 column 70"},
      {"\xEF\xBB\xBF[]", "profiles.json illisible : expected value at line 1 column 1"},
      {"[\"\xFF\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto r = load_profiles(path);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Server);
    // Nothing overwrites an unreadable file.
    EXPECT_FALSE(save(input()).has_value());
    EXPECT_EQ(read_file(path), c.text);
  }
  write_file(path, "  []\n");
  EXPECT_TRUE(load_profiles(path).value().empty());
  write_file(path, R"([{"id":"../x","name":"A","url":"u","clientId":"","station":"","devInsecureTls":false}])");
  EXPECT_EQ(load_profiles(path).error(),
            AppError::server("profiles.json illisible : identifiant de profil invalide : ../x"));
}

TEST_F(ProfileStoreTest, IdsAreCheckedWhereverTheyArrive) {
  for (std::string bad : std::vector<std::string>{"", "../etc", "p1/2", "a b", "é", std::string(65, 'a'), std::string("p\0", 2)}) {
    EXPECT_FALSE(check_profile_id(bad).has_value()) << bad;
    ProfileInput in = input();
    in.id = bad;
    EXPECT_EQ(save(in).error(), AppError::validation("identifiant de profil invalide"));
    EXPECT_EQ(remove_profile(path, creds, bad).error(),
              AppError::validation("identifiant de profil invalide"));
  }
  for (std::string good : std::vector<std::string>{"p1700000000000", "p" + std::string(80, '9'), std::string(64, 'a'), "A_b-9"})
    EXPECT_TRUE(check_profile_id(good).has_value()) << good;
  EXPECT_EQ(creds.size(), 0u);
}

TEST_F(ProfileStoreTest, RemoveDropsEntryAndBothSecrets) {
  ProfileInput in = input();
  in.http_user = "u";
  in.http_password = "pw";
  auto saved = save(in);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(remove_profile(path, creds, saved->id).has_value());
  EXPECT_TRUE(load_profiles(path)->empty());
  EXPECT_EQ(read_file(path), "[]");
  EXPECT_EQ(creds.size(), 0u);
  // Unknown id, and credentials already gone: both succeed.
  EXPECT_TRUE(remove_profile(path, creds, "p42").has_value());
  EXPECT_EQ(read_secret(creds, saved->id).error(),
            AppError::auth("secret introuvable dans le trousseau, ressaisissez-le"));
}

TEST_F(ProfileStoreTest, StoreFaults) {
  creds.fail_open = true;
  EXPECT_EQ(save(input()).error(), AppError::server("trousseau : magasin indisponible"));
  EXPECT_EQ(read_secret(creds, "p1").error(), AppError::server("trousseau : magasin indisponible"));
  creds.fail_open = false;
  creds.fail_write = true;
  EXPECT_EQ(save(input()).error(), AppError::server("trousseau : écriture refusée"));
  creds.fail_write = false;
  EXPECT_FALSE(std::filesystem::exists(path));

  // A new profile whose file cannot be written leaves no secret behind.
  std::filesystem::create_directories(path);  // a folder where the file should be
  ProfileInput in = input();
  in.http_user = "u";
  in.http_password = "pw";
  auto r = save(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Server);
  EXPECT_EQ(creds.size(), 0u);
}

TEST(ProfileText, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_space("\u00a0\u2003 a b \u3000\n"), "a b");
  EXPECT_EQ(trim_space("   "), "");
  EXPECT_EQ(clean_url(" https://a.fr/x/// "), "https://a.fr/x");
}

}  // namespace
}  // namespace vrk::app
