#include <gtest/gtest.h>

#include "profiles/records.hpp"

namespace vrk::app {
namespace {

using json = nlohmann::json;

TEST(ProfileInputReading, AcceptsThePagesNewProfileAndDefaults) {
  auto blank = profile_input_from_value(json::parse(
      R"({"id":null,"kind":"admin_api","name":"","url":"https://","clientId":"","secret":null,)"
      R"("station":"","devInsecureTls":false,"httpUser":"","httpPassword":null})"));
  ASSERT_TRUE(blank.has_value()) << blank.error();
  EXPECT_EQ(blank->kind, ConnectionKind::AdminApi);
  EXPECT_EQ(blank->url, "https://");

  auto minimal = profile_input_from_value(json::parse(
      R"({"kind":{"webservice":null},"name":"A","url":"u","station":"s","devInsecureTls":true,"x":[1]})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_FALSE(minimal->id);
  EXPECT_FALSE(minimal->secret);
  EXPECT_FALSE(minimal->http_password);
  EXPECT_EQ(minimal->client_id, "");
  EXPECT_EQ(minimal->kind, ConnectionKind::Webservice);

  auto eight = profile_input_from_value(
      json::parse(R"([null,"webservice","A","u","c",null,"s",false])"));
  ASSERT_TRUE(eight.has_value()) << eight.error();
  EXPECT_EQ(eight->http_user, "");
  EXPECT_FALSE(eight->http_password);
}

TEST(ProfileInputReading, RefusalsCarryTheReadersMessage) {
  const std::string base = R"("kind":"webservice","name":"A","url":"u","devInsecureTls":false)";
  const struct {
    std::string arg;
    std::string message;
  } cases[] = {
      {"{" + base + "}", "missing field `station`"},
      {"{" + base + R"(,"station":"s","clientId":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"station":"s","secret":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"Webservice","name":"A","url":"u","station":"","devInsecureTls":false})",
       "unknown variant `Webservice`, expected `admin_api` or `webservice`"},
      {R"({"kind":"webservice","name":"A","url":"u","station":"","devInsecureTls":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"([null,"webservice","A","u","c"])",
       "invalid length 5, expected struct ProfileInput with 10 elements"},
      {R"([null,"webservice","A","u","c",null,"s",false,"","",1])",
       "invalid length 11, expected fewer elements in array"},
      {"\"x\"", "invalid type: string \"x\", expected struct ProfileInput"},
      {"3.5", "invalid type: floating point `3.5`, expected struct ProfileInput"},
  };
  for (const auto& c : cases) {
    auto r = profile_input_from_value(json::parse(c.arg));
    ASSERT_FALSE(r.has_value()) << c.arg;
    EXPECT_EQ(r.error(), c.message) << c.arg;
  }
}

TEST(StoredProfileRecords, ReadsDefaultsAndRefusesWholeFile) {
  auto list = stored_profiles_from_text(
      R"([{"id":"p1","name":"A","url":"u","clientId":"","station":"","devInsecureTls":false,"extra":{}}])");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->at(0).kind, ConnectionKind::AdminApi);
  EXPECT_EQ(list->at(0).http_user, "");
  EXPECT_FALSE(list->at(0).demo);

  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"([{"id":"p1","name":"A","url":"u","station":"","devInsecureTls":false}])",
       "missing field `clientId` at line 1 column 69"},
      {R"([{"id":"p1","id":"p2"}])", "duplicate field `id` at line 1 column 16"},
      {R"([{"id":"p1","name":"A","url":"u","clientId":"","station":"","devInsecureTls":false,"httpUser":null}])",
       "invalid type: null, expected a string at line 1 column 98"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = stored_profiles_from_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  EXPECT_TRUE(stored_profiles_from_text(" [] \n").has_value());
}

TEST(StoredProfileRecords, WritesCompactAndPrettyForms) {
  StoredProfile p{"p1", ConnectionKind::Webservice, "Ma boutique", "https://a.fr", "", "caisse", false, "", false};
  EXPECT_EQ(stored_profile_to_json(p),
            R"({"id":"p1","kind":"webservice","name":"Ma boutique","url":"https://a.fr",)"
            R"("clientId":"","station":"caisse","devInsecureTls":false,"httpUser":""})");
  p.demo = true;
  EXPECT_EQ(stored_profiles_to_pretty({p}),
            "[\n  {\n    \"id\": \"p1\",\n    \"kind\": \"webservice\",\n    \"name\": \"Ma boutique\",\n"
            "    \"url\": \"https://a.fr\",\n    \"clientId\": \"\",\n    \"station\": \"caisse\",\n"
            "    \"devInsecureTls\": false,\n    \"httpUser\": \"\",\n    \"demo\": true\n  }\n]");
  EXPECT_EQ(stored_profiles_to_pretty({}), "[]");
}

TEST(PortableRecords, ReadsAndWrites) {
  Portable p{ConnectionKind::AdminApi, "é", "https://a", "cid", true, "", "s3cr\"t", std::nullopt};
  const std::string text = portable_to_json(p);
  EXPECT_EQ(text, R"({"kind":"admin_api","name":"é","url":"https://a","clientId":"cid",)"
                  R"("devInsecureTls":true,"httpUser":"","secret":"s3cr\"t","httpPassword":null})");
  auto back = portable_from_text(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->secret, "s3cr\"t");
  EXPECT_FALSE(back->http_password);

  EXPECT_EQ(portable_from_text(R"({"kind":"webservice","name":"","url":"","clientId":"",)"
                               R"("devInsecureTls":false,"httpUser":""})")
                .error(),
            "missing field `secret` at line 1 column 91");
  EXPECT_EQ(portable_from_text(R"({"kind":"webservice","kind":"webservice"})").error(),
            "duplicate field `kind` at line 1 column 27");
}

TEST(EnvelopeRecords, VersionRulesAndPrettyForm) {
  const std::string ok = R"({"format":"f","version":1,"salt":"s","nonce":"n","data":"d","note":"x"})";
  ASSERT_TRUE(envelope_from_text(ok).has_value());
  const struct {
    std::string version;
    std::string message;
  } cases[] = {
      {"\"1\"", "invalid type: string \"1\", expected u32 at line 1 column 27"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto r = envelope_from_text(R"({"format":"f","version":)" + c.version +
                                R"(,"salt":"s","nonce":"n","data":"d"})");
    ASSERT_FALSE(r.has_value()) << c.version;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(envelope_to_pretty({"kelvaro-profile", 1, "S", "N", "D"}),
            "{\n  \"format\": \"kelvaro-profile\",\n  \"version\": 1,\n  \"salt\": \"S\",\n"
            "  \"nonce\": \"N\",\n  \"data\": \"D\"\n}");
}

}  // namespace
}  // namespace vrk::app
