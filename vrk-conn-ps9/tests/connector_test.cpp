// The Admin API connector over real HTTPS against the loopback fake shop: the URL rule, the
// typed GET's status rules, the meta read, the token request and the token cell.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "admin_api_fixture.hpp"

namespace vrk::conn_ps9 {
namespace {

using base::AppError;
using shop::HttpMethod;
using testing::FakeShop;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A steady clock the test moves by hand.
struct TestClock {
  // The counter sits behind a shared_ptr because the connector gets only the function from fn():
  // that closure holds its own pointer to the same number, so a later advance() is seen inside a
  // connector built earlier. It is atomic so that calls on other threads may read it, and it
  // starts at one second.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  void advance(std::chrono::seconds s) { *ns += std::chrono::nanoseconds(s).count(); }
  std::function<Instant()> fn() const {
    return [n = ns] { return Instant(std::chrono::nanoseconds(n->load())); };
  }
};

// A scripted answer of the token endpoint, used once.
nlohmann::json token_answer(int status, std::string body, std::string type = "application/json") {
  // With times set to 1, several of these given to shop.fault() one after another are served in
  // that order, and then the fake's own endpoint takes over.
  return {
      {"route", "token"}, {"status", status}, {"body", std::move(body)}, {"contentType", type}, {"times", 1}};
}

std::vector<nlohmann::json> token_requests(const FakeShop& shop) {
  std::vector<nlohmann::json> out;
  // The match is on the target alone, and the log's order is kept, so back() on the result is the
  // latest token request since the last clear_log().
  for (const auto& e : shop.log())
    if (e["target"] == "/admin-api/access_token") out.push_back(e);
  return out;
}

std::string scope_of(const nlohmann::json& entry) {
  const std::string body = entry["body"];
  // The form ends with its scope field, so everything after the seven characters of "&scope=" is
  // the value. It stays percent-encoded, with %20 between scopes, and a body without the field
  // gives an empty string.
  const auto at = body.find("&scope=");
  return at == std::string::npos ? "" : body.substr(at + 7);
}

// Every error text of a run, and every token the fake handed out in it: none may hold the
// secret or a token.
struct SecretWatch {
  std::vector<std::string> texts;
  void add(const AppError& e) { texts.push_back(display(e)); }
  void check(const FakeShop& shop, const std::vector<std::string>& more_tokens = {}) {
    // Tokens are gathered from the bearer headers in the log at the time of the call, so entries
    // removed by clear_log() do not contribute. A test whose tokens never travel in a bearer
    // header must pass them in more_tokens.
    std::vector<std::string> tokens = more_tokens;
    for (const auto& e : shop.log()) {
      const std::string bearer = FakeShop::header(e, "Authorization");
      if (bearer.starts_with("Bearer ")) tokens.push_back(bearer.substr(7));
    }
    for (const auto& t : texts) {
      EXPECT_EQ(t.find(secret), std::string::npos) << t;
      for (const auto& token : tokens) {
        // Searching for an empty string succeeds at position 0, so an empty token would make each
        // text look like a leak.
        if (!token.empty()) {
          EXPECT_EQ(t.find(token), std::string::npos) << t;
        }
      }
    }
  }
};

using AdminApiRequests = AdminApi;
using AdminApiToken = AdminApi;

TEST_F(AdminApiRequests, UrlRuleBearerAndFormFields) {
  auto shop = https_shop();
  // The base address ends in two slashes and the path below starts with one, yet the target must
  // come out as /admin-api/vrk/meta. Other tests pass "vrk/meta" without the leading slash and
  // expect the same target.
  auto c = connect(shop, {}, true, shop.url + "//");
  const auto meta = c->get_json<records::ShopMeta>("/vrk/meta", records::parse_shop_meta_body);
  ASSERT_TRUE(meta) << display(meta.error());
  EXPECT_EQ(meta->api_version, 1u);
  EXPECT_EQ(shop.targets(),
            (std::vector<std::string>{"POST /admin-api/access_token", "GET /admin-api/vrk/meta"}));

  // The log is copied before cached_token() is called below, so the two entries examined are the
  // token request and the read, in that order.
  const auto log = shop.log();
  const auto& token_request = log[0];
  EXPECT_EQ(FakeShop::header(token_request, "Authorization"), "");
  EXPECT_EQ(FakeShop::header(token_request, "Content-Type"), "application/x-www-form-urlencoded");
  // The secret "s3&c+r=t x%" must arrive as s3%26c%2Br%3Dt%20x%25. Sent raw, its "&" would end the
  // field early and its "+" would be decoded as a space. The scopes are joined by encoded spaces
  // in their requested order.
  EXPECT_EQ(token_request["body"],
            "grant_type=client_credentials&client_id=" + shop::percent_encode(shop.client_id) +
                "&client_secret=s3%26c%2Br%3Dt%20x%25&scope=product_read%20product_write%20category_read%20"
                "category_write%20customer_read%20customer_write%20vrk_read%20vrk_write");
  const auto& read = log[1];
  const auto token = c->cached_token();
  ASSERT_TRUE(token);
  // The token held in the cell is the one the read really carried, which ties cached_token() to
  // what goes over the wire.
  EXPECT_EQ(FakeShop::header(read, "Authorization"), "Bearer " + *token);
  std::set<std::string> names;
  for (const auto& h : read["headers"]) names.insert(h[0].get<std::string>());
  // Only the client's own defaults beside the bearer header.
  for (const auto& n : names) EXPECT_TRUE(n == "Host" || n == "Authorization" || n == "Accept") << n;
}

TEST_F(AdminApiRequests, StatusRules) {
  auto shop = https_shop();
  auto c = connect(shop);
  SecretWatch watch;
  const auto meta_read = [&] { return c->get_meta(); };
  // The path is captured by copy because the returned closure outlives typed_read's parameter; the
  // connector is captured by reference and lives until the test ends.
  const auto typed_read = [&](std::string path) {
    return [&, path] { return c->get_json<records::ShopMeta>(path, records::parse_shop_meta_body); };
  };
  struct Row {
    std::string name;
    nlohmann::json fault;
    std::function<base::Result<records::ShopMeta>()> read;
    AppError want;
  };
  const std::string html = "<!DOCTYPE html><html><body>Connexion</body></html>";
  // The typed read and get_meta() share the status rules but differ in wording: a 403 adds "pour
  // lire /vrk/meta" only for the meta, and an unreadable body is named by the path as the caller
  // gave it, query included. A 204 is an error even though it is a 2xx, since there is no record
  // to parse.
  const std::vector<Row> rows = {
      {"500 with a query",
       {{"route", "vrk_products"}, {"status", 500}},
       typed_read("vrk/products?afterId=0&limit=5"),
       AppError::server("HTTP 500 sur /admin-api/vrk/products?afterId=0&limit=5")},
      {"204",
       {{"route", "vrk_meta"}, {"status", 204}, {"body", ""}},
       typed_read("vrk/meta"),
       AppError::server("HTTP 204 sur /admin-api/vrk/meta")},
      {"302 not followed",
       {{"route", "vrk_meta"}, {"status", 302}, {"body", ""}},
       typed_read("vrk/meta"),
       AppError::server("HTTP 302 sur /admin-api/vrk/meta")},
      {"200 with HTML",
       {{"route", "vrk_meta"}, {"status", 200}, {"body", html}, {"contentType", "text/html"}},
       typed_read("vrk/meta?x=1"),
       AppError::server("vrk/meta?x=1 illisible : error decoding response body")},
      {"403",
       {{"route", "vrk_meta"}, {"status", 403}},
       typed_read("vrk/meta"),
       AppError::auth("scope vrk_read manquant")},
      {"404",
       {{"route", "vrk_meta"}, {"status", 404}},
       typed_read("vrk/meta"),
       AppError::module_outdated("vrkbridge", "aucun")},
      {"meta 500",
       {{"route", "vrk_meta"}, {"status", 500}},
       meta_read,
       AppError::server("HTTP 500 sur /admin-api/vrk/meta")},
      {"meta 403",
       {{"route", "vrk_meta"}, {"status", 403}},
       meta_read,
       AppError::auth("scope vrk_read manquant pour lire /vrk/meta")},
      {"meta 404",
       {{"route", "vrk_meta"}, {"status", 404}},
       meta_read,
       AppError::module_outdated("vrkbridge", "aucun")},
      {"meta HTML",
       {{"route", "vrk_meta"}, {"status", 200}, {"body", html}, {"contentType", "text/html"}},
       meta_read,
       AppError::server("/vrk/meta illisible : error decoding response body")},
  };
  ASSERT_TRUE(c->get_meta());  // the token is cached from here on
  for (const auto& row : rows) {
    // Clearing here removes the token request made before the loop and the previous row's read, so
    // the count of one below covers this row alone.
    shop.clear_log();
    auto fault = row.fault;
    // The row is const, so a copy receives the limit. One use is enough because a row makes one
    // read, and the fault is spent before the next row begins.
    fault["times"] = 1;
    shop.fault(fault);
    const auto got = row.read();
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error(), row.want) << row.name << ": " << display(got.error());
    watch.add(got.error());
    // One request: no token asked again, no redirect followed, nothing repeated.
    EXPECT_EQ(shop.log().size(), 1u) << row.name;
  }
  // A body cut short: the client's own description.
  shop.fault({{"route", "vrk_meta"}, {"cut", true}, {"times", 1}});
  // The rest of the message depends on the HTTP client, so only the kind and the prefix are fixed.
  // The absence of "error decoding" tells a transfer that broke off from a body that arrived whole
  // but could not be parsed, as in the HTML rows.
  const auto cut = c->get_json<records::ShopMeta>("vrk/meta", records::parse_shop_meta_body);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), AppError::Kind::Server);
  EXPECT_TRUE(cut.error().text().starts_with("vrk/meta illisible : ")) << cut.error().text();
  EXPECT_EQ(cut.error().text().find("error decoding"), std::string::npos) << cut.error().text();
  watch.check(shop);
}

// A token the shop stopped accepting is let go: the failing read is not sent again, and
// the next one asks for a new token first.
TEST_F(AdminApiRequests, AFourHundredOneDropsTheTokenAndIsNotRepeated) {
  auto shop = https_shop();
  auto c = connect(shop);
  SecretWatch watch;
  const std::string again = " : jeton refusé par la boutique, réessayez";
  struct Row {
    std::string name;
    std::function<base::Status()> call;
    std::string target;
    AppError want;
  };
  // The calls return Results of different record types. Reducing them to a Status keeps the error,
  // discards the value and lets one function type serve the whole table.
  auto status_of = [](auto result) -> base::Status {
    if (!result) return base::fail(result.error());
    return {};
  };
  // The error repeats the full target with its query, including the before=0 that get_products
  // adds although the call passes only two arguments.
  const std::vector<Row> rows = {
      {"meta", [&] { return status_of(c->get_meta()); }, "GET /admin-api/vrk/meta",
       AppError::server("HTTP 401 sur /admin-api/vrk/meta" + again)},
      {"a read with a query", [&] { return status_of(c->get_products(0, 5)); },
       "GET /admin-api/vrk/products?afterId=0&before=0&limit=5",
       AppError::server("HTTP 401 sur /admin-api/vrk/products?afterId=0&before=0&limit=5" + again)},
      {"a generic read", [&] { return status_of(c->get_customer(1)); }, "GET /admin-api/vrk/customer?id=1",
       AppError::server("HTTP 401 sur /admin-api/vrk/customer?id=1" + again)},
  };
  for (const auto& row : rows) {
    // This puts a currently accepted token in the cell. Revoking it afterwards leaves the
    // connector holding a token that the shop refuses, which is the state each row needs.
    ASSERT_TRUE(c->get_meta()) << row.name;
    shop.revoke();
    shop.clear_log();
    const auto refused = row.call();
    ASSERT_FALSE(refused) << row.name;
    EXPECT_EQ(refused.error(), row.want) << row.name << ": " << display(refused.error());
    watch.add(refused.error());
    // The failing read stands alone in the log: the 401 neither triggers a token request nor a
    // second attempt within the same call.
    EXPECT_EQ(shop.targets(), std::vector<std::string>{row.target}) << row.name;
    shop.clear_log();
    EXPECT_TRUE(row.call()) << row.name;
    // The same call now succeeds, and the POST before it proves that the refused token had left
    // the cell.
    EXPECT_EQ(shop.targets(), (std::vector<std::string>{"POST /admin-api/access_token", row.target}))
        << row.name;
  }
  // A refusal of a token already replaced leaves the newer one in the cell.
  auto old = c->cached_token();
  // Say the cell holds token A. After the revocation, the first read fails and drops A, and the
  // second fetches B. Dropping A again must then do nothing, which the last read shows by sending
  // no POST. This matters when two reads sent with A are refused one after the other: the later
  // refusal must not throw away B.
  ASSERT_TRUE(old);
  shop.revoke();
  ASSERT_FALSE(c->get_meta());
  ASSERT_TRUE(c->get_meta());
  c->drop_token(*old);
  shop.clear_log();
  EXPECT_TRUE(c->get_meta());
  EXPECT_EQ(shop.targets(), std::vector<std::string>{"GET /admin-api/vrk/meta"});
  watch.check(shop);
}

TEST_F(AdminApiRequests, ARefusedTokenSendsNoRead) {
  auto shop = https_shop();
  // The connector is given a secret that the fake does not know, so the refusal comes from the
  // fake's own endpoint and not from a scripted answer.
  auto c = connect(shop, {}, true, {}, "faux");
  const auto got = c->get_json<records::ShopMeta>("vrk/meta", records::parse_shop_meta_body);
  ASSERT_FALSE(got);
  // The read returns the token request's error as it is, with no mention of the path that was
  // being read.
  EXPECT_EQ(got.error(),
            AppError::auth("Client ID ou secret refusés (invalid_client) : recopiez-les depuis "
                           "Paramètres avancés › Admin API, et vérifiez que le client est activé"));
  EXPECT_EQ(shop.targets(), std::vector<std::string>{"POST /admin-api/access_token"});
}

TEST_F(AdminApiRequests, CertificatesAreCheckedUnlessDevelopment) {
  auto shop = https_shop();
  // Passing false for insecure_tls turns certificate checking on, and the fake's certificate does
  // not pass it.
  auto strict = connect(shop, {}, false);
  const auto refused = strict->get_meta();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Network);
  EXPECT_FALSE(refused.error().text().empty());
  EXPECT_TRUE(shop.log().empty());  // the TLS handshake failed before any request
  // The same shop answers once checking is off, so the refusal above came from the certificate and
  // not from an unreachable server. This has to follow the empty-log check, because it adds
  // requests.
  EXPECT_TRUE(connect(shop)->get_meta());
}

TEST_F(AdminApiRequests, AnswerAfterTheTimeOutIsDelayExceeded) {
  auto shop = https_shop();
  // The real 20-second limit against an answer that takes 25.
  auto c = connect(shop);
  // Fetching the token beforehand makes sure that the delayed answer below is the read itself. The
  // limit runs on real time, not on the injectable clock, so this test takes at least 20 seconds.
  ASSERT_TRUE(c->get_meta());
  shop.fault({{"route", "vrk_meta"}, {"delay", 25}, {"times", 1}});
  const auto late = c->get_meta();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), AppError::network("délai dépassé"));
}

TEST_F(AdminApiRequests, InjectedTimeOutOnReadsAndTokens) {
  auto shop = https_shop();
  AdminApiOptions quick;
  quick.timeout = 1500ms;
  auto c = connect(shop, quick);
  // The cell is still empty, so get_meta() first asks for a token and it is that request which
  // runs past 1.5 seconds. The caller sees the same error as for a slow read.
  shop.fault({{"route", "token"}, {"delay", 4}, {"times", 1}});
  const auto token = c->get_meta();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), AppError::network("délai dépassé"));
  // The timed-out token request left nothing behind that blocks later calls. This read also fills
  // the cell, so the next delay falls on a read and not on a token.
  ASSERT_TRUE(c->get_meta());
  shop.fault({{"route", "vrk_meta"}, {"delay", 4}, {"times", 1}});
  const auto read = c->get_json<records::ShopMeta>("vrk/meta", records::parse_shop_meta_body);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), AppError::network("délai dépassé"));
}

TEST_F(AdminApiToken, PlainHttpShopNeverReceivesTheSecret) {
  FakeShop shop({"--require-https", "--client-secret", secret});
  ASSERT_TRUE(shop.url.starts_with("http://"));
  auto c = connect(shop, {}, false);
  const auto got = c->get_meta();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::auth("l'Admin API exige HTTPS"));
  EXPECT_EQ(c->request_token().error(), AppError::auth("l'Admin API exige HTTPS"));
  EXPECT_TRUE(shop.log().empty());
}

// Each row scripts the token endpoint's answers in turn; the fake's own endpoint answers
// after them.
TEST_F(AdminApiToken, ScriptedAnswers) {
  auto shop = https_shop();
  const std::string token_url = shop.url + "/admin-api/access_token";
  // The connector learns which scope was refused from the text between backquotes in the hint. The
  // rows whose hint has no backquotes show that it cannot drop a scope without them.
  const auto scope_refusal = [](std::string_view scope) {
    return token_answer(400,
                        R"({"error":"invalid_scope","error_description":"The requested scope is invalid",)"
                        R"("hint":"Check the `)" +
                            std::string(scope) + R"(` scope"})");
  };
  std::vector<nlohmann::json> every_scope;
  // There is one refusal per requested scope, in the order they are asked for, so the list shrinks
  // from eight to none.
  for (const auto s : requested_scopes) every_scope.push_back(scope_refusal(s));
  const std::string page =
      "\n   <!DOCTYPE html><html><head><title>404</title></head><body><h1>Page introuvable</h1>"
      "<p>La page demandée n'existe pas.</p></body></html>";
  // The code is the status with its reason phrase, such as "302 Found", or the bare number when
  // there is no phrase, as with 599. The excerpt is the body without surrounding blanks: "  oops
  // " is quoted as "oops".
  const auto non_oauth = [&](std::string code, std::string excerpt) {
    return AppError::server(
        "HTTP " + code + " sur " + token_url + " : réponse non OAuth (" + excerpt +
        "). Vérifiez que l'URL est la racine de la boutique (https://domaine, sans /admin… ni /fr).");
  };
  const auto no_admin_api = [](long status) {
    return AppError::shop_setting(
        "pas d'Admin API à cette adresse (HTTP " + std::to_string(status) +
        " sur /admin-api/access_token) : en PrestaShop 8 ou plus ancien, choisissez la connexion Webservice ; en "
        "PrestaShop 9, activez l'Admin API (Paramètres avancés › Admin API) et, en multiboutique, son option "
        "multiboutique");
  };
  // Scopes the client was not given, in PrestaShop 9's words.
  const auto not_given = [](std::string_view scope) {
    // This refusal is a 401 access_denied, where an undeclared scope gives a 400 invalid_scope.
    // Both make the connector drop the scope and ask again, but they end up in different lists.
    return token_answer(
        401, R"({"error":"access_denied","error_description":"The resource owner or authorization )"
             R"(server denied the request.","hint":"Usage of scope `)" +
                 std::string(scope) + R"(` is not allowed for this client"})");
  };
  const auto home = [](long status, std::string location) {
    auto a = token_answer(status, "", "text/html; charset=utf-8");
    // Headers are an array of name and value pairs, so a single Location still needs two levels of
    // array.
    a["headers"] = nlohmann::json::array({nlohmann::json::array({"Location", std::move(location)})});
    return a;
  };
  const AppError sent_home = AppError::shop_setting(
      "la boutique redirige l'Admin API vers sa page d'accueil : module vrkbridge à mettre à jour ou à "
      "retirer");
  // This advice follows only the scopes that the shop knows but did not give to the client. Scopes
  // the shop does not offer are listed without it, since there is nothing to tick for them.
  const std::string tick = " — à cocher dans Paramètres avancés › Admin API › fakeshop-client";
  struct Negotiated {
    // Here, refused holds scopes the shop declares but denies to this client, and unknown holds
    // those it does not declare at all.
    std::vector<std::string> refused, unknown;
  };
  struct Row {
    std::string name;
    std::vector<nlohmann::json> answers;
    std::variant<Negotiated, AppError> want;  // the scopes dropped, or the error
    std::size_t requests;
  };
  // Each refusal costs one request, and so does the final grant: four undeclared scopes plus one
  // not given make six. When all eight are refused the count stays at eight, because no request is
  // sent with an empty list. A refusal naming a scope already dropped or never asked for ends the
  // exchange with an error, so a shop that repeats itself cannot keep the loop going.
  const std::vector<Row> rows = {
      {"vrk_write undeclared, then granted", {scope_refusal("vrk_write")}, Negotiated{{}, {"vrk_write"}}, 2},
      {"every scope undeclared in turn", every_scope,
       AppError::auth("aucun scope accordé (non proposés par cette boutique : product_read, product_write, "
                      "category_read, category_write, customer_read, customer_write, vrk_read, vrk_write)"),
       8},
      {"PrestaShop 9.0.0's four, then a scope not given",
       {scope_refusal("category_read"), scope_refusal("category_write"), scope_refusal("customer_read"),
        scope_refusal("customer_write"), not_given("vrk_write")},
       Negotiated{{"vrk_write"}, {"category_read", "category_write", "customer_read", "customer_write"}},
       6},
      {"nothing given",
       {scope_refusal("category_read"), not_given("product_read"), not_given("product_write"),
        not_given("category_write"), not_given("customer_read"), not_given("customer_write"),
        not_given("vrk_read"), not_given("vrk_write")},
       AppError::auth(
           "aucun scope accordé (manquants : product_read, product_write, category_write, customer_read, "
           "customer_write, vrk_read, vrk_write" +
           tick + " ; non proposés par cette boutique : category_read)"),
       8},
      {"a scope not given twice",
       {not_given("vrk_write"), not_given("vrk_write")},
       AppError::auth("scope refusé : vrk_write"),
       2},
      // The redirect home of a module file in a folder the kernel loads; not a wrong address.
      {"302 to ../", {home(302, "../")}, sent_home, 1},
      {"302 to the root", {home(302, "/")}, sent_home, 1},
      {"301 to the shop's address", {home(301, shop.url + "/")}, sent_home, 1},
      {"302 to the front page over plain HTTP", {home(302, "http" + shop.url.substr(5))}, sent_home, 1},
      {"302 to the back office's login",
       {home(302, "/admin-kvr/index.php?controller=AdminLogin")},
       non_oauth("302 Found", ""),
       1},
      {"302 to another shop's root", {home(302, "https://ailleurs.example/")}, non_oauth("302 Found", ""), 1},
      {"302 without Location", {token_answer(302, "", "text/html")}, non_oauth("302 Found", ""), 1},
      {"invalid_scope without backquotes",
       {token_answer(400, R"({"error":"invalid_scope","hint":"Check the scope"})")},
       AppError::auth("scope refusé : "),
       1},
      {"the same scope refused twice",
       {scope_refusal("vrk_write"), scope_refusal("vrk_write")},
       AppError::auth("scope refusé : vrk_write"),
       2},
      {"a scope never asked for",
       {scope_refusal("admin_all")},
       AppError::auth("scope refusé : admin_all"),
       1},
      {"access_denied naming a scope",
       {token_answer(
           401,
           R"({"error":"access_denied","error_description":"Denied","hint":"The `customer_write` scope is not allowed"})")},
       Negotiated{{"customer_write"}, {}},
       2},
      {"access_denied, scope without backquotes",
       {token_answer(
           401,
           R"({"error":"access_denied","error_description":"Denied","hint":"The scope is not allowed"})")},
       AppError::auth("access_denied : Denied (The scope is not allowed)"),
       1},
      {"access_denied without scope",
       {token_answer(401, R"({"error":"access_denied","error_description":"Denied","hint":"Ask `admin`"})")},
       AppError::auth("access_denied : Denied (Ask `admin`)"),
       1},
      {"another error, empty hint",
       {token_answer(500, R"({"error":"server_error","error_description":"Oops","hint":""})")},
       AppError::auth("server_error : Oops"),
       1},
      {"another error, nothing but its code",
       {token_answer(503, R"({"error":"temporarily_unavailable"})")},
       AppError::auth("temporarily_unavailable : "),
       1},
      {"invalid_client",
       {token_answer(401,
                     R"({"error":"invalid_client","error_description":"Client authentication failed"})")},
       AppError::auth(
           "Client ID ou secret refusés (invalid_client) : recopiez-les depuis Paramètres avancés › "
           "Admin API, et vérifiez que le client est activé"),
       1},
      {"Invalid_client is another error",
       {token_answer(401, R"({"error":"Invalid_client"})")},
       AppError::auth("Invalid_client : "),
       1},
      // No administration API at the address: PrestaShop 8, or 9 with the API off. No HTML in the text.
      {"404 HTML page", {token_answer(404, page, "text/html")}, no_admin_api(404), 1},
      {"404 without a body", {token_answer(404, "", "text/plain")}, no_admin_api(404), 1},
      {"a status without reason phrase",
       {token_answer(599, "  oops  ", "text/plain")},
       non_oauth("599", "oops"),
       1},
      {"hint null is no OAuth answer",
       {token_answer(400, R"({"error":"invalid_scope","hint":null})")},
       non_oauth("400 Bad Request", R"({"error":"invalid_scope","hint":null})"),
       1},
      {"Use HTTPS protocol",
       {token_answer(400, R"({"error":"invalid_request","message":"Use HTTPS protocol"})")},
       AppError::auth("l'Admin API exige HTTPS"),
       1},
      {"201 is a token", {token_answer(201, R"({"access_token":"abc","expires_in":3600})")}, Negotiated{}, 1},
      {"2xx without lifetime",
       {token_answer(200, R"({"access_token":"abc"})")},
       AppError::server("missing field `expires_in` at line 1 column 22"),
       1},
      {"2xx lifetime as a float",
       {token_answer(200, R"({"access_token":"abc","expires_in":3600.0})")},
       AppError::server("invalid type: floating point `3600.0`, expected u64 at line 1 column 41"),
       1},
      {"the secret echoed in the description",
       {token_answer(400,
                     R"({"error":"invalid_request","error_description":"bad secret )" + secret + R"(!"})")},
       AppError::auth("invalid_request : bad secret [jeton]!"),
       1},
      {"the secret in a page",
       {token_answer(500, "<p>secret " + secret + secret + " refusé</p>", "text/html")},
       no_admin_api(500),
       1},
  };
  SecretWatch watch;
  // Calling request_token() directly sends no bearer header, so the watch could not find these
  // tokens in the log and they are collected here for it.
  std::vector<std::string> granted;
  for (const auto& row : rows) {
    shop.clear_log();
    // The answers are queued before the connector is used. A row must consume all of its answers,
    // or the leftovers would be served to the next row; the request count below guards against
    // that.
    for (const auto& a : row.answers) shop.fault(a);
    // A new connector for each row keeps the scopes dropped in one row from being left out in the
    // next.
    auto c = connect(shop);
    const auto got = c->request_token();
    if (const auto* dropped = std::get_if<Negotiated>(&row.want)) {
      ASSERT_TRUE(got) << row.name << ": " << display(got.error());
      EXPECT_EQ(got->refused_scopes, dropped->refused) << row.name;
      EXPECT_EQ(got->unknown_scopes, dropped->unknown) << row.name;
      EXPECT_FALSE(got->access_token.empty()) << row.name;
      granted.push_back(got->access_token);
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error(), std::get<AppError>(row.want)) << row.name << ": " << display(got.error());
      watch.add(got.error());
    }
    const auto requests = token_requests(shop);
    EXPECT_EQ(requests.size(), row.requests) << row.name;
    // This extra check is selected by the row's name, so renaming the row without changing this
    // string would silently skip it.
    if (row.name == "vrk_write undeclared, then granted") {
      EXPECT_EQ(scope_of(requests.back()),
                "product_read%20product_write%20category_read%20category_write%20"
                "customer_read%20customer_write%20vrk_read");
    }
  }
  watch.check(shop, granted);
}

TEST_F(AdminApiToken, LeftOutScopesAreNotAsked) {
  auto shop = https_shop();
  auto c = connect(shop);
  // The names are deliberately out of order and one of them does not exist. The scopes sent keep
  // the requested order, and the unknown name changes nothing: eight minus two leaves six.
  const std::vector<std::string> left_out = {"customer_write", "category_read", "nothing_such"};
  const auto got = c->request_token(left_out);
  ASSERT_TRUE(got) << display(got.error());
  const auto requests = token_requests(shop);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(scope_of(requests[0]),
            "product_read%20product_write%20category_write%20customer_read%20vrk_read%20vrk_write");
}

// The scopes a shop does not declare are kept beside its versions: later tokens cost one
// request while both versions stay, and everything is asked again once either changes.
TEST_F(AdminApiToken, UnknownScopesAreKeptWithTheShopsVersions) {
  auto shop = https_shop({"--undeclared-scopes", "ps9", "--ps-version", "9.0.0"});
  const std::vector<std::string> ps9 = {"category_read", "category_write", "customer_read", "customer_write"};
  const std::string all =
      "product_read%20product_write%20category_read%20category_write%20customer_read%20"
      "customer_write%20vrk_read%20vrk_write";
  const std::string known = "product_read%20product_write%20vrk_read%20vrk_write";
  using Kept = std::optional<UnknownScopes>;
  struct Row {
    std::string name;
    nlohmann::json shop_config;            // set before the row
    Kept given;                            // what an earlier run kept
    std::vector<std::string> scopes_sent;  // the scope field of each token request of one meta read
    std::vector<Kept> kept;                // what the connector hands over to keep, in order
    std::vector<std::string> left_after;   // what its next token request leaves out
  };
  // The module version is read from the fake so that the remembered record matches it. A fixed
  // string that differed would turn the "later run" row into an upgrade.
  const std::string module = shop.control(shop::HttpMethod::Get, "config")["moduleVersion"];
  const UnknownScopes at_900{"9.0.0", module, ps9};
  // The rows depend on their order, because a configuration stays in force until a later row
  // changes it: the fourth puts PrestaShop back to 9.0.0 and the last restores the module's
  // version. Versions are known only from the meta, which needs a token first, so after an upgrade
  // the first token still leaves out the old list. Only then is an empty value handed over, and
  // the next token request asks for everything. With unchanged versions, newly declared scopes go
  // unnoticed.
  const std::vector<Row> rows = {
      {"a first run: one request per unknown scope",
       {},
       std::nullopt,
       {all,
        "product_read%20product_write%20category_write%20customer_read%20customer_write%20vrk_read%20vrk_"
        "write",
        "product_read%20product_write%20customer_read%20customer_write%20vrk_read%20vrk_write",
        "product_read%20product_write%20customer_write%20vrk_read%20vrk_write", known},
       {at_900},
       ps9},
      {"a later run: one request", {}, at_900, {known}, {}, ps9},
      {"PrestaShop upgraded: forgotten", {{"psVersion", "9.0.1"}}, at_900, {known}, {Kept{}}, {}},
      {"the module upgraded: forgotten",
       {{"psVersion", "9.0.0"}, {"moduleVersion", "9.9.9"}},
       at_900,
       {known},
       {Kept{}},
       {}},
      {"a shop that declares them now, versions the same",
       {{"moduleVersion", module}, {"undeclaredScopes", nlohmann::json::array()}},
       at_900,
       {known},
       {},
       ps9},
  };
  for (const auto& row : rows) {
    // A row written with {} holds a null JSON value, which counts as empty and leaves the fake as
    // the previous row set it.
    if (!row.shop_config.empty()) shop.config(row.shop_config);
    shop.clear_log();
    auto c = connect(shop);
    std::vector<Kept> kept;
    // This comes before the first read because the remembered scopes already shape the first token
    // request. The callback records each handover in order, with an empty optional meaning that
    // the record is to be forgotten.
    c->remember_unknown_scopes(row.given, [&](const Kept& k) { kept.push_back(k); });
    const auto meta = c->get_meta();
    ASSERT_TRUE(meta) << row.name << ": " << display(meta.error());
    std::vector<std::string> sent;
    for (const auto& r : token_requests(shop)) sent.push_back(scope_of(r));
    EXPECT_EQ(sent, row.scopes_sent) << row.name;
    EXPECT_EQ(kept, row.kept) << row.name;
    EXPECT_EQ(c->scopes_left_out(), row.left_after) << row.name;
  }
}

// Within one run, a renewed token leaves out what the first one found, before the meta
// named the versions too; a connector told nothing to keep keeps it for its own life.
TEST_F(AdminApiToken, ARenewedTokenCostsOneRequest) {
  // A lifetime of 61 seconds leaves a token reusable for just one second, so each two-second step
  // of the clock forces a renewal.
  auto shop = https_shop({"--undeclared-scopes", "ps9", "--token-ttl", "61"});
  TestClock clock;
  AdminApiOptions options;
  options.now = clock.fn();
  auto c = connect(shop, options);
  ASSERT_TRUE(c->cached_token());
  // The four undeclared scopes are refused one by one and the fifth request is granted. No meta
  // has been read yet, so the list is learnt without knowing the shop's versions.
  EXPECT_EQ(token_requests(shop).size(), 5u);
  clock.advance(2s);
  shop.clear_log();
  ASSERT_TRUE(c->get_meta());
  clock.advance(2s);
  ASSERT_TRUE(c->get_meta());
  const auto requests = token_requests(shop);
  // Two reads, each after an expiry, cost one token request apiece instead of five.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests)
    EXPECT_EQ(scope_of(r), "product_read%20product_write%20vrk_read%20vrk_write");
  EXPECT_EQ(c->scopes_left_out(),
            (std::vector<std::string>{"category_read", "category_write", "customer_read", "customer_write"}));
}

TEST_F(AdminApiToken, LifetimesOnTheInjectedClock) {
  struct Row {
    int ttl;
    std::chrono::seconds later;
    std::size_t requests;  // token requests for two reads, `later` apart
  };
  // A token is reused only while more than 60 seconds of its life remain. For 3600 that means up
  // to 3539 seconds later, and at 3540 a new one is requested. With 60 or 30 seconds it is never
  // reused, yet the read that obtained it still succeeds.
  const Row rows[] = {{3600, 3539s, 1}, {3600, 3540s, 2}, {61, 0s, 1}, {61, 1s, 2}, {60, 0s, 2}, {30, 0s, 2}};
  for (const auto& row : rows) {
    // The lifetime is a start-up argument of the fake, so each row needs its own shop.
    auto shop = https_shop({"--token-ttl", std::to_string(row.ttl)});
    TestClock clock;
    AdminApiOptions options;
    options.now = clock.fn();
    auto c = connect(shop, options);
    ASSERT_TRUE(c->get_meta());
    clock.advance(row.later);
    ASSERT_TRUE(c->get_meta());
    EXPECT_EQ(token_requests(shop).size(), row.requests)
        << row.ttl << " s, " << row.later.count() << " s later";
  }
}

TEST_F(AdminApiToken, ALifetimeBeyondTheClockKeepsTheToken) {
  auto shop = https_shop();
  TestClock clock;
  AdminApiOptions options;
  options.now = clock.fn();
  auto c = connect(shop, options);
  // The lifetime is the largest unsigned 64-bit number, in seconds, far beyond what a clock
  // counting nanoseconds in 64 signed bits can represent. Adding it plainly to the current time
  // would overflow and could make the token look expired at once.
  shop.fault(token_answer(200, R"({"access_token":"forever","expires_in":18446744073709551615})"));
  ASSERT_EQ(c->cached_token(), "forever");
  // This is about 136 years, or 4.3e18 nanoseconds, which still fits the test clock's signed
  // 64-bit counter with its limit near 9.2e18.
  clock.advance(std::chrono::seconds(std::int64_t{1} << 32));
  EXPECT_EQ(c->cached_token(), "forever");
  EXPECT_EQ(token_requests(shop).size(), 1u);
}

TEST_F(AdminApiToken, ConcurrentCallsShareOneTokenRequest) {
  auto shop = https_shop();
  // The token answer takes a while, so the ten calls meet at the cell.
  shop.fault({{"route", "token"}, {"delay", 0.5}, {"times", 1}});
  auto c = connect(shop);
  std::vector<std::future<base::Result<records::ShopMeta>>> calls;
  // The async policy starts a thread for each call; a deferred call would run only at get(), one
  // after another, and prove nothing about sharing. Capturing the connector by reference works
  // because it is declared before the futures and outlives them.
  for (int i = 0; i < 10; ++i) calls.push_back(std::async(std::launch::async, [&] { return c->get_meta(); }));
  for (auto& f : calls) EXPECT_TRUE(f.get());
  // One call makes the request while the other nine wait for it and use its token; a cell that let
  // two callers in at once would log more.
  EXPECT_EQ(token_requests(shop).size(), 1u);
}

TEST_F(AdminApiToken, AFailingEndpointIsAskedByEachCallInTurn) {
  auto shop = https_shop();
  // The fault lasts for ten uses, one per call. The short delay keeps a request open long enough
  // for an overlap to show in the fake's log.
  shop.fault({{"route", "token"}, {"delay", 0.1}, {"status", 503}, {"body", "indisponible"}, {"times", 10}});
  auto c = connect(shop);
  SecretWatch watch;
  std::vector<std::future<base::Result<records::ShopMeta>>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(std::async(std::launch::async, [&] { return c->get_meta(); }));
  for (auto& f : calls) {
    const auto got = f.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), AppError::Kind::Server);
    watch.add(got.error());
  }
  const auto requests = token_requests(shop);
  // A success is shared but a failure is not: each waiting call finds the cell still empty and
  // asks for itself, so ten calls make ten requests.
  EXPECT_EQ(requests.size(), 10u);
  // The fake notes how many other token requests were open when this one came in. Zero throughout
  // shows that the calls queue even while the endpoint keeps failing.
  for (const auto& r : requests) EXPECT_EQ(r["tokenRequestsInFlight"], 0) << "two token requests at once";
  EXPECT_EQ(shop.targets().size(), 10u);  // and no read
  watch.check(shop);
}

}  // namespace
}  // namespace vrk::conn_ps9
