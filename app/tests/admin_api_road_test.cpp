// A PrestaShop 9 profile runs the main road through the same commands as a Webservice one:
// connection test, save, open, full copy, a price change with conflicts, and its undo,
// against the loopback fake shop over HTTPS.
#include <gtest/gtest.h>

#include <set>

#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;

const Json percent10 = {{"change", "percent"}, {"value", "10"}, {"base", "ht"}, {"rounding", "cent"}};

class AdminApiRoad : public testing::ShopTest {};

std::size_t count_with(const std::vector<std::string>& targets, std::string_view part) {
  std::size_t n = 0;
  for (const auto& t : targets)
    if (t.find(part) != std::string::npos) ++n;
  return n;
}

TEST_F(AdminApiRoad, TestSaveOpenCopyChangeAndUndo) {
  vrk::testing::FakeShop fake({"--https", "--products", "50000"});
  const Json input = {{"id", nullptr},         {"kind", "admin_api"},           {"name", "Boutique 9"},
                      {"url", fake.url},       {"clientId", fake.client_id},    {"secret", fake.client_secret},
                      {"station", "Caisse"},   {"devInsecureTls", true},        {"httpUser", ""},
                      {"httpPassword", nullptr}};
  const Json tested = ok("test_connection", {{"input", input}});
  std::vector<std::string> steps;
  for (const auto& s : tested["steps"]) steps.push_back(s["id"].get<std::string>() + " " + s["status"].get<std::string>());
  EXPECT_EQ(steps, (std::vector<std::string>{"https warning", "oauth ok", "api ok", "module ok", "scopes ok"}))
      << tested.dump();

  fake.clear_log();
  const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
  ok("catalog_open", {{"profileId", id}});
  ok("catalog_sync", {{"full", false}});
  const auto ids = first_ids(60000);
  ASSERT_EQ(ids.size(), 50000u);
  const auto copy = fake.targets();
  // Four ranges, each begun with its own upper bound, on one token.
  std::set<std::string> ranges;
  for (const auto& t : copy) {
    if (t.find("/admin-api/vrk/products?afterId=") == std::string::npos) continue;
    const auto b = t.find("before=");
    ranges.insert(t.substr(b, t.find('&', b) - b));
  }
  EXPECT_EQ(ranges.size(), 4u);
  EXPECT_EQ(count_with(copy, "POST /admin-api/access_token"), 1u);
  EXPECT_EQ(count_with(copy, " /api/"), 0u);

  // 500 prices, 20 of them changed on the shop between the preview and the run.
  const std::vector<std::uint64_t> chosen(ids.begin(), ids.begin() + 500);
  const auto price_of = [&](std::uint64_t pid) {
    return fake.control(HttpMethod::Get, "state?entity=product&id=" + std::to_string(pid))["price"].get<std::string>();
  };
  const std::string first_price = price_of(chosen[0]);
  const Json preview = ok("price_preview", {{"ids", chosen}, {"op", percent10}});
  ASSERT_EQ(preview["blocked"], 0) << preview.dump();
  std::vector<std::uint64_t> edited;
  for (std::size_t i = 0; i < 20; ++i) edited.push_back(chosen[i * 25 + 1]);
  for (const auto pid : edited)
    fake.control(HttpMethod::Post, "edit", {{"entity", "product"}, {"id", pid}, {"set", {{"price", "1.230000"}}}});
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", preview["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 480);
  EXPECT_EQ(run["report"]["conflicts"], 20);
  EXPECT_EQ(run["report"]["errors"], 0);
  EXPECT_EQ(count_with(fake.targets(), "POST /admin-api/vrk/bulk"), 1u);
  EXPECT_NE(price_of(chosen[0]), first_price);
  const auto actions = journal().with([&](vrk::store::Journal& j) { return vrk::store::list_actions(j, id, 10).value(); });
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions[0].id, run["actionId"].get<std::int64_t>());
  EXPECT_EQ(actions[0].ok, 480);
  EXPECT_EQ(actions[0].conflicts, 20);

  // The undo puts the shop's values back; the conflicts keep what the shop had.
  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["ok"], 480) << undone.dump();
  EXPECT_EQ(price_of(chosen[0]), first_price);
  EXPECT_EQ(price_of(edited[0]), "1.230000");
}

// A PrestaShop 9.0.0 declares no category or customer scope: the test notes it without a
// warning; the first open pays one token request per such scope, the next ones a single
// request, until the shop's PrestaShop version changes.
TEST_F(AdminApiRoad, ScopesTheShopDoesNotDeclareAreAskedOncePerVersion) {
  vrk::testing::FakeShop fake(
      {"--https", "--products", "300", "--undeclared-scopes", "ps9", "--ps-version", "9.0.0"});
  const Json input = {{"id", nullptr},          {"kind", "admin_api"},        {"name", "Boutique 9"},
                      {"url", fake.url},        {"clientId", fake.client_id}, {"secret", fake.client_secret},
                      {"station", "Caisse"},    {"devInsecureTls", true},     {"httpUser", ""},
                      {"httpPassword", nullptr}};
  const std::string none_of_them =
      "non proposés par cette boutique : category_read, category_write, customer_read, customer_write";
  const Json tested = ok("test_connection", {{"input", input}});
  EXPECT_EQ(tested["steps"][4]["status"], "ok") << tested.dump();
  EXPECT_EQ(tested["steps"][4]["detail"], none_of_them) << tested.dump();
  const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
  const auto kept = [&] {
    return journal()
        .with([&](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "admin_api_scopes:" + id); })
        .value()
        .value_or("(rien)");
  };
  const std::string module = fake.control(HttpMethod::Get, "config")["moduleVersion"];
  const auto record = [&](std::string ps) {
    return R"({"moduleVersion":")" + module + R"(","psVersion":")" + ps +
           R"(","scopes":["category_read","category_write","customer_read","customer_write"]})";
  };
  struct Row {
    std::string name;
    Json shop_config;
    std::size_t token_requests;  // of one open and copy
    std::string kept;            // in settings.db afterwards
  };
  const std::vector<Row> rows = {
      {"first open", {}, 5, record("9.0.0")},
      {"second open", {}, 1, record("9.0.0")},
      {"PrestaShop upgraded", {{"psVersion", "9.0.1"}}, 1, "null"},
      {"the open after it", {}, 5, record("9.0.1")},
  };
  for (const auto& row : rows) {
    if (!row.shop_config.empty()) fake.config(row.shop_config);
    fake.clear_log();
    ok("catalog_open", {{"profileId", id}});
    const Json copied = ok("catalog_sync", {{"full", true}});
    EXPECT_EQ(copied["info"]["count"], 300) << row.name;
    EXPECT_EQ(count_with(fake.targets(), "POST /admin-api/access_token"), row.token_requests) << row.name;
    EXPECT_EQ(kept(), row.kept) << row.name;
  }
  // The test asks all eight again, whatever is kept.
  fake.clear_log();
  EXPECT_EQ(ok("test_connection", {{"input", input}})["steps"][4]["detail"], none_of_them);
  EXPECT_EQ(count_with(fake.targets(), "POST /admin-api/access_token"), 5u);
}

// The shop revokes the token in the middle of a full copy: the copy stops on that page, sent
// once, saying to try again; the next copy asks for a new token and goes through.
TEST_F(AdminApiRoad, ATokenRevokedDuringACopyIsAskedAgainOnTheNextTry) {
  vrk::testing::FakeShop fake({"--https", "--products", "3000"});
  const Json input = {{"id", nullptr},          {"kind", "admin_api"},        {"name", "Boutique 9"},
                      {"url", fake.url},        {"clientId", fake.client_id}, {"secret", fake.client_secret},
                      {"station", "Caisse"},    {"devInsecureTls", true},     {"httpUser", ""},
                      {"httpPassword", nullptr}};
  const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
  ok("catalog_open", {{"profileId", id}});
  fake.clear_log();
  fake.fault({{"route", "vrk_products"}, {"revoke", true}, {"after", 1}, {"times", 1}});
  const std::string refused = refusal("catalog_sync", {{"full", true}});
  EXPECT_TRUE(refused.starts_with("HTTP 401 sur /admin-api/vrk/products?")) << refused;
  EXPECT_TRUE(refused.ends_with(" : jeton refusé par la boutique, réessayez")) << refused;
  const auto first = fake.targets();
  EXPECT_EQ(count_with(first, "POST /admin-api/access_token"), 1u);
  // The refused page went once; nothing was sent after it.
  std::set<std::string> pages;
  for (const auto& t : first)
    if (t.find("/admin-api/vrk/products?") != std::string::npos) {
      EXPECT_TRUE(pages.insert(t).second) << t;
    }
  EXPECT_NE(first.back().find("/admin-api/vrk/products?"), std::string::npos) << first.back();

  fake.clear_log();
  const Json copied = ok("catalog_sync", {{"full", true}});
  EXPECT_EQ(copied["info"]["count"], 3000) << copied.dump();
  const auto second = fake.targets();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front(), "POST /admin-api/access_token");
  EXPECT_EQ(count_with(second, "POST /admin-api/access_token"), 1u);
}

}  // namespace
}  // namespace vrk::app
