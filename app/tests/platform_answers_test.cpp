// The connectors over the answers a real PrestaShop 8.2.1 gave (testing/fakeshop/answers/), served
// again by the fake shop, and over the platform situations the fake shop switches on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connector_factory.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"
#include "vrk/testing/paths.hpp"

namespace vrk::app {
namespace {

using vrk::testing::FakeShop;
using WS = conn_webservice::WebserviceConnector;

// Holds the parts of an answer file in the shape FakeShop::fault takes them. The content type sits
// apart from the other headers because fault takes it under its own key, and headers is a JSON
// array of name and value pairs, left empty when the answer has no Location.
struct Recorded {
  long status = 0;
  nlohmann::json headers = nlohmann::json::array();
  std::string content_type;
  std::string body;
};

// The request line, a blank line, the status line and headers, a blank line, the body.
Recorded recorded(const std::string& name) {
  // Binary mode keeps the bytes as recorded on platforms that translate line ends. The carriage
  // returns are then taken out by hand, so the result is the same everywhere.
  std::ifstream in(std::string(vrk::testing::paths::source_dir) + "/testing/fakeshop/answers/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text;
  // Without carriage returns a blank line is two newlines in a row, whether the file was saved
  // with CRLF or LF, and both searches below rely on that. Any carriage return in the body goes
  // too.
  for (const char c : ss.str())
    if (c != '\r') text += c;
  // The first blank line ends the request line, so adding 2 steps over both newlines and lands on
  // the status line.
  const auto head_at = text.find("\n\n") + 2;
  // An answer with no blank line after its headers gives npos here. The count passed to substr is
  // then far too large and is clipped to the end of the text, and the body becomes empty.
  const auto body_at = text.find("\n\n", head_at);
  std::istringstream head(text.substr(head_at, body_at - head_at));
  Recorded r;
  r.body = body_at == std::string::npos ? "" : text.substr(body_at + 2);
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 302 Found" the text after the first space is "302 Found", and stol stops at the
  // next space, giving 302.
  r.status = std::stol(line.substr(line.find(' ') + 1));
  while (std::getline(head, line)) {
    // Headers are expected as "Name: value", so colon + 2 skips the colon and the one space after
    // it. The local name hides the function's parameter from here on, which is harmless since the
    // file is already read.
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    // Header names are case-insensitive in HTTP, so they are lowered before the comparison. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Content-Type and Location are kept and all other recorded headers are dropped, so a recorded
    // length or encoding is never replayed over a body that lost its carriage returns.
    if (name == "content-type")
      r.content_type = value;
    else if (name == "location")
      r.headers.push_back({"Location", value});
  }
  return r;
}

// The display form is what the expected strings in these tests are compared with, so a change of
// wording in the connectors shows up here.
std::string text_of(const base::AppError& e) {
  return base::app_error_display(e);
}

// A success becomes "ok" whatever value it carries. The table can then hold operations with
// different result types, but it checks that an answer was accepted and not what was read from it.
template <class R>
std::string outcome(const base::Result<R>& r) {
  return r ? std::string("ok") : text_of(r.error());
}

// Used bare for a single call, and followed by ", puis relancez le test" in the module step of the
// connection test.
const std::string absent =
    "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)";
// Expected wherever the key was sent but PrestaShop reports none. The recorded answers and the
// stripAuth switch must both lead to this same text.
const std::string not_passed =
    "Réglage de la boutique : la clé n'arrive pas à PrestaShop : l'hébergement ne lui transmet pas l'en-tête "
    "Authorization. Cochez « Activer le mode CGI pour PHP » dans Paramètres avancés › Webservice, ou ajoutez "
    "CGIPassAuth On sur le serveur";
const std::string off =
    "Réglage de la boutique : le Webservice est désactivé : activez-le dans Paramètres avancés › Webservice";
// Expected when the index fails on both ways in. A single 404 is not enough, as the two cases with
// recording 18 show.
const std::string not_found =
    "Réglage de la boutique : /api/ introuvable : activez la réécriture d'URL (Apache : AllowOverride et "
    "mod_rewrite ; nginx : la règle /api/) ou régénérez le .htaccess";
const std::string no_admin_api =
    "Réglage de la boutique : pas d'Admin API à cette adresse (HTTP 404 sur /admin-api/access_token) : en "
    "PrestaShop 8 ou plus ancien, choisissez la connexion Webservice ; en PrestaShop 9, activez l'Admin API "
    "(Paramètres avancés › Admin API) et, en multiboutique, son option multiboutique";

// The factory hands out a pointer to a general connector type, and the tests need members of
// WebserviceConnector itself, such as preset_base_path. Ownership is released from the factory's
// pointer and taken over by the returned one. The empty argument is the place of the client id,
// which the administration API tests fill in.
std::unique_ptr<WS> webservice(const std::string& url, const std::string& key, bool dev = false) {
  auto c = make_connector(ConnectionKind::Webservice, url, "", key, dev);
  EXPECT_TRUE(c);
  return std::unique_ptr<WS>(dynamic_cast<WS*>(c->release()));
}

// Table test: for each case the recording is queued as a fault on a route, a new connector runs
// the operation, and its result is compared as text. To add a recording, add a row naming the
// route the operation will ask for and how many times the answer is to be served.
TEST(PlatformAnswers, EachRecordedAnswerReadsAsWhatItMeans) {
  using Op = std::function<std::string(const WS&)>;
  const Op probe = [](const WS& c) { return outcome(c.probe_webservice_index()); };
  const Op meta = [](const WS& c) { return outcome(c.get_meta()); };
  const Op products = [](const WS& c) { return outcome(c.get_products(0, 5)); };
  const Op orders = [](const WS& c) { return outcome(c.get_orders(0, 5, 90)); };
  // The request carries no items. That is enough because the queued answer is served before the
  // fake shop would look at the batch.
  const Op bulk = [](const WS& c) {
    return outcome(c.post_bulk(records::BulkRequest{"product", {}, std::nullopt}));
  };
  // One row of the table. The same answer may appear in several rows, to show that the text
  // doesn't depend on the route, or that it does when times differs.
  struct Case {
    const char* answer;
    const char* route;
    int times;  // answers given before the fake shop's own
    WS::BasePath path;
    Op op;
    std::string expected;
  };
  const auto api = WS::BasePath::Api;
  // The times column decides some results. Recording 18 served once on the index is followed by
  // the fake shop's own index, so the probe ends in "ok"; served twice, it also covers the second
  // attempt and the result is not_found. Recording 12 is served twice for the same reason.
  // Recordings 08 and 09 name the resource and the HTTP method in the text, so their rows must use
  // the matching operation.
  const Case cases[] = {
      {"01-index-full-key.http", "index", 1, api, probe, "ok"},
      {"02-module-absent-json.http", "vrk_meta", 1, api, meta, absent},
      {"03-module-absent-xml.http", "vrk_products", 1, api, products, absent},
      {"04-wrong-key.http", "index", 1, api, probe, "Accès refusé : clé Webservice invalide ou inactive"},
      {"05-key-31-characters.http", "index", 1, api, probe,
       "Données invalides : la clé Webservice fait 32 caractères"},
      {"06-key-switched-off.http", "index", 1, api, probe,
       "Accès refusé : clé Webservice invalide ou inactive"},
      {"07-no-key.http", "index", 1, api, probe, not_passed},
      {"08-key-no-right-on-resource.http", "vrk_orders", 1, api, orders,
       "Accès refusé : permission GET sur vrk_orders manquante pour cette clé"},
      {"09-method-not-granted.http", "vrk_bulk", 1, api, bulk,
       "Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      {"10-other-host-redirect.http", "index", 1, api, probe,
       "Réglage de la boutique : la boutique répond à http://127.0.0.1:8831 : utilisez cette adresse"},
      {"12-shop-path-fr.http", "index", 2, api, probe, not_found},
      {"13-dispatcher-form.http", "vrk_meta", 1, WS::BasePath::Dispatcher, meta, absent},
      {"14-authorization-stripped.http", "index", 1, api, probe, not_passed},
      {"14-authorization-stripped.http", "vrk_customers", 1, api,
       [](const WS& c) { return outcome(c.get_customers(0, 5)); }, not_passed},
      {"16-stripped-cgi-mode-on.http", "vrk_changes", 1, api,
       [](const WS& c) { return outcome(c.get_changes(0, 5)); }, absent},
      {"17-webservice-off.http", "index", 1, api, probe, off},
      {"17-webservice-off.http", "vrk_products", 1, api, products, off},
      {"17-webservice-off.http", "vrk_bulk", 1, api, bulk, off},
      // The server ignores .htaccess: the Webservice's own file still serves the index.
      {"18-htaccess-ignored.http", "index", 1, api, probe, "ok"},
      {"18-htaccess-ignored.http", "index", 2, api, probe, not_found},
      {"19-htaccess-ignored-dispatcher.http", "index", 1, WS::BasePath::Dispatcher, probe, "ok"},
      {"20-after-restore.http", "vrk_meta", 1, api, meta, absent},
  };
  FakeShop shop;
  // The shop is shared by all the cases while the connector is made anew, so a base path one case
  // settled on is not carried over into the next.
  for (const auto& k : cases) {
    const Recorded r = recorded(k.answer);
    auto c = webservice(shop.url, shop.api_key);
    // Fixes the way in that the case starts from, /api/ or the dispatcher, so that the recording
    // is met in the form of address it was taken with.
    c->preset_base_path(k.path);
    // A recorded index is cut short: the fake shop's own, checked against it by the fake
    // shop's tests, stands in for it.
    if (r.status != 200)
      shop.fault({{"route", k.route},
                  {"status", r.status},
                  {"body", r.body},
                  {"contentType", r.content_type},
                  {"headers", r.headers},
                  {"times", k.times}});
    // EXPECT rather than ASSERT lets the rest of the table run after a mismatch. The message needs
    // the route as well, since some recordings are used on more than one.
    EXPECT_EQ(k.op(*c), k.expected) << k.answer << " on " << k.route;
  }
}

// The administration API's address on a PrestaShop 8 shop (the recorded 404 page), and a
// PrestaShop 9 shop with the API switched off (the fake shop's own page): no HTML in the text.
TEST(PlatformAnswers, NoAdministrationApiAtTheAddress) {
  FakeShop shop({"--https"});
  const Recorded r = recorded("11-admin-api-absent.http");
  // Served a single time, so it answers the first round of the loop below and the second round
  // sees the fake shop's own state.
  shop.fault({{"route", "token"},
              {"status", r.status},
              {"body", r.body},
              {"contentType", r.content_type},
              {"times", 1}});
  // Round one meets the recorded 404 page. The switch at the end of the body then turns the
  // administration API off, and round two meets the fake shop's page. Both must give the same
  // text, free of anything from either page.
  for (int i = 0; i < 2; ++i) {
    auto c = make_connector(ConnectionKind::AdminApi, shop.url, shop.client_id, shop.client_secret, true);
    ASSERT_TRUE(c);
    const auto test = (*c)->check_connection();
    // The steps are read by index below, so a different count has to stop the test here.
    ASSERT_EQ(test.steps.size(), 5u);
    EXPECT_EQ(test.steps[1].detail, no_admin_api);
    EXPECT_EQ(test.steps[2].label, "Admin API · lecture des produits");
    // Once the token step has failed, reading products is skipped and not reported as a second
    // failure.
    EXPECT_EQ(test.steps[2].status, shop::StepStatus::skipped);
    shop.platform({{"adminApi", false}});
  }
}

// The answer PrestaShop 9.0.0 gave with a module file that ends every kernel request (an index.php
// guard where API Platform loads every file), served again: the module is named, not the address.
TEST(PlatformAnswers, AnAdminApiSentHomeNamesTheModule) {
  FakeShop shop({"--https"});
  const Recorded r = recorded("24-ps9-module-guard-redirect.http");
  // Guards the premise: with another status the test would no longer be about a redirect, and its
  // result would say nothing.
  ASSERT_EQ(r.status, 302);
  // Unlike the 404 above, this fault passes the headers on, because the target of a redirect is in
  // its Location header.
  shop.fault({{"route", "token"},
              {"status", r.status},
              {"body", r.body},
              {"contentType", r.content_type},
              {"headers", r.headers},
              {"times", 1}});
  auto c = make_connector(ConnectionKind::AdminApi, shop.url, shop.client_id, shop.client_secret, true);
  ASSERT_TRUE(c);
  const auto test = (*c)->check_connection();
  ASSERT_EQ(test.steps.size(), 5u);
  EXPECT_EQ(test.steps[1].status, shop::StepStatus::failed);
  EXPECT_EQ(
      test.steps[1].detail,
      "Réglage de la boutique : la boutique redirige l'Admin API vers sa page d'accueil : module vrkbridge à "
      "mettre à jour ou à retirer");
}

// PrestaShop 9.0.0 declares four of the eight; a client given none of the other four.
TEST(PlatformAnswers, EveryScopeRefusedIsNamed) {
  // The two options split the eight scopes: four the shop doesn't declare and four it declares but
  // refuses to this client. Together they leave nothing granted.
  FakeShop shop({"--https", "--undeclared-scopes", "ps9", "--refuse-scopes",
                 "product_read,product_write,vrk_read,vrk_write"});
  auto c = make_connector(ConnectionKind::AdminApi, shop.url, shop.client_id, shop.client_secret, true);
  ASSERT_TRUE(c);
  const auto test = (*c)->check_connection();
  // The two groups have different cures and must stay apart in the text. The refused scopes can be
  // ticked for the client, while the undeclared ones are listed as not offered by this shop.
  EXPECT_EQ(
      test.steps[1].detail,
      "Accès refusé : aucun scope accordé (manquants : product_read, product_write, vrk_read, vrk_write — à "
      "cocher dans Paramètres avancés › Admin API › fakeshop-client ; non proposés par cette boutique : "
      "category_read, category_write, customer_read, customer_write)");
}

// Flattens a connection test to one "id|label|status|detail" line per step, with "-" for a missing
// detail, as in "version|Version|skipped|-". Comparing the whole text checks the order and number
// of steps as well as their content.
std::string steps_of(const shop::ConnectionTest& t) {
  std::string out;
  for (const auto& s : t.steps)
    out += s.id + "|" + s.label + "|" +
           (s.status == shop::StepStatus::ok        ? "ok"
            : s.status == shop::StepStatus::warning ? "warning"
            : s.status == shop::StepStatus::failed  ? "failed"
                                                    : "skipped") +
           "|" + s.detail.value_or("-") + "\n";
  return out;
}

// What the connection test says for each situation of a real host, and where the requests go after.
TEST(PlatformAnswers, TheConnectionTestNamesTheCure) {
  // Started without the module, so even an accepted key ends with a warning on the module step.
  // The module is switched back on near the end of the test.
  FakeShop shop({"--no-module"});
  const std::string port = shop.url.substr(shop.url.rfind(':') + 1);
  // First line of every expected text in the table, since the fake shop is reached over plain HTTP
  // here. It is a warning, and the later steps still run.
  const std::string http = "https|HTTPS|warning|HTTP en clair : la clé API circule sans chiffrement\n";
  // What follows a failed auth step: the three remaining steps are skipped, without detail.
  const std::string rest =
      "version|Version|skipped|-\npermissions|Permissions de la clé|skipped|-\n"
      "module|Module vrkbridge|skipped|-\n";
  // What follows an accepted key on a shop without the module. Permissions are skipped because the
  // vrk_* resources can't be ticked on a key before the module is installed.
  const std::string answers =
      "auth|Webservice · clé API acceptée|ok|-\nversion|Version|ok|PrestaShop 8.1.7\n"
      "permissions|Permissions de la clé|skipped|les ressources vrk_* se cochent sur la clé une fois le "
      "module "
      "installé\nmodule|Module vrkbridge|warning|" +
      absent + ", puis relancez le test\n";
  // One situation: the switches to turn on, then the address and key as a user might type them. A
  // platform of {} leaves the shop in its normal state.
  struct Case {
    nlohmann::json platform;
    std::string url;
    std::string key;
    std::string expected;
  };
  // The situations that cure themselves expect the same text as the first row: stripAuth together
  // with cgiMode, and htaccessIgnored. Dropping the first character of the key leaves 31 of 32,
  // the count named in the text. For an address with a path too many, the text gives the right
  // address and the part to remove, written with a closing slash even when "/admin-kvr" was typed
  // without one.
  const Case cases[] = {
      {{}, shop.url, shop.api_key, http + answers},
      {{},
       shop.url,
       shop.api_key.substr(1),
       http +
           "auth|Webservice · clé API|failed|Données invalides : la clé Webservice fait 32 caractères "
           "(celle-ci "
           "en a 31)\n" +
           rest},
      {{{"stripAuth", true}},
       shop.url,
       shop.api_key,
       http + "auth|Webservice · clé API|failed|" + not_passed + "\n" + rest},
      {{{"stripAuth", true}, {"cgiMode", true}}, shop.url, shop.api_key, http + answers},
      {{{"canonicalHost", "127.0.0.1:" + port}},
       "http://localhost:" + port,
       shop.api_key,
       http +
           "auth|Webservice · clé API|failed|Réglage de la boutique : la boutique répond à "
           "http://127.0.0.1:" +
           port + " : utilisez cette adresse\n" + rest},
      {{},
       shop.url + "/fr/",
       shop.api_key,
       http + "auth|Webservice · clé API|failed|adresse de la boutique : " + shop.url + " (sans /fr/)\n" +
           rest},
      {{},
       shop.url + "/api/",
       shop.api_key,
       http + "auth|Webservice · clé API|failed|adresse de la boutique : " + shop.url + " (sans /api/)\n" +
           rest},
      {{},
       shop.url + "/admin-kvr",
       shop.api_key,
       http + "auth|Webservice · clé API|failed|adresse de la boutique : " + shop.url +
           " (sans /admin-kvr/)\n" + rest},
      {{{"htaccessIgnored", true}}, shop.url, shop.api_key, http + answers},
      {{{"webservice", false}},
       shop.url,
       shop.api_key,
       http + "auth|Webservice · clé API|failed|" + off + "\n" + rest},
  };
  for (const auto& k : cases) {
    // Switches stay set on the shop between cases, so all those used in the table are put back
    // first. A null canonicalHost means no redirect to another host. A switch added to the table
    // must be added here too.
    shop.platform({{"stripAuth", false},
                   {"cgiMode", false},
                   {"canonicalHost", nullptr},
                   {"htaccessIgnored", false},
                   {"webservice", true}});
    if (!k.platform.empty()) shop.platform(k.platform);
    auto c = webservice(k.url, k.key);
    EXPECT_EQ(steps_of(c->check_connection()), k.expected) << k.platform.dump() << " " << k.url;
  }
  // Behind a server that ignores .htaccess every request goes through dispatcher.php.
  shop.platform({{"htaccessIgnored", true}, {"noModule", false}, {"webservice", true}});
  auto c = webservice(shop.url, shop.api_key);
  // Clears what the table left in the log, so that the list compared below holds the requests of
  // this connector alone.
  shop.clear_log();
  const auto meta = c->get_meta();
  ASSERT_TRUE(meta) << base::app_error_display(meta.error());
  EXPECT_EQ(shop.targets(),
            (std::vector<std::string>{"GET /api/", "GET /webservice/dispatcher.php?url=",
                                      "GET /webservice/dispatcher.php?url=vrk_meta&output_format=JSON"}));
}

}  // namespace
}  // namespace vrk::app
