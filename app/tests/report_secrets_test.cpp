// Error reports of an open shop: its key, secret, site password and tokens leave in none of
// the forms they travel in, even when they look like ordinary words.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/error_reports.hpp"
#include "shop_fixture.hpp"
#include "vrk/base/encode.hpp"
#include "vrk/testing/fake_reports.hpp"

namespace vrk::app {
namespace {

using vrk::base::base64_encode;
using vrk::base::percent_encode;

class ReportSecretsTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    setenv("KVR_GLITCHTIP_DSN", reports.dsn.c_str(), 1);
    ShopTest::SetUp();
  }
  void TearDown() override {
    ShopTest::TearDown();
    unsetenv("KVR_GLITCHTIP_DSN");
  }
  std::string open_profile(const vrk::testing::FakeShop& shop, const std::string& kind,
                           const std::string& secret, const std::string& http_user = "",
                           Json http_password = nullptr) {
    const Json input = {{"id", nullptr},
                        {"kind", kind},
                        {"name", "Boutique"},
                        {"url", shop.url},
                        {"clientId", shop.client_id},
                        {"secret", secret},
                        {"station", "Caisse"},
                        {"devInsecureTls", true},
                        {"httpUser", http_user},
                        {"httpPassword", http_password}};
    const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
    ok("catalog_open", {{"profileId", id}});
    return id;
  }
  // One report holding `texts` in its message, a tag and a breadcrumb; every text it
  // carries once it has left.
  std::vector<std::string> sent_texts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& t : texts) joined += " <" + t + ">";
    note_command_call("appel" + joined);
    report_error("Server", "échec" + joined, "réglages" + joined);
    const std::string mark = "Server : échec <";
    // Other events may come first: the one holding the mark is looked for.
    for (std::size_t n = 1; n < 1000; ++n) {
      const auto events = reports.wait_events(n);
      for (const auto& e : events) {
        std::vector<std::string> texts;
        collect(e, texts);
        if (std::ranges::any_of(texts, [&](const std::string& t) { return t.starts_with(mark); }))
          return texts;
      }
      if (events.size() < n) break;  // none came within the wait
    }
    ADD_FAILURE() << "no report";
    return {};
  }
  static void collect(const Json& v, std::vector<std::string>& out) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    if (v.is_object())
      for (const auto& [k, child] : v.items()) {
        out.push_back(k);
        collect(child, out);
      }
    if (v.is_array())
      for (const auto& child : v) collect(child, out);
  }
  static void expect_none(const std::vector<std::string>& texts, const std::vector<std::string>& forms) {
    for (const auto& form : forms)
      for (const auto& t : texts) EXPECT_EQ(t.find(form), std::string::npos) << form << " in " << t;
  }
  // The places the secrets were put, each with its forms replaced.
  static void expect_masked(const std::vector<std::string>& texts, std::size_t count) {
    std::size_t places = 0;
    for (const auto& t : texts) {
      if (!(t.starts_with("appel <") || t.starts_with("Server : échec <") || t.starts_with("réglages <")))
        continue;
      ++places;
      std::size_t masks = 0;
      for (auto at = t.find("<[jeton]>"); at != std::string::npos; at = t.find("<[jeton]>", at + 1)) ++masks;
      EXPECT_EQ(masks, count) << t;
    }
    EXPECT_EQ(places, 3u);
  }

  vrk::testing::FakeReports reports;
};

TEST_F(ReportSecretsTest, AWebserviceKeyAndTheSitePassword) {
  const std::string key = "Kx7#qp2Z", user = "gerant", password = "pa55 w0d";
  vrk::testing::FakeShop shop({"--api-key", key, "--site-auth", user + ":" + password});
  open_profile(shop, "webservice", key, user, password);
  const std::vector<std::string> forms = {key,
                                          percent_encode(key),
                                          base64_encode(key),
                                          base64_encode(key + ":"),  // the key as Basic user
                                          password,
                                          percent_encode(password),
                                          percent_encode(password, {"", true, true}),
                                          base64_encode(password),
                                          base64_encode(user + ":" + password)};
  const auto texts = sent_texts(forms);
  expect_none(texts, forms);
  expect_masked(texts, forms.size());
}

// A saved profile that is not the open one, tested: its key and its site passwords (the one
// saved and one typed for the test, of 4 bytes each) leave in none of their forms, base64 in
// its three alignments included.
TEST_F(ReportSecretsTest, ASavedProfileTestedWhileAnotherIsOpen) {
  const std::string key = "Wq9!vT3e", user = "gerant", saved = "pa55", typed = "w0r$";
  vrk::testing::FakeShop open_one, tested({"--api-key", key});
  open_profile(open_one, "webservice", open_one.api_key);
  Json input = {{"id", nullptr},    {"kind", "webservice"}, {"name", "Autre"},     {"url", tested.url},
                {"clientId", ""},   {"secret", key},        {"station", "Caisse"}, {"devInsecureTls", true},
                {"httpUser", user}, {"httpPassword", saved}};
  const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
  input["id"] = id;
  input["secret"] = nullptr;  // the saved key
  for (const Json& password : {Json(typed), Json(nullptr)}) {
    input["httpPassword"] = password;  // typed for the test, then the saved one
    EXPECT_TRUE(ok("test_connection", {{"input", input}}).is_object());
  }
  std::vector<std::string> forms = {key, base64_encode(key + ":")};
  for (const std::string& p : {saved, typed})
    for (const std::string lead : {"", "u", "us"})
      forms.insert(forms.end(), {p, base64_encode(lead + p), base64_encode(user + ":" + p)});
  const auto texts = sent_texts(forms);
  expect_none(texts, forms);
  expect_masked(texts, forms.size());
}

TEST_F(ReportSecretsTest, AnAdminApiSecretAndTheCurrentAndLastTokens) {
  const std::string secret = "s3&c+r=t";
  vrk::testing::FakeShop shop({"--https", "--client-secret", secret});
  open_profile(shop, "admin_api", secret);
  ok("catalog_sync", {{"full", true}});
  shop.revoke();
  refusal("catalog_sync", {{"full", true}});
  ok("catalog_sync", {{"full", true}});
  std::set<std::string> tokens;
  for (const auto& e : shop.log()) {
    const std::string auth = vrk::testing::FakeShop::header(e, "Authorization");
    if (auth.starts_with("Bearer ")) tokens.insert(auth.substr(7));
  }
  ASSERT_EQ(tokens.size(), 2u);
  std::vector<std::string> forms = {secret, percent_encode(secret), base64_encode(secret)};
  for (const auto& t : tokens) {
    forms.push_back(t);
    forms.push_back(base64_encode("x:" + t));
  }
  const auto texts = sent_texts(forms);
  expect_none(texts, forms);
  expect_masked(texts, forms.size());
}

}  // namespace
}  // namespace vrk::app
