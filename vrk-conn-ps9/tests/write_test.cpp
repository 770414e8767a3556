// The Admin API connector's bulk write and connection test over real HTTPS against the
// loopback fake shop.
#include <gtest/gtest.h>

#include <map>

#include "admin_api_fixture.hpp"

namespace vrk::conn_ps9 {
namespace {

using base::AppError;
using base::Json;
using shop::StepStatus;
using testing::FakeShop;
using AdminApiWrite = AdminApi;
using AdminApiCheck = AdminApi;

// Flattens a result into one text so that a table can hold successes and failures in the same
// column: the answer written back as JSON, or the error kind, a colon and the display text.
std::string outcome(const base::Result<records::BulkResponse>& r) {
  if (!r) return std::string(base::kind_name(r.error().kind())) + ": " + display(r.error());
  return base::write_json(*r);
}

// Builds the smallest useful write, one product row that sets only the price. Expect and force
// stay at their defaults, and a station left out stays empty, so callers add just what their case
// needs.
records::BulkRequest price_change(std::uint64_t id, std::optional<std::string> station = std::nullopt) {
  records::BulkRow row;
  row.id = id;
  row.set["price"] = "12.500000";
  return {"product", {row}, std::move(station)};
}

TEST_F(AdminApiWrite, TheRequestAsSent) {
  auto shop = https_shop();
  auto c = connect(shop);
  // The id comes from the fake's own first product, so the write names a row that exists there.
  // This read also obtains the token that both writes then reuse.
  const auto id = c->get_products(0, 1)->items.at(0).id;
  // Drops the token and product requests from the log, which leaves the two writes as its whole
  // expected content.
  shop.clear_log();
  auto plain = c->post_bulk(price_change(id));
  ASSERT_TRUE(plain) << display(plain.error());
  ASSERT_EQ(plain->results.size(), 1u);
  EXPECT_EQ(plain->results[0].status, records::RowStatus::ok);
  records::BulkRequest full = price_change(id, "poste 1");
  // Expect carries the price that the first write has just set, so the condition agrees with what
  // was last written.
  full.rows[0].expect["price"] = "12.500000";
  full.rows[0].force = true;
  ASSERT_TRUE(c->post_bulk(full));
  const auto log = shop.log();
  // The size is asserted before log[0] and log[1] are used below; a third entry would mean a
  // repeated write or a needless token request.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& e : log) {
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["target"], "/admin-api/vrk/bulk");
    EXPECT_EQ(FakeShop::header(e, "Authorization"), "Bearer " + c->cached_token().value());
    EXPECT_EQ(FakeShop::header(e, "Content-Type"), "application/json");
    // Empty is what is wanted here: the body must go out without asking the server for a 100
    // Continue first.
    EXPECT_EQ(FakeShop::header(e, "Expect"), "");
  }
  // Without station, expect and force, none of their members.
  EXPECT_EQ(log[0]["body"], R"({"entity":"product","rows":[{"id":)" + std::to_string(id) + R"(,"set":{"price":"12.500000"}}]})");
  // The whole body is compared as text, so the member order counts too: expect and force belong to
  // the row, after set, while station closes the outer object.
  EXPECT_EQ(log[1]["body"], R"({"entity":"product","rows":[{"id":)" + std::to_string(id) +
                                R"(,"set":{"price":"12.500000"},"expect":{"price":"12.500000"},"force":true}],"station":"poste 1"})");
}

TEST_F(AdminApiWrite, AnswersAndRefusals) {
  auto shop = https_shop();
  auto c = connect(shop);
  // Gets a token before the table starts, so that the first row's log shows the write alone.
  ASSERT_TRUE(c->get_meta());
  const std::string html = "<!DOCTYPE html><html><body>Erreur</body></html>";
  struct Row {
    int status;
    std::string body;
    std::string want;
    // Set where the parser's own message follows the fixed words; only the beginning is then
    // compared.
    bool prefix = false;
  };
  // A 200 must carry a readable answer, and members absent from a result come back as null. For
  // 400 and 413 a textual detail makes a Validation error; a missing, numeric or object detail at
  // 400 falls back to a Server error naming the status and path. A 500 shows its detail when there
  // is one. For 401, 403, 404 and 405 the message is fixed by the status and the shop's detail is
  // left out. A 204 is an error although it is a 2xx, as a write has to return its results.
  const std::vector<Row> rows = {
      {200, R"({"results":[{"id":1,"status":"ok"},{"id":2,"status":"conflict","current":{"price":"3"}}],"rows":[]})",
       R"({"results":[{"id":1,"status":"ok","message":null,"current":null},{"id":2,"status":"conflict","message":null,"current":{"price":"3"}}],"rows":[]})"},
      {200, "", "Server: Erreur de la boutique : réponse de /vrk/bulk illisible : ", true},
      {200, "pas du JSON", "Server: Erreur de la boutique : réponse de /vrk/bulk illisible : ", true},
      {200, R"({"results":[],"rows":[]} x)", "Server: Erreur de la boutique : réponse de /vrk/bulk illisible : ", true},
      {400, R"({"detail":"ligne 3 : prix invalide"})", "Validation: Données invalides : ligne 3 : prix invalide"},
      {413, R"({"detail":"trop de lignes"})", "Validation: Données invalides : trop de lignes"},
      {400, R"({"message":"x"})", "Server: Erreur de la boutique : HTTP 400 sur /admin-api/vrk/bulk"},
      {400, R"({"detail":12})", "Server: Erreur de la boutique : HTTP 400 sur /admin-api/vrk/bulk"},
      {400, R"({"detail":{"a":"b"}})", "Server: Erreur de la boutique : HTTP 400 sur /admin-api/vrk/bulk"},
      {500, R"({"detail":"base indisponible"})", "Server: Erreur de la boutique : base indisponible"},
      {500, html, "Server: Erreur de la boutique : HTTP 500 sur /admin-api/vrk/bulk"},
      {403, R"({"detail":"autre chose"})", "Auth: Accès refusé : scope vrk_write manquant"},
      {404, R"({"detail":"autre chose"})", "ModuleOutdated: Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)"},
      {405, R"({"detail":"autre chose"})",
       "Auth: Accès refusé : HTTP 405 sur /admin-api/vrk/bulk : méthode refusée par la boutique"},
      {204, "", "Server: Erreur de la boutique : HTTP 204 sur /admin-api/vrk/bulk"},
      // The token goes: the next write asks for a new one, this one is not sent again.
      {401, R"({"detail":"jeton expiré"})",
       "Auth: Accès refusé : HTTP 401 sur /admin-api/vrk/bulk : jeton refusé par la boutique, réessayez"},
      {401, "",
       "Auth: Accès refusé : HTTP 401 sur /admin-api/vrk/bulk : jeton refusé par la boutique, réessayez"},
      {200, R"({"results":[],"rows":[]})", R"({"results":[],"rows":[]})"},
  };
  // Carries one fact from a row to the next: whether the previous answer was a 401, which makes
  // the connector ask for a token before its next write.
  bool after_refusal = false;
  for (const auto& row : rows) {
    shop.clear_log();
    // The fault is set for a single request, so a write sent twice would not meet it the second
    // time, and the list of targets below would show both.
    shop.fault({{"route", "vrk_bulk"}, {"status", row.status}, {"body", row.body}, {"times", 1}});
    const std::string got = outcome(c->post_bulk(price_change(1)));
    if (row.prefix)
      EXPECT_TRUE(got.starts_with(row.want)) << row.status << " " << row.body << " -> " << got;
    else
      EXPECT_EQ(got, row.want) << row.status << " " << row.body;
    // One request, never repeated; a new token only after a 401.
    std::vector<std::string> sent{"POST /admin-api/vrk/bulk"};
    // The token request goes in front because it has to precede the write that uses it.
    if (after_refusal) sent.insert(sent.begin(), "POST /admin-api/access_token");
    EXPECT_EQ(shop.targets(), sent) << row.status;
    // Updated after the comparison, since a 401 changes the requests of the following row and not
    // its own. The table has two 401 rows in a row and a 200 after them, so a renewed token is
    // seen both refused again and accepted.
    after_refusal = row.status == 401;
  }
  // A refused token: nothing reaches the bulk resource.
  auto refused = connect(shop, {}, true, {}, "mauvais secret");
  shop.clear_log();
  const auto none = refused->post_bulk(price_change(1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), AppError::Kind::Auth);
  // A single token request is expected: the refusal is neither retried nor followed by a write
  // without a token.
  EXPECT_EQ(shop.targets(), std::vector<std::string>{"POST /admin-api/access_token"});
}

// The expected form of one step of the connection test; durations are not part of it, as they vary
// from run to run.
struct Step {
  std::string id;
  StepStatus status;
  std::string label;
  std::optional<std::string> detail;  // the display form; a trailing "…" matches a beginning
};

// Compares the steps by position, so their order is checked along with their content. The case
// name and step id go into the messages because many cases share these lines.
void expect_steps(const shop::ConnectionTest& test, const std::vector<Step>& want, const std::string& name) {
  // A wrong count ends this function only, before the indexing below could run past the end; the
  // caller goes on with its next case.
  ASSERT_EQ(test.steps.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& got = test.steps[i];
    const auto& w = want[i];
    EXPECT_EQ(got.id, w.id) << name;
    EXPECT_EQ(got.status, w.status) << name << " " << w.id;
    EXPECT_EQ(got.label, w.label) << name << " " << w.id;
    if (w.detail && w.detail->ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is computed and not assumed to be
      // 1. "Boutique injoignable : …" is thus compared up to and including the space after the
      // colon.
      const std::string head = w.detail->substr(0, w.detail->size() - std::string("…").size());
      EXPECT_TRUE(got.detail && got.detail->starts_with(head)) << name << " " << w.id << ": " << got.detail.value_or("(none)");
    } else {
      // Compares the optionals themselves: a step expected without detail fails if it has one,
      // even an empty one.
      EXPECT_EQ(got.detail, w.detail) << name << " " << w.id;
    }
    // A skipped step did no work and the scopes step reports no time of its own, so both must show
    // exactly zero. The other durations are left unchecked.
    if (got.status == StepStatus::skipped || got.id == "scopes") {
      EXPECT_EQ(got.duration_ms, 0u) << name << " " << w.id;
    }
  }
}

// Builds the expected form of a step that was not run: its plain label and no detail. There is no
// entry for "https", the first step, and at() throws on an id outside the map.
Step skipped(std::string id) {
  const std::map<std::string, std::string> labels = {
      {"oauth", "OAuth2"}, {"api", "Admin API · lecture des produits"}, {"module", "Module vrkbridge"}, {"scopes", "Scopes"}};
  return {id, StepStatus::skipped, labels.at(id), std::nullopt};
}

TEST_F(AdminApiCheck, EveryCase) {
  const std::string unchecked = "certificat TLS non vérifié (boutique de développement)";
  // A warning and not a failure: with the certificate check turned off the test goes on, but says
  // so.
  const Step https_dev{"https", StepStatus::warning, "HTTPS", unchecked};
  const Step oauth_ok{"oauth", StepStatus::ok, "OAuth2 · jeton Bearer obtenu", "expire dans 3600 s"};
  const Step api_ok{"api", StepStatus::ok, "Admin API · lecture des produits", std::nullopt};
  // The ellipsis leaves the PrestaShop version open, while the module version has to match.
  const Step module_ok{"module", StepStatus::ok, "Module vrkbridge", "vrkbridge 1.4.0 · PrestaShop …"};
  const Step scopes_ok{"scopes", StepStatus::ok, "Scopes", std::nullopt};
  struct Case {
    std::string name;
    std::vector<std::string> fake;  // the fake's switches
    // A function and not a text, because the fake's address is known only once it is running,
    // after this table has been built.
    std::function<std::string(const FakeShop&)> url;  // the profile's URL
    std::string secret_given;
    // True accepts the fake's certificate unchecked; false has it verified, and the connection is
    // then refused at the first step.
    bool insecure;
    std::vector<Step> want;
    // Null leaves the platform as it starts; otherwise the value is handed to the running fake
    // before the connector is made.
    nlohmann::json platform = nullptr;  // switches of the fake's platform
  };
  const auto same = [](const FakeShop& f) { return f.url; };
  // The advice that follows a list of missing scopes. It names the client, so that the reader
  // knows which one to open.
  const std::string tick = " — à cocher dans Paramètres avancés › Admin API › fakeshop-client";
  // What a failure stops depends on the step. A failed https step skips the four others and a
  // failed oauth step the three after it, but a failed api step still lets module and scopes run,
  // and a failed module step still lets scopes run. Scopes refused to the client give a warning
  // with the advice; scopes the shop does not declare give only a note and stay ok; with both, the
  // two texts are joined by " ; ". Names come in the connector's order and not the switch's:
  // "vrk_write,product_write" is reported as "product_write, vrk_write".
  const std::vector<Case> cases = {
      {"everything granted", {}, same, secret, true, {https_dev, oauth_ok, api_ok, module_ok, scopes_ok}},
      {"http URL",
       {},
       [](const FakeShop& f) { return "http://" + f.url.substr(8); },
       secret,
       true,
       {{"https", StepStatus::failed, "HTTPS",
         "Réglage de la boutique : l'URL doit commencer par https:// (exigé par l'Admin API)"},
        skipped("oauth"),
        skipped("api"),
        skipped("module"),
        skipped("scopes")}},
      {"unreachable",
       {},
       [](const FakeShop&) { return std::string("https://127.0.0.1:1"); },
       secret,
       true,
       {{"https", StepStatus::failed, "HTTPS", "Boutique injoignable : …"},
        skipped("oauth"),
        skipped("api"),
        skipped("module"),
        skipped("scopes")}},
      {"certificate checked",
       {},
       same,
       secret,
       false,
       {{"https", StepStatus::failed, "HTTPS",
         "certificat non reconnu : pour une boutique de test cochez « Boutique de développement », sinon "
         "installez "
         "un certificat valide (…"},
        skipped("oauth"),
        skipped("api"),
        skipped("module"),
        skipped("scopes")}},
      {"wrong secret",
       {},
       same,
       "mauvais",
       true,
       {https_dev,
        {"oauth", StepStatus::failed, "OAuth2",
         "Accès refusé : Client ID ou secret refusés (invalid_client) : recopiez-les depuis Paramètres "
         "avancés › "
         "Admin API, et vérifiez que le client est activé"},
        skipped("api"),
        skipped("module"),
        skipped("scopes")}},
      // The client was not given it: where to tick it.
      {"vrk_write not given",
       {"--refuse-scopes", "vrk_write"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        api_ok,
        module_ok,
        {"scopes", StepStatus::warning, "Scopes", "manquants : vrk_write" + tick}}},
      {"product_read not given",
       {"--refuse-scopes", "product_read,vrk_write"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        {"api", StepStatus::failed, "Admin API · lecture des produits",
         "Accès refusé : scope product_read manquant"},
        module_ok,
        {"scopes", StepStatus::warning, "Scopes", "manquants : product_read, vrk_write" + tick}}},
      // PrestaShop 9.0.0 declares no category or customer scope: nothing to tick, a note only.
      {"scopes the shop does not declare",
       {"--undeclared-scopes", "ps9"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        api_ok,
        module_ok,
        {"scopes", StepStatus::ok, "Scopes",
         "non proposés par cette boutique : category_read, category_write, customer_read, customer_write"}}},
      {"undeclared and not given",
       {"--undeclared-scopes", "ps9", "--refuse-scopes", "vrk_write,product_write"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        api_ok,
        module_ok,
        {"scopes", StepStatus::warning, "Scopes",
         "manquants : product_write, vrk_write" + tick +
             " ; non proposés par cette boutique : category_read, category_write, customer_read, "
             "customer_write"}}},
      {"product_read undeclared",
       {"--undeclared-scopes", "product_read"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        {"api", StepStatus::failed, "Admin API · lecture des produits",
         "Accès refusé : scope product_read inconnu de cette boutique"},
        module_ok,
        {"scopes", StepStatus::ok, "Scopes", "non proposés par cette boutique : product_read"}}},
      {"no module",
       {"--no-module"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        api_ok,
        {"module", StepStatus::warning, "Module vrkbridge",
         "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module), puis "
         "relancez le "
         "test"},
        scopes_ok}},
      {"api version 2",
       {"--api-version", "2"},
       same,
       secret,
       true,
       {https_dev,
        oauth_ok,
        api_ok,
        {"module", StepStatus::failed, "Module vrkbridge",
         "Module api v1 requis (installé : 1.4.0 (api v2))"},
        scopes_ok}},
      {"lifetime as sent",
       {"--token-ttl", "45"},
       same,
       secret,
       true,
       {https_dev,
        {"oauth", StepStatus::ok, "OAuth2 · jeton Bearer obtenu", "expire dans 45 s"},
        api_ok,
        module_ok,
        scopes_ok}},
      // A module file that ends every request of the shop's kernel with its redirect home.
      {"the Admin API sent home",
       {},
       same,
       secret,
       true,
       {https_dev,
        {"oauth", StepStatus::failed, "OAuth2",
         "Réglage de la boutique : la boutique redirige l'Admin API vers sa page d'accueil : module "
         "vrkbridge à "
         "mettre à jour ou à retirer"},
        skipped("api"),
        skipped("module"),
        skipped("scopes")},
       {{"moduleGuard", true}}},
  };
  for (const auto& k : cases) {
    // Each case starts its own fake and connector, so no switch, token or log entry carries over
    // to the next.
    auto shop = https_shop(k.fake);
    if (!k.platform.is_null()) shop.platform(k.platform);
    auto c = connect(shop, {}, k.insecure, k.url(shop), k.secret_given);
    expect_steps(c->check_connection(), k.want, k.name);
  }
}

TEST_F(AdminApiCheck, ATokenOfItsOwnAndTheCellUntouched) {
  auto shop = https_shop();
  auto c = connect(shop);
  ASSERT_TRUE(c->get_meta());
  // Copied before the test runs, to be compared with the cell's content afterwards.
  const std::string cached = c->cached_token().value();
  shop.clear_log();
  const auto test = c->check_connection();
  ASSERT_EQ(test.steps.size(), 5u);
  const auto targets = shop.targets();
  // Four requests for five steps: the scopes step adds none here, where the shop grants them all.
  // The order is fixed too, and the log indexes below rely on it: 0 is the home page, 2 the
  // products, 3 the module.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /", "POST /admin-api/access_token",
                                               "GET /admin-api/products?limit=1", "GET /admin-api/vrk/meta"}));
  const auto log = shop.log();
  // The first request only tries the connection, before any token has been asked for, so it must
  // carry none.
  EXPECT_EQ(FakeShop::header(log[0], "Authorization"), "");
  // Together with the next line: the products and module requests share one token, and it differs
  // from the cached one. Reusing the cached token would not show whether the Client ID and secret
  // still work.
  EXPECT_NE(FakeShop::header(log[2], "Authorization"), "Bearer " + cached);
  EXPECT_EQ(FakeShop::header(log[2], "Authorization"), FakeShop::header(log[3], "Authorization"));
  // Later operations keep the token they had before the test.
  EXPECT_EQ(c->cached_token().value(), cached);
}

// The test asks every scope, whatever a run kept, and keeps nothing itself.
TEST_F(AdminApiCheck, EveryScopeAskedAndNothingKept) {
  auto shop = https_shop({"--undeclared-scopes", "ps9"});
  auto c = connect(shop);
  // Counts the calls of the callback given below, through which a change of the remembered scopes
  // would be passed on.
  std::size_t kept = 0;
  // Sets the state a previous run could have left: two of the four scopes this shop does not
  // declare are already known and left out of ordinary token requests.
  c->remember_unknown_scopes(UnknownScopes{"8.1.7", "1.4.0", {"category_read", "customer_read"}},
                             [&](const std::optional<UnknownScopes>&) { ++kept; });
  const auto test = c->check_connection();
  ASSERT_EQ(test.steps.size(), 5u);
  // All four are reported, the two remembered ones included, so the answer comes from the shop and
  // not from memory.
  EXPECT_EQ(test.steps[4].detail,
            "non proposés par cette boutique : category_read, category_write, customer_read, customer_write");
  std::vector<std::string> scopes;
  for (const auto& e : shop.log())
    if (e["target"] == "/admin-api/access_token") {
      const std::string body = e["body"];
      // The 7 is the length of "&scope=". The rest of the body is taken whole, so this relies on
      // scope being the last parameter.
      scopes.push_back(body.substr(body.find("&scope=") + 7));
    }
  // One request with the full list, then one more for each of the four undeclared scopes: 1 + 4 =
  // 5.
  ASSERT_EQ(scopes.size(), 5u);
  // The first request names all eight scopes, category_read and customer_read among them although
  // they were remembered as unknown. The spaces between them are sent as %20.
  EXPECT_EQ(scopes[0],
            "product_read%20product_write%20category_read%20category_write%20customer_read%20"
            "customer_write%20vrk_read%20vrk_write");
  EXPECT_EQ(kept, 0u);
  // Still the two set at the start: the test found four but did not add the others to what the
  // connector leaves out.
  EXPECT_EQ(c->scopes_left_out(), (std::vector<std::string>{"category_read", "customer_read"}));
}

TEST_F(AdminApiCheck, ASecretWithATrailingBlankArrivesWithIt) {
  const std::string blank = "secret ";
  // The fake is built directly because it needs a client secret of its own, one that ends in a
  // space.
  auto shop = FakeShop({"--https", "--client-secret", blank});
  auto c = connect(shop, {}, true, {}, blank);
  const auto test = c->check_connection();
  ASSERT_EQ(test.steps.size(), 5u);
  // An ok oauth step shows that the fake accepted the secret; trimmed on the way, it would no
  // longer match.
  EXPECT_EQ(test.steps[1].status, StepStatus::ok) << test.steps[1].detail.value_or("");
  const auto log = shop.log();
  ASSERT_GE(log.size(), 2u);
  // Entry 1 is the token request, after the home page. The blank must appear as %20, and the "&"
  // after it shows that the value ends right there.
  EXPECT_NE(log[1]["body"].get<std::string>().find("&client_secret=secret%20&"), std::string::npos);
}

}  // namespace
}  // namespace vrk::conn_ps9
