// The whole road of a price change against the loopback fake shop: preview, apply in
// batches with conflicts, progress, journal and cache; cancellation, a failing batch,
// stale and busy refusals.
#include <gtest/gtest.h>

#include <mutex>

#include "current.hpp"
#include "dispatcher.hpp"
#include "journal_state.hpp"
#include "plans/bulk_apply.hpp"
#include "platform/credentials.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;

// The value is a decimal written as a string: BulkCommands checks that price_preview refuses the
// integer 10. Sent with each preview here, it raises the tax-excluded price by a tenth and rounds
// it to the cent.
const Json ten_percent = {{"change", "percent"}, {"value", "10"}, {"base", "ht"}, {"rounding", "cent"}};

// Joins a headless app to a fake shop whose prices a test can read and edit without going through
// the app. A test calls open(), previews a change, passes the planId to bulk_apply, then compares
// four records of the same run: the answer's report, the progress events, the journal and the
// cached prices. The on_progress hook lets a test act while a run is under way.
class BulkFlowTest : public ::testing::Test {
protected:
  // Can be called more than once in a test: the shop and the app are replaced, while home, creds
  // and the journal's files stay. The caller shuts the old app down first. The ASSERT lines leave
  // this function, not the test that called it.
  void open(std::vector<std::string> shop_args, bool admin_api = false) {
    if (admin_api) shop_args.push_back("--https");
    shop.emplace(std::move(shop_args));
    app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
    ASSERT_TRUE(setup_app(app).has_value());
    // The fixture shares ownership of this store, so the secrets outlive an app replaced by a
    // second open().
    app->manage<CredentialStore>(creds);
    app->set_event_sink([this](std::string_view name, const std::string& payload) {
      if (name != "bulk-progress") return;
      Json p = Json::parse(payload);
      {
        // The lock covers the push alone. on_progress may run further commands, and an event they
        // caused would come back to this sink and wait for m if it were still held.
        std::lock_guard lock(m);
        progress.push_back(p);
      }
      // The hook runs inside the sink, so delivery of the event lasts until the hook returns. The
      // tests count on this to act between two batches.
      if (on_progress) on_progress(p);
    });
    Json input = {{"id", nullptr},          {"kind", "webservice"}, {"name", "Boutique"},
                  {"url", shop->url},       {"clientId", ""},       {"secret", shop->api_key},
                  {"station", "Caisse 1"},  {"devInsecureTls", true}, {"httpUser", ""},
                  {"httpPassword", nullptr}};
    if (admin_api) {
      input["kind"] = "admin_api";
      input["clientId"] = shop->client_id;
      input["secret"] = shop->client_secret;
    }
    auto saved = call("save_profile", {{"input", input}});
    ASSERT_TRUE(saved.ok) << saved.value;
    // Later lookups in the journal filter by this id, which keeps the cases of a test that opens
    // several shops apart.
    profile_id = Json::parse(saved.value)["id"];
    ASSERT_TRUE(call("catalog_open", {{"profileId", profile_id}}).ok);
    // With an empty cache this copies the whole catalog even though full is false. cached_ids()
    // and the previews need that copy.
    auto synced = call("catalog_sync", {{"full", false}});
    ASSERT_TRUE(synced.ok) << synced.value;
  }
  void TearDown() override {
    // Shutdown comes before the members go. They are destroyed in reverse order of declaration, so
    // on_progress, progress and m, which the sink uses, would be gone before app. app is null if
    // open() was not reached.
    if (app) app->shutdown();
  }

  // Blocks until the command answers. A refusal comes back with ok false for the caller to check;
  // what fails here is a command the dispatcher does not take. Called from on_progress it holds
  // the run's event, so the command must be able to answer without waiting for the run to end.
  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  // Throws when no shop is open, so it is for use after open().
  std::shared_ptr<ShopSession> session() { return current_shop(*app->state<Current>()).value(); }
  std::vector<std::uint64_t> cached_ids() {
    // Declared before the lock guard so that the mutex, which lives in the session, is released
    // before this reference to the session is dropped.
    auto s = session();
    std::lock_guard lock(s->catalog_cache->lock);
    // Ascending ids give each product a fixed rank, which the tests turn into a batch number: rank
    // 700 is in the second batch of 500.
    auto st = s->catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id");
    return st->rows([](vrk::store::Row& r) { return r.get<std::uint64_t>(0); }).value();
  }
  // Returns the stored text, so prices are compared character for character. A product missing
  // from the cache reads as "absent", which equals no price and makes the comparison fail clearly.
  std::string cached_price(std::uint64_t id) {
    auto s = session();
    std::lock_guard lock(s->catalog_cache->lock);
    auto st = s->catalog_cache->cache.db().prepare("SELECT price FROM products WHERE id = ?1");
    EXPECT_TRUE(st->bind(static_cast<std::int64_t>(id)));
    return st->first([](vrk::store::Row& r) { return r.get<std::string>(0); }).value().value_or("absent");
  }
  // The planId in the answer is what bulk_apply takes. The blocked count matters too: tests
  // subtract it from the selection to know how many rows a run should handle.
  Json preview(const std::vector<std::uint64_t>& ids) {
    auto r = call("price_preview", {{"ids", ids}, {"op", ten_percent}});
    EXPECT_TRUE(r.ok) << r.value;
    return Json::parse(r.value);
  }
  // Asks for 50 actions of the current profile and picks the one wanted. When it is missing, the
  // failure is recorded and an empty entry returned, so the caller's checks go on without a crash.
  vrk::store::JournalActionEntry action(std::uint64_t id) {
    auto all = app->state<JournalState>()->with(
        [this](vrk::store::Journal& j) { return vrk::store::list_actions(j, profile_id, 50).value(); });
    for (auto& a : all)
      if (a.id == static_cast<std::int64_t>(id)) return a;
    ADD_FAILURE() << "no action " << id;
    return {};
  }
  // Returns the rows of one action, including those not sent. Tests index the result by rank in
  // the plan.
  std::vector<vrk::store::JournalChange> changes(std::uint64_t id) {
    return app->state<JournalState>()->with([&](vrk::store::Journal& j) {
      return vrk::store::action_changes(j, static_cast<std::int64_t>(id), vrk::store::journal_all_changes).value();
    });
  }
  // Writes straight to the shop, so the cache and any plan already made still hold the old price.
  // That difference is what a run reports as a conflict.
  void edit_behind(std::uint64_t id, const char* price) {
    shop->control(vrk::shop::HttpMethod::Post, "edit",
                  {{"entity", "product"}, {"id", id}, {"set", {{"price", price}}}});
  }

  // Declared first, hence destroyed last: the directory outlives the app that keeps its files
  // there.
  testing::TempHome home;
  std::optional<vrk::testing::FakeShop> shop;
  AppHandle app;
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
  std::string profile_id;
  // Guards progress while events arrive. Tests read the vector without it once bulk_apply has
  // answered.
  std::mutex m;
  std::vector<Json> progress;
  // May be empty. The hooks capture locals of the test body by reference, so a run must be over
  // before the test returns.
  std::function<void(const Json&)> on_progress;
};

TEST_F(BulkFlowTest, FiftyThousandPricesInAHundredBatchesWithConflicts) {
  open({"--products", "50000"});
  const auto ids = cached_ids();
  ASSERT_EQ(ids.size(), 50000u);
  const Json p = preview(ids);
  EXPECT_EQ(p["selected"], 50000);
  const std::uint64_t changed = p["changed"];
  const std::uint64_t blocked = p["blocked"];
  EXPECT_EQ(changed, 50000u);
  // The answer lists at most 2000 lines although the plan covers 50000 products, so checks made
  // through lines reach just the start of the plan.
  EXPECT_EQ(p["lines"].size(), 2000u);
  const std::uint64_t plan_id = p["planId"];

  // Changed on the shop between the preview and the run.
  const std::vector<std::uint64_t> edited = {ids[3], ids[20000], ids[49999]};
  // By batches of 500, ranks 3, 20000 and 49999 fall in batches 1, 41 and 100: the first, one in
  // the middle and the last.
  for (auto id : edited) edit_behind(id, "1.230000");

  // While the run goes: a second run is refused as busy and keeps its own plan.
  std::optional<Answer> second;
  // Optional, like second, so that a hook that did not run is told apart from an answer.
  std::optional<std::uint64_t> second_plan;
  // The hook stays set after this run, so a first batch of the last run below calls it again and
  // overwrites second and second_plan. The checks on both therefore come before that run.
  on_progress = [&](const Json& pr) {
    if (pr["batch"] != 1) return;
    const Json again = preview({ids[0]});
    second_plan = again["planId"].get<std::uint64_t>();
    // The first run is still waiting for this hook to return, so the refusal does not depend on
    // timing.
    second = call("bulk_apply", {{"planId", *second_plan}});
  };
  auto applied = call("bulk_apply", {{"planId", plan_id}});
  ASSERT_TRUE(applied.ok) << applied.value;
  const Json r = Json::parse(applied.value);
  EXPECT_EQ(r["label"], "Prix +10 % HT · arrondi centime");
  const Json& rep = r["report"];
  // A conflict costs its own row and no other: with nothing blocked, 50000 - 3 gives 49997 prices
  // written.
  EXPECT_EQ(rep["ok"], 50000 - 3 - blocked);
  EXPECT_EQ(rep["conflicts"], 3);
  EXPECT_EQ(rep["errors"], 0);
  EXPECT_EQ(rep["notSent"], 0);
  // Null means the run reached its end; conflicts do not count as a stop.
  EXPECT_TRUE(rep["stopped"].is_null());
  ASSERT_EQ(rep["problems"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rep["problems"][i]["id"], edited[i]);
    EXPECT_EQ(rep["problems"][i]["status"], "conflict");
    EXPECT_EQ(rep["problems"][i]["current"], "1.230000");
    // The current value as the screens write a price, and the product named.
    EXPECT_EQ(rep["problems"][i]["message"], "modifié entre-temps (actuel : 1,23 €)");
    std::lock_guard lock(session()->catalog_cache->lock);
    const std::vector<std::uint64_t> one{edited[i]};
    auto found = vrk::store::selected_products(session()->catalog_cache->cache, one);
    ASSERT_TRUE(found && found->size() == 1u);
    EXPECT_EQ(rep["problems"][i]["label"], (*found)[0].reference + " \u00B7 " + (*found)[0].name);
  }

  // 100 batches of 500, progress in order.
  ASSERT_EQ(progress.size(), 100u);
  // done counts the rows handled, conflicts included: batch 1 reports 500 although one of its rows
  // was refused, and batch 100 reports 50000. Whole objects are compared, so an extra member would
  // fail too.
  for (std::size_t b = 0; b < progress.size(); ++b)
    EXPECT_EQ(progress[b], (Json{{"done", (b + 1) * 500}, {"total", 50000}, {"batch", b + 1}, {"batches", 100}}));
  // Counted from the shop's own log, this shows that no batch was posted twice and that the
  // refused second run sent nothing.
  std::size_t bulk_writes = 0;
  for (const auto& t : shop->targets())
    if (t.starts_with("POST /api/vrk_bulk")) ++bulk_writes;
  EXPECT_EQ(bulk_writes, 100u);

  ASSERT_TRUE(second);
  EXPECT_FALSE(second->ok);
  EXPECT_NE(second->value.find("une opération est déjà en cours"), std::string::npos) << second->value;
  EXPECT_EQ(session()->plan_slot.waiting_id(), second_plan);  // kept: the user may apply it later

  // The journal: one action with its counts; the conflicts recorded as such.
  const auto a = action(r["actionId"]);
  // An action with conflicts still ends as done; stopped is for runs cut short.
  EXPECT_EQ(a.status, "done");
  EXPECT_EQ(a.kind, "price");
  EXPECT_EQ(a.ok, static_cast<std::int64_t>(50000 - 3 - blocked));
  EXPECT_EQ(a.conflicts, 3);
  for (const auto& c : changes(r["actionId"]))
    if (c.product_id == static_cast<std::int64_t>(edited[1])) {
      EXPECT_EQ(c.status, "conflict");
      EXPECT_EQ(c.message, "modifié entre-temps (actuel : 1,23 €)");
    }

  // The cache follows the shop: changed rows carry the new price, conflicts the old one.
  const auto& first_line = p["lines"][0];
  EXPECT_EQ(cached_price(first_line["id"]), first_line["after"]);
  // Product 7 was not edited behind the run. Its price is read from the shop itself, so the cache
  // is compared with what the shop stores and not with what the plan foresaw.
  const auto shop_row = shop->control(vrk::shop::HttpMethod::Get, "state?entity=product&id=" + std::to_string(ids[7]));
  EXPECT_EQ(cached_price(ids[7]), shop_row["price"]);

  // The second run's plan applies once the first is over.
  auto later = call("bulk_apply", {{"planId", *second_plan}});
  // Just the answer is checked, not its counts, because the single product of this plan was also
  // part of the first run.
  EXPECT_TRUE(later.ok) << later.value;
}

TEST_F(BulkFlowTest, CancelAfterTheFirstBatchesAndStaleIds) {
  open({"--products", "3000"});
  const auto ids = cached_ids();
  const Json p = preview(ids);
  // Blocked rows are not sent, so they are left out of the expected totals.
  const std::uint64_t rows = 3000 - p["blocked"].get<std::uint64_t>();
  on_progress = [&](const Json& pr) {
    if (pr["batch"] == 2) {
      // Must answer while the run is held in this hook. A cancel that waited for the run to end
      // would leave both waiting for each other.
      EXPECT_TRUE(call("bulk_cancel").ok);
    }
  };
  // An id one above the waiting plan's is refused, and the refusal must leave that plan in place:
  // the next call applies it.
  auto stale = call("bulk_apply", {{"planId", p["planId"].get<std::uint64_t>() + 1}});
  EXPECT_FALSE(stale.ok);
  EXPECT_NE(stale.value.find("aperçu périmé : relancez l'aperçu"), std::string::npos) << stale.value;

  auto applied = call("bulk_apply", {{"planId", p["planId"]}});
  ASSERT_TRUE(applied.ok) << applied.value;
  const Json r = Json::parse(applied.value);
  // Cancelled during the report of batch 2, the run keeps 2 x 500 rows and sends no third batch.
  // With nothing blocked, the other 2000 of the 3000 count as not sent.
  EXPECT_EQ(r["report"]["ok"], 1000);
  EXPECT_EQ(r["report"]["notSent"], rows - 1000);
  EXPECT_EQ(r["report"]["stopped"], "arrêt demandé");
  EXPECT_EQ(progress.size(), 2u);
  const auto a = action(r["actionId"]);
  EXPECT_EQ(a.status, "stopped");
  EXPECT_EQ(a.message, "arrêt demandé");
  EXPECT_EQ(a.ok, 1000);

  // A plan serves once, even when its run was stopped: sending the remaining rows takes a new
  // preview.
  auto again = call("bulk_apply", {{"planId", p["planId"]}});
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.value.find("aperçu périmé"), std::string::npos);
}

TEST_F(BulkFlowTest, ABatchAnswered500StopsTheRun) {
  open({"--products", "2000"});
  const auto ids = cached_ids();
  const Json p = preview(ids);
  on_progress = [&](const Json& pr) {
    // Armed when the first batch reports, so the next bulk write, the second, is the one answered
    // 500.
    if (pr["batch"] == 1) shop->fault({{"route", "vrk_bulk"}, {"status", 500}, {"times", 1}});
  };
  auto applied = call("bulk_apply", {{"planId", p["planId"]}});
  ASSERT_TRUE(applied.ok) << applied.value;
  const Json r = Json::parse(applied.value);
  const Json& rep = r["report"];
  EXPECT_EQ(rep["ok"], 500);
  // The failed batch's outcome is unknown: its rows are errors, the rest not sent.
  EXPECT_EQ(rep["errors"], 500);
  // The 1000 taken off are the 500 rows written and the 500 of unknown outcome. With nothing
  // blocked, two batches of the four remain unsent.
  EXPECT_EQ(rep["notSent"], 2000 - p["blocked"].get<std::uint64_t>() - 1000);
  ASSERT_TRUE(rep["stopped"].is_string());
  EXPECT_TRUE(rep["stopped"].get<std::string>().starts_with("Erreur de la boutique : ")) << rep["stopped"];
  // The failed batch reports no progress.
  EXPECT_EQ(progress.size(), 1u);
  std::size_t bulk_writes = 0;
  for (const auto& t : shop->targets())
    if (t.starts_with("POST /api/vrk_bulk")) ++bulk_writes;
  // The failed batch is not posted again and no other follows it.
  EXPECT_EQ(bulk_writes, 2u);
  const auto a = action(r["actionId"]);
  EXPECT_EQ(a.status, "stopped");
  EXPECT_EQ(a.errors, 500);
  const auto c = changes(r["actionId"]);
  // Rank 700 belongs to the failed second batch, rank 1500 to the fourth, which was not sent.
  EXPECT_EQ(c[700].status, "error");
  EXPECT_TRUE(c[700].message->starts_with("issue inconnue")) << *c[700].message;
  EXPECT_EQ(c[1500].status, "pending");
}

// PrestaShop's error documents, as a real 8.2.1 answers them.
constexpr const char* kPsError26 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
    "<errors>\n<error>\n<code><![CDATA[26]]></code>\n<message><![CDATA[No permission for this key to access "
    "the resource vrk_bulk]]></message>\n</error>\n</errors>\n</prestashop>\n";
// The body decides the wording as much as the status does. Code 27 with a 400 is told as a missing
// module, code 26 with a 401 as a missing permission, and a 401 without such a document as a key
// that did not arrive.
constexpr const char* kPsError27 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
    "<errors>\n<error>\n<code><![CDATA[27]]></code>\n<message><![CDATA[Resource of type \"vrk_bulk\" does not "
    "exists. Did you mean: \"products\"?]]></message>\n</error>\n</errors>\n</prestashop>\n";

// A batch the shop refused as a whole before its module ran: none of it was applied, so
// its rows stay pending and count as not sent, whichever transport refused it.
TEST_F(BulkFlowTest, ABatchRefusedAsAWholeLeavesItsRowsPending) {
  struct Case {
    const char* what;
    bool admin_api;
    // Holds just what differs between cases; the route and the batch to hit are added in the loop.
    Json fault;
    // The full text expected in the report, compared for equality.
    const char* stopped;
  };
  const std::vector<Case> cases = {
      {"Webservice 401 with PrestaShop's error document",
       false,
       {{"status", 401},
        {"contentType", "text/xml;charset=utf-8"},
        {"body", kPsError26}},
       "Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      {"Webservice 401 without it: the key was not passed on",
       false,
       {{"status", 401}, {"contentType", "text/plain"}, {"body", "401 Unauthorized"}},
       "Réglage de la boutique : la clé n'arrive pas à PrestaShop : l'hébergement ne lui transmet pas "
       "l'en-tête Authorization. Cochez « Activer le mode CGI pour PHP » dans Paramètres avancés › "
       "Webservice, ou ajoutez CGIPassAuth On sur le serveur"},
      {"Webservice module missing (400, code 27)",
       false,
       {{"status", 400},
        {"contentType", "text/xml;charset=utf-8"},
        {"body", kPsError27}},
       "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)"},
      {"Webservice 403", false, {{"status", 403}}, "Accès refusé : HTTP 403 sur /api/vrk_bulk"},
      {"Webservice 405",
       false,
       {{"status", 405}},
       "Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      {"Admin API token revoked",
       true,
       {{"revoke", true}},
       "Accès refusé : HTTP 401 sur /admin-api/vrk/bulk : jeton refusé par la boutique, réessayez"},
      {"Admin API 403", true, {{"status", 403}}, "Accès refusé : scope vrk_write manquant"},
      {"Admin API 405",
       true,
       {{"status", 405}},
       "Accès refusé : HTTP 405 sur /admin-api/vrk/bulk : méthode refusée par la boutique"},
      {"Admin API module missing",
       true,
       {{"status", 404}},
       "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // open() replaces the app, so the one from the previous case is shut down first. TearDown does
    // the same for the last case.
    if (app) app->shutdown();
    progress.clear();
    open({"--products", "1200"}, c.admin_api);
    const auto ids = cached_ids();
    const Json p = preview(ids);
    const std::uint64_t rows = ids.size() - p["blocked"].get<std::uint64_t>();
    // Needed by the ranks read below: the refused batch must be full, up to rank 999, and a third
    // must be left. With nothing blocked, 1200 rows make batches of 500, 500 and 200.
    ASSERT_GT(rows, 1000u);
    Json fault = c.fault;
    fault["route"] = "vrk_bulk";
    fault["after"] = 1;  // the first batch goes through
    fault["times"] = 1;
    shop->fault(fault);
    auto applied = call("bulk_apply", {{"planId", p["planId"]}});
    ASSERT_TRUE(applied.ok) << applied.value;
    const Json r = Json::parse(applied.value);
    const Json& rep = r["report"];
    // The refused 500 rows are counted with the 200 that were not reached: 700 not sent and no
    // error. A 500 answer would have made errors of them, since the shop might have applied some.
    EXPECT_EQ(std::tuple(rep["ok"], rep["conflicts"], rep["errors"], rep["notSent"]),
              std::tuple(500, 0, 0, rows - 500));
    EXPECT_EQ(rep["stopped"], c.stopped);
    EXPECT_TRUE(rep["problems"].empty()) << rep["problems"].dump();
    std::size_t pending = 0, ok = 0;
    const auto journaled = changes(r["actionId"]);
    for (const auto& ch : journaled) {
      pending += ch.status == "pending";
      ok += ch.status == "ok";
      // The message is dereferenced just when the check fails, that is when there is one.
      EXPECT_FALSE(ch.message.has_value()) << *ch.message;
    }
    EXPECT_EQ(std::tuple(ok, pending), std::tuple(500u, rows - 500));
    EXPECT_EQ(action(r["actionId"]).errors, 0);
    // The shop holds none of the refused batch's prices.
    for (std::size_t i : {std::size_t{500}, std::size_t{999}}) {
      // Ranks 500 and 999 are the first and last rows of the refused batch.
      const auto& ch = journaled[i];
      EXPECT_EQ(ch.status, "pending");
      EXPECT_EQ(shop->control(vrk::shop::HttpMethod::Get,
                              "state?entity=product&id=" + std::to_string(ch.product_id))["price"],
                ch.old);
    }
  }
}


// The shop applies the batch, then closes the connection without a byte of its answer.
TEST_F(BulkFlowTest, AnAnswerLostAfterTheShopAppliedTheBatch) {
  open({"--products", "40"});
  const auto ids = cached_ids();
  // Reads the shop directly, past the app and its cache, to learn what was really applied.
  auto shop_price = [&](std::uint64_t id) {
    return shop->control(vrk::shop::HttpMethod::Get, "state?entity=product&id=" + std::to_string(id))["price"]
        .get<std::string>();
  };
  struct Case {
    const char* what;
    bool read_fails;
  };
  // The second pass starts from the prices the first one raised: 100.00 becomes 110.00, then
  // 121.00.
  for (const Case& c : {Case{"the products are read again", false}, Case{"reading them fails", true}}) {
    SCOPED_TRACE(c.what);
    const Json p = preview(ids);
    const std::uint64_t rows = ids.size() - p["blocked"].get<std::uint64_t>();
    // Without this the second pass would also count the first one's post.
    shop->clear_log();
    shop->fault({{"route", "vrk_bulk"}, {"drop", true}, {"times", 1}});
    // One failure is enough for the reading that follows the lost answer, and leaves the
    // synchronisation at the end of the pass to succeed.
    if (c.read_fails) shop->fault({{"route", "vrk_products"}, {"status", 500}, {"times", 1}});
    auto applied = call("bulk_apply", {{"planId", p["planId"]}});
    ASSERT_TRUE(applied.ok) << applied.value;
    const Json r = Json::parse(applied.value);
    const Json& rep = r["report"];
    // The shop did apply the prices, but the run cannot tell from a lost answer, so each row is an
    // error and none counts as written or unsent.
    EXPECT_EQ(std::tuple(rep["ok"], rep["conflicts"], rep["errors"], rep["notSent"]),
              std::tuple(0, 0, rows, 0));
    EXPECT_TRUE(rep["stopped"].get<std::string>().starts_with("Boutique injoignable : ")) << rep["stopped"];
    // Sent once: the client does not post it again on a new connection.
    std::size_t bulk_writes = 0;
    for (const auto& t : shop->targets())
      if (t.starts_with("POST /api/vrk_bulk")) ++bulk_writes;
    EXPECT_EQ(bulk_writes, 1u);
    for (const auto& ch : changes(r["actionId"])) {
      EXPECT_EQ(ch.status, "error");
      EXPECT_TRUE(ch.message.value_or("").starts_with(unknown_outcome_prefix)) << ch.message.value_or("");
    }
    // One problem for each row, plus one for the failed reading: with 40 rows, 40 or 41.
    ASSERT_EQ(rep["problems"].size(), rows + (c.read_fails ? 1 : 0));
    for (const auto& line : p["lines"]) {
      const std::uint64_t id = line["id"];
      EXPECT_EQ(shop_price(id), line["after"]) << id;  // applied, once
      // Read again, the cache holds the shop's value; else the old one until a sync.
      EXPECT_EQ(cached_price(id), c.read_fails ? line["before"] : line["after"]) << id;
    }
    if (c.read_fails) {
      // This problem concerns the reading as a whole, hence the id 0, the null current value and
      // the empty label. It comes after the products' own.
      EXPECT_EQ(rep["problems"].back(),
                (Json{{"id", 0},
                      {"status", "error"},
                      {"message",
                       "produits d'issue inconnue non relus : Erreur de la boutique : HTTP 500 sur "
                       "/api/vrk_products"},
                      {"current", nullptr},
                      {"label", ""}}));
      // The run still ends as the lost answer made it end, no worse.
      EXPECT_TRUE(rep["stopped"].get<std::string>().starts_with("Boutique injoignable : "));
    }
    // The next synchronisation brings the cache to the shop's values either way.
    auto synced = call("catalog_sync", {{"full", false}});
    // The next pass previews from this cache, so the test ends here if the copy failed.
    ASSERT_TRUE(synced.ok) << synced.value;
    for (const auto& line : p["lines"]) EXPECT_EQ(cached_price(line["id"]), shop_price(line["id"]));
  }
}

TEST(BulkCommands, ArgumentsAndNoShop) {
  testing::TempHome home;
  auto app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
  ASSERT_TRUE(setup_app(app).has_value());
  auto call = [&](const std::string& cmd, Json args) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  };
  struct Case {
    const char* cmd;
    Json args;
    const char* says;
  };
  // Arguments are checked before the open shop is looked for: a missing ids or planId is named
  // even though no shop is open, while well-formed arguments reach the shop refusal. ids may also
  // be a text of ranges, in which 9-2 is refused as reversed.
  const std::vector<Case> cases = {
      {"price_preview", {{"ids", {1}}, {"op", ten_percent}}, "aucune boutique ouverte"},
      {"price_preview",
       {{"ids", {1}}, {"op", {{"change", "percent"}, {"value", 10}, {"base", "ht"}, {"rounding", "cent"}}}},
       "invalid args `op` for command `price_preview`: invalid type: integer `10`, expected a Decimal type "
       "representing a fixed-point number"},
      {"price_preview", {{"op", ten_percent}}, "ids"},
      {"price_preview", {{"ids", "3,9-2"}, {"op", ten_percent}},
       "invalid args `ids` for command `price_preview`: plage « 9-2 » à l'envers"},
      {"bulk_apply", {{"planId", 1}}, "aucune boutique ouverte"},
      {"bulk_apply", Json::object(), "planId"},
      {"bulk_cancel", Json::object(), "aucune boutique ouverte"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_NE(r.value.find(c.says), std::string::npos) << c.cmd << " " << r.value;
  }
  // There is no fixture here to shut the app down.
  app->shutdown();
}

}  // namespace
}  // namespace vrk::app
