// The bulk run over an in-memory connector: pairing, counts, journal, cache, stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "activity.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "memory_shop.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/problem_labels.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {
namespace {

using vrk::records::BulkRequest;
using vrk::records::BulkResponse;
using vrk::records::RowResult;
using vrk::records::RowStatus;

// The price text must parse as a decimal, since the result is dereferenced unchecked. The
// reference and name are derived from the id because the report tests expect labels built from
// them: id 2 gives "R2 · Produit 2".
vrk::records::ProductRow product(std::uint64_t id, std::string price) {
  vrk::records::ProductRow p;
  p.id = id;
  p.reference = "R" + std::to_string(id);
  p.name = "Produit " + std::to_string(id);
  p.price = *vrk::base::Decimal::parse(price);
  p.tax_rate = vrk::base::Decimal::from_int(20);
  p.category_id = 2;
  p.category_ids = {2};
  return p;
}

// Every row ok, product rows echoed with the price sent.
BulkResponse all_ok(const BulkRequest& r) {
  // A row is echoed as a product when the request is for products and the row sets a price. A row
  // that changes just the quantity or the name gets a result and no product, so a test that checks
  // the cache after such a run must add products to the answer itself.
  BulkResponse a;
  for (const auto& row : r.rows) {
    a.results.push_back({row.id, RowStatus::ok, std::nullopt, std::nullopt});
    if (auto it = row.set.find("price"); it != row.set.end() && r.entity == "product")
      a.rows.push_back(product(row.id, it->second.get<std::string>()));
  }
  return a;
}

// Ids run from 1 to n without gaps, so the change at index i belongs to product i + 1: index 59 is
// product 60. The tests rely on this when they look into the journal by position.
std::vector<PlanChange> price_lines(std::uint64_t n) {
  std::vector<PlanChange> lines;
  for (std::uint64_t id = 1; id <= n; ++id) lines.push_back({id, "price", "10.000000", "11.000000"});
  return lines;
}

// Each test sets the connector's callbacks, puts a plan in the shop's slot with store(), and runs
// it with apply(). It then compares four traces of the run: the returned report, the journal, the
// activity record and the local cache.
class BulkApplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
    ASSERT_TRUE(setup_app(app).has_value());
    // Events other than bulk-progress are dropped here. The sink writes to progress under the
    // mutex, while the tests read it without the lock once apply() has returned.
    app->set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(m);
      if (name == "bulk-progress") progress.push_back(Json::parse(payload));
    });
    shop = testing::memory_shop(home.root() / "cache.db", connector);
    ASSERT_TRUE(shop);
    std::vector<vrk::records::ProductRow> rows;
    // Products 1 to 12 are the cache's whole content at the start. A higher id found there later
    // must have come from an answer of the shop or from a reread, which is what the checks on
    // products 55, 99 and 120 rest on.
    for (std::uint64_t id = 1; id <= 12; ++id) rows.push_back(product(id, "10.000000"));
    ASSERT_TRUE(vrk::store::upsert_products_tx(shop->catalog_cache->cache, rows));
  }
  // TearDown runs before the fixture's members are destroyed, so the app is shut down while the
  // mutex, the progress list and the connector it may still use exist.
  void TearDown() override { app->shutdown(); }

  // The plan is stored with id 0, and the id to apply is the one put() returns. The category tests
  // pass another kind, and the other tests keep "price".
  std::uint64_t store(std::vector<PlanChange> lines, std::string kind = "price") {
    return shop->plan_slot.put(StoredPlan{0, std::move(kind), "Prix +10 %", R"({"x":1})", std::nullopt, std::move(lines)});
  }
  // Returns the app's own flags, not a copy: a test that raises cancel_requested or busy through
  // this reference acts on the run in progress.
  BulkFlags& flags() { return *app->state<BulkFlags>(); }
  JournalState& journal() { return *app->state<JournalState>(); }
  vrk::base::Result<BulkApplyResult> apply(std::uint64_t id) { return apply_plan(*app, flags(), journal(), shop, id); }
  // Looks among at most 100 actions of profile "p1". A missing id records a failure without ending
  // the test and yields an empty entry, so the checks that follow fail as well.
  vrk::store::JournalActionEntry action(std::uint64_t id) {
    auto all = journal().with([](vrk::store::Journal& j) { return vrk::store::list_actions(j, "p1", 100).value(); });
    for (auto& a : all)
      if (a.id == static_cast<std::int64_t>(id)) return a;
    ADD_FAILURE() << "no action " << id;
    return {};
  }
  // Reads every change of the action, including those still pending, so a test can check rows that
  // were never sent.
  std::vector<vrk::store::JournalChange> changes(std::uint64_t id) {
    return journal().with([&](vrk::store::Journal& j) {
      return vrk::store::action_changes(j, static_cast<std::int64_t>(id), vrk::store::journal_all_changes).value();
    });
  }
  // The record goes through its JSON form, so the tests look up "summary" and "error" by their
  // written keys. With no bulk record the result is a JSON null, which is how a refused run is
  // recognised.
  Json bulk_activity() {
    for (const auto& a : activities_snapshot(*app))
      if (a.kind == "bulk") return Json::parse(vrk::base::write_json(a));
    return nullptr;
  }
  // Takes the cache's lock for the read, as the run may share the cache with another thread. A
  // product that is not cached gives "absent" rather than an error.
  std::string cached_price(std::uint64_t id) {
    std::lock_guard lock(shop->catalog_cache->lock);
    const std::vector<std::uint64_t> ids{id};
    auto got = vrk::store::selected_products(shop->catalog_cache->cache, ids).value();
    return got.empty() ? "absent" : got[0].price.to_string();
  }

  // Declared first and so destroyed last: the app and the shop, whose files lie under this folder,
  // are released before it.
  testing::TempHome home;
  AppHandle app;
  std::shared_ptr<vrk::shop::FakeConnector> connector = std::make_shared<vrk::shop::FakeConnector>();
  std::shared_ptr<ShopSession> shop;
  std::mutex m;
  std::vector<Json> progress;
};

// The refusal comes after the plan is taken from the slot but before anything else is visible: no
// call to the shop, no action, no activity, no progress. The busy flag must be down again, or the
// next run would be refused.
TEST_F(BulkApplyTest, AnEmptyPlanIsRefusedAndNotJournaled) {
  const auto id = store({});
  auto r = apply(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), vrk::base::AppError::validation("rien à appliquer"));
  EXPECT_TRUE(connector->calls().empty());
  EXPECT_TRUE(progress.empty());
  const auto actions =
      journal().with([](vrk::store::Journal& j) { return vrk::store::list_actions(j, "p1", 100).value(); });
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(bulk_activity().is_null());
  EXPECT_FALSE(flags().busy);
  EXPECT_FALSE(shop->plan_slot.waiting_id());  // taken: it is not offered again
}

TEST_F(BulkApplyTest, StaleAndBusyRefusals) {
  const auto id = store(price_lines(2));
  // The slot holds id, so id + 1 matches nothing. A mismatch must not empty the slot, because the
  // later steps apply the same plan.
  auto stale = apply(id + 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(vrk::base::app_error_display(stale.error()), "Données invalides : aperçu périmé : relancez l'aperçu");
  EXPECT_EQ(shop->plan_slot.waiting_id(), id);  // the waiting plan stays
  // Raising the flag by hand stands for another run in progress. The busy check must come before
  // the plan is taken, otherwise the user would lose it.
  flags().busy = true;
  auto busy = apply(id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(vrk::base::app_error_display(busy.error()), "Données invalides : une opération est déjà en cours");
  EXPECT_EQ(shop->plan_slot.waiting_id(), id);  // refused as busy: the user's plan is kept
  EXPECT_TRUE(flags().busy);                      // the other run's flag is not ours to clear
  flags().busy = false;
  connector->bulk = all_ok;
  ASSERT_TRUE(apply(id));
  // The successful run has consumed the plan, so the same id is now refused as stale.
  auto again = apply(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), vrk::base::AppError::validation("aperçu périmé : relancez l'aperçu"));
  EXPECT_FALSE(flags().busy);
}

TEST_F(BulkApplyTest, ResultsArePairedByPositionAndCountsAddUp) {
  // Rows 1..5: ok, conflict with a number, conflict with a string, an answer for another
  // id, then no answer at all.
  connector->bulk = [](const BulkRequest& r) -> vrk::base::Result<BulkResponse> {
    BulkResponse a;
    // Four results are given for five rows. The fourth carries id 99 where row 4 was sent, so it
    // counts as an error although its status is ok. The fifth row has no result and is an error
    // too.
    a.results = {{r.rows[0].id, RowStatus::ok, std::nullopt, std::nullopt},
                 {r.rows[1].id, RowStatus::conflict, std::nullopt, vrk::records::FieldValues{{"price", Json(12.5)}}},
                 {r.rows[2].id, RowStatus::conflict, std::nullopt, vrk::records::FieldValues{{"price", Json("9.90")}}},
                 {99, RowStatus::ok, std::nullopt, std::nullopt}};
    return a;
  };
  const auto id = store(price_lines(5));
  auto r = apply(id);
  ASSERT_TRUE(r);
  const BulkReport& rep = r->report;
  // The counts cover each row once: 1 ok, 2 conflicts, 2 errors and 0 not sent make the 5 rows of
  // the plan.
  EXPECT_EQ(std::tuple(rep.ok, rep.conflicts, rep.errors, rep.not_sent), std::tuple(1u, 2u, 2u, 0u));
  EXPECT_EQ(
      write_bulk_report(rep),
      R"({"ok":1,"conflicts":2,"errors":2,"notSent":0,"stopped":null,"problems":[)"
      R"j({"id":2,"status":"conflict","message":"modifié entre-temps (actuel : 12,50 €)","current":"12.5","label":"R2 · Produit 2"},)j"
      R"j({"id":3,"status":"conflict","message":"modifié entre-temps (actuel : 9,90 €)","current":"9.90","label":"R3 · Produit 3"},)j"
      R"j({"id":4,"status":"error","message":"réponse de la boutique pour un autre id (99)","current":null,"label":"R4 · Produit 4"},)j"
      R"({"id":5,"status":"error","message":"ligne sans réponse de la boutique","current":null,"label":"R5 · Produit 5"}]})");
  const auto c = changes(r->action_id);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].status, "ok");
  EXPECT_EQ(c[1].message, "modifié entre-temps (actuel : 12,50 €)");
  EXPECT_EQ(c[4].status, "error");
  const auto a = action(r->action_id);
  // Conflicts and row errors do not stop a run: the action is closed as "done", with the same
  // counts as the report.
  EXPECT_EQ(std::tuple(a.status, a.ok, a.conflicts, a.errors), std::tuple("done", 1, 2, 2));
  EXPECT_EQ(bulk_activity()["summary"], "1 OK · 2 conflits · 2 erreurs");
}

TEST_F(BulkApplyTest, ConflictWithoutCurrentValuesAndAShopMessage) {
  connector->bulk = [](const BulkRequest& r) -> vrk::base::Result<BulkResponse> {
    BulkResponse a;
    // Three shapes with less to report. A conflict without current values shows "?" in its
    // message, an error keeps the shop's own text, and an error without text keeps a null message.
    a.results = {{r.rows[0].id, RowStatus::conflict, std::nullopt, std::nullopt},
                 {r.rows[1].id, RowStatus::error, "prix refusé", std::nullopt},
                 {r.rows[2].id, RowStatus::error, std::nullopt, std::nullopt}};
    return a;
  };
  auto r = apply(store(price_lines(3)));
  ASSERT_TRUE(r);
  EXPECT_EQ(
      vrk::base::write_json(r->report.problems),
      R"j([{"id":1,"status":"conflict","message":"modifié entre-temps (actuel : ?)","current":null,"label":"R1 · Produit 1"},)j"
      R"({"id":2,"status":"error","message":"prix refusé","current":null,"label":"R2 · Produit 2"},)"
      R"({"id":3,"status":"error","message":null,"current":null,"label":"R3 · Produit 3"}])");
}

TEST_F(BulkApplyTest, BatchesProgressAndCacheFollow) {
  std::vector<std::size_t> sizes;
  connector->bulk = [&](const BulkRequest& r) {
    sizes.push_back(r.rows.size());
    EXPECT_EQ(r.station, "Poste A");
    EXPECT_EQ(r.entity, "product");
    return vrk::base::Result<BulkResponse>(all_ok(r));
  };
  // 120 products with a quantity line: batches of 50.
  std::vector<PlanChange> lines = price_lines(120);
  // Product 7 already has a price line, so both changes travel in one row: 121 lines make 120
  // rows, sent as 50, 50 and 20.
  lines.push_back({7, "quantity", "0", "3"});
  auto r = apply(store(lines));
  ASSERT_TRUE(r);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(r->report.ok, 120u);
  ASSERT_EQ(progress.size(), 3u);
  // Progress counts rows, not lines, and is cumulative: 50 after the first batch and 120 after the
  // last.
  EXPECT_EQ(progress[0], Json::parse(R"({"done":50,"total":120,"batch":1,"batches":3})"));
  EXPECT_EQ(progress[2], Json::parse(R"({"done":120,"total":120,"batch":3,"batches":3})"));
  EXPECT_EQ(cached_price(7), "11.000000");
  const auto a = action(r->action_id);
  EXPECT_EQ(std::tuple(a.status, a.ok), std::tuple("done", 120));  // as the report: product 7 once
}

TEST_F(BulkApplyTest, CancelStopsBeforeTheNextBatch) {
  struct Case {
    // Number of the call during which the cancellation arrives. That batch is still finished and
    // counted: in call 1, 50 rows are ok and 120 - 50 = 70 are not sent; in call 2, 100 are ok and
    // 20 are not sent.
    int cancel_in_call;
    std::uint64_t ok, not_sent;
  };
  // 121 changes of 120 products, batches of 50.
  for (const Case& c : {Case{1, 50, 70}, Case{2, 100, 20}}) {
    SCOPED_TRACE(c.cancel_in_call);
    int calls = 0;
    connector->bulk = [&](const BulkRequest& r) {
      // Arrives while that batch is at the shop (the second: while the first is journaled).
      if (++calls == c.cancel_in_call) flags().cancel_requested = true;
      return vrk::base::Result<BulkResponse>(all_ok(r));
    };
    progress.clear();
    flags().cancel_requested = true;  // a request made before the run does not stop it
    std::vector<PlanChange> lines = price_lines(120);
    lines.push_back({1, "name", "a", "b"});
    auto r = apply(store(lines));
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, c.cancel_in_call);
    EXPECT_EQ(r->report.ok, c.ok);
    EXPECT_EQ(r->report.not_sent, c.not_sent);
    EXPECT_EQ(r->report.stopped, "arrêt demandé");
    EXPECT_EQ(progress.size(), static_cast<std::size_t>(c.cancel_in_call));
    const auto a = action(r->action_id);
    EXPECT_EQ(std::tuple(a.status, a.message), std::tuple("stopped", std::optional<std::string>("arrêt demandé")));
    EXPECT_EQ(bulk_activity()["error"], std::to_string(c.ok) + " OK, arrêt : arrêt demandé");
    // Index 110 falls in the third batch, products 101 to 120, which neither case sends, so its
    // change stays pending in the journal.
    EXPECT_EQ(changes(r->action_id)[110].status, "pending");
  }
}

// While the shop works on a batch, the answer of the one before (journaled before it went)
// is written to the cache; the shop never has two batches, and they go in order.
TEST_F(BulkApplyTest, TheNextBatchIsAtTheShopWhileTheLastAnswerIsCached) {
  std::mutex gate_m;
  std::condition_variable gate;
  // Both flags are guarded by gate_m. held says that the cache lock is taken, second that the
  // second batch has reached the shop.
  bool held = false, second = false;
  std::optional<bool> second_while_held;
  std::thread holder;
  std::atomic<int> at_shop{0};
  std::vector<std::uint64_t> firsts;
  connector->bulk = [&](const BulkRequest& r) {
    // The counter goes up on entry and down before the answer, so a second batch sent while one is
    // at the shop would read 2 here.
    EXPECT_EQ(++at_shop, 1);
    firsts.push_back(r.rows.front().id);
    if (firsts.size() == 1) {
      // Holds the cache until the second batch reaches the shop (10 s at most): only a run
      // that posts it before writing the first answer to the cache lets it come in time.
      holder = std::thread([&] {
        // The cache lock is taken before held is announced and kept until this thread ends.
        // Waiting on the gate releases gate_m alone, which lets the second call set its flag while
        // the cache stays blocked.
        std::unique_lock cache(shop->catalog_cache->lock);
        std::unique_lock l(gate_m);
        held = true;
        gate.notify_all();
        // wait_for returns the value of the predicate: true if the second batch came in time,
        // false if the 10 seconds ran out because the run was waiting for the cache.
        second_while_held = gate.wait_for(l, std::chrono::seconds(10), [&] { return second; });
      });
      std::unique_lock l(gate_m);
      // The first answer is not given until the cache is held. Without this wait the run could
      // write the answer before the lock was taken, and the test would prove nothing.
      gate.wait(l, [&] { return held; });
    } else if (firsts.size() == 2) {
      std::lock_guard l(gate_m);
      second = true;
      gate.notify_all();
    }
    BulkResponse answer = all_ok(r);
    // Quantity rows get no product from all_ok, so products are added here to give the run
    // something to write to the cache.
    for (const auto& row : r.rows) answer.rows.push_back(product(row.id, "10.000000"));
    --at_shop;
    return vrk::base::Result<BulkResponse>(std::move(answer));
  };
  // Stock changes go in batches of 50.
  std::vector<PlanChange> lines;
  for (std::uint64_t id = 1; id <= 120; ++id) lines.push_back({id, "quantity", "0", "1"});
  auto r = apply(store(lines));
  // The thread is joined before any ASSERT, since leaving the test with it still joinable would
  // end the program. The join also makes second_while_held readable without a lock.
  holder.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(second_while_held, true);
  EXPECT_EQ(firsts, (std::vector<std::uint64_t>{1, 51, 101}));
  EXPECT_EQ(std::tuple(r->report.ok, r->report.not_sent, r->report.stopped.has_value()), std::tuple(120u, 0u, false));
  // Each row journaled once, every batch's answer in the cache.
  EXPECT_EQ(std::tuple(action(r->action_id).status, action(r->action_id).ok), std::tuple("done", 120));
  for (const auto& ch : changes(r->action_id)) EXPECT_EQ(ch.status, "ok") << ch.product_id;
  EXPECT_EQ(cached_price(120), "10.000000");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1], Json::parse(R"({"done":100,"total":120,"batch":2,"batches":3})"));
}

// What a failed call means for its own batch depends on the error. A refusal leaves its rows
// unsent, so 50 + 50 = 100 are not sent. A lost or failed answer makes its 50 rows errors and
// leaves the last 50 unsent.
TEST_F(BulkApplyTest, AFailedCallStops) {
  struct Case {
    const char* what;
    vrk::base::AppError error;
    std::uint64_t errors, not_sent;
    const char* second_batch_status;
  };
  // 150 rows in batches of 50; the second call fails.
  const std::vector<Case> cases = {
      // The shop refused the request as a whole: nothing of that batch was applied.
      {"refused", vrk::base::AppError::validation("trop de lignes"), 0, 100, "pending"},
      // Sent, answer lost or failed: unknown outcome, journaled as errors, not as unsent.
      {"time-out", vrk::base::AppError::network("Operation timed out"), 50, 50, "error"},
      {"answered 500", vrk::base::AppError::server("HTTP 500"), 50, 50, "error"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    connector->bulk = [&](const BulkRequest& r) -> vrk::base::Result<BulkResponse> {
      if (++calls == 2) return vrk::base::fail(c.error);
      return all_ok(r);
    };
    // Products of unknown outcome are read again; 60 is gone from the shop.
    std::vector<std::uint64_t> reread;
    connector->products_by_ids =
        [&](std::vector<std::uint64_t> ids) -> vrk::base::Result<vrk::records::ProductPage> {
      reread = ids;
      vrk::records::ProductPage page;
      // The page answers for 49 of the 50 ids and names 60 as missing, so the run must cope with a
      // reread that does not return everything it asked for.
      for (auto id : ids)
        if (id != 60) page.items.push_back(product(id, "12.000000"));
      page.missing_ids = std::vector<std::uint64_t>{60};
      return page;
    };
    progress.clear();
    std::vector<PlanChange> lines;
    for (std::uint64_t id = 1; id <= 150; ++id) lines.push_back({id, "quantity", "0", "1"});
    auto r = apply(store(lines));
    ASSERT_TRUE(r) << c.what;
    const BulkReport& rep = r->report;
    const std::string text = vrk::base::app_error_display(c.error);
    EXPECT_EQ(rep.stopped, text) << c.what;
    EXPECT_EQ(rep.ok, 50u) << c.what;
    EXPECT_EQ(rep.errors, c.errors) << c.what;
    EXPECT_EQ(rep.not_sent, c.not_sent) << c.what;
    EXPECT_EQ(rep.ok + rep.conflicts + rep.errors + rep.not_sent, 150u) << c.what;
    EXPECT_EQ(rep.problems.size(), c.errors) << c.what;
    // One event, for the first batch: the failed call reports no progress, even when its rows are
    // counted as errors.
    EXPECT_EQ(progress.size(), 1u) << c.what;
    const auto ch = changes(r->action_id);
    // Index 59 is product 60, in the failed batch of products 51 to 100. Index 139, checked below,
    // is product 140, in the batch that never left.
    EXPECT_EQ(ch[59].status, c.second_batch_status) << c.what;
    if (c.errors) {
      EXPECT_EQ(ch[59].message, std::string(unknown_outcome_prefix) + text) << c.what;
    }
    EXPECT_EQ(ch[139].status, "pending") << c.what;
    EXPECT_EQ(action(r->action_id).status, "stopped") << c.what;
    if (c.errors) {
      ASSERT_EQ(reread.size(), 50u) << c.what;
      // The reread asks for the failed batch alone, 51 to 100. Product 55 was not in the cache at
      // the start, so its price of 12.000000 can come from nowhere else.
      EXPECT_EQ(std::tuple(reread.front(), reread.back()), std::tuple(51u, 100u)) << c.what;
      EXPECT_EQ(cached_price(55), "12.000000") << c.what;
      EXPECT_EQ(cached_price(60), "absent") << c.what;
    } else {
      EXPECT_TRUE(reread.empty()) << c.what;
    }
  }
}

TEST_F(BulkApplyTest, AJournalFailureStopsTheRunAndThePageStillGetsTheReport) {
  int calls = 0;
  connector->bulk = [&](const BulkRequest& r) {
    // The table disappears while the second batch is at the shop, so the first batch is already
    // journaled and the second answer is the one that cannot be.
    if (++calls == 2)
      journal().with([](vrk::store::Journal& j) { return j.db().exec("DROP TABLE changes"); });
    return vrk::base::Result<BulkResponse>(all_ok(r));
  };
  std::vector<PlanChange> lines = price_lines(150);
  lines.push_back({1, "name", "a", "b"});
  auto r = apply(store(lines));
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 2);  // no third batch
  ASSERT_TRUE(r->report.stopped);
  EXPECT_TRUE(r->report.stopped->starts_with("Erreur de la boutique : journal : ")) << *r->report.stopped;
  // Both answered batches count as ok, because the shop did apply them: 100 ok and 50 not sent.
  // The failure is told through the report's stopped text, and apply() still succeeds.
  EXPECT_EQ(r->report.ok, 100u);
  EXPECT_EQ(r->report.not_sent, 50u);
  EXPECT_EQ(cached_price(99), "11.000000");  // the shop changed it: the cache follows
}

TEST_F(BulkApplyTest, ACacheFailureIsReportedAndTheRunGoesOn) {
  int calls = 0;
  connector->bulk = [&](const BulkRequest& r) {
    ++calls;
    return vrk::base::Result<BulkResponse>(all_ok(r));
  };
  ASSERT_TRUE(shop->catalog_cache->cache.db().exec("DROP TABLE products"));
  // One batch, its answer cached after it; three (a quantity line makes batches of 50), the
  // first answers cached while the next batch is at the shop.
  for (const auto& [rows, batches] : {std::pair(12, 1), std::pair(120, 3)}) {
    SCOPED_TRACE(rows);
    calls = 0;
    std::vector<PlanChange> lines = price_lines(rows);
    if (batches > 1) lines.push_back({7, "quantity", "0", "3"});
    auto r = apply(store(lines));
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, batches);
    EXPECT_EQ(r->report.ok, static_cast<std::uint64_t>(rows));
    // Here stopped carries the cache error although every batch was sent and every row is ok. The
    // action is closed as "stopped" with the same text.
    ASSERT_TRUE(r->report.stopped);
    EXPECT_TRUE(r->report.stopped->find("cache local") != std::string::npos) << *r->report.stopped;
    EXPECT_EQ(action(r->action_id).status, "stopped");
    EXPECT_EQ(action(r->action_id).message, r->report.stopped);
  }
}

TEST_F(BulkApplyTest, CreationsAndDeletions) {
  // An id above 2^62 stands for a product that has no id at the shop yet. It identifies the line
  // in the plan and the journal, and must not be sent.
  const std::uint64_t made_up = (std::uint64_t{1} << 62) + 1;
  std::vector<BulkRequest> sent;
  connector->bulk = [&](const BulkRequest& r) -> vrk::base::Result<BulkResponse> {
    sent.push_back(r);
    BulkResponse a;
    // Both rows were sent with id 0, so the answers 5 and 42 are matched by position, and an id
    // that differs from the one sent is not an error here.
    a.results = {{5, RowStatus::ok, std::nullopt, std::nullopt}, {42, RowStatus::ok, std::nullopt, std::nullopt}};
    return a;
  };
  // Id 5: a deletion (undo of a creation) sent as id 0 and answered with the real id.
  auto r = apply(store({{5, "create", R"({"clientKey":"p1-9"})", ""}, {made_up, "create", "", R"({"name":"x"})"}}));
  ASSERT_TRUE(r);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rows[0].id, 0u);
  EXPECT_EQ(sent[0].rows[1].id, 0u);
  EXPECT_EQ(r->report.ok, 2u);
  // Product 5 was in the cache from the start, so its absence shows that the deletion was carried
  // over.
  EXPECT_EQ(cached_price(5), "absent");
  const auto c = changes(r->action_id);
  // The journal keeps the plan's id for the created product, not the 42 the shop answered.
  EXPECT_EQ(c[1].product_id, static_cast<std::int64_t>(made_up));
  EXPECT_EQ(c[1].status, "ok");
}

TEST_F(BulkApplyTest, ACategoryRunReadsTheTreeAtItsEndEvenWhenCancelled) {
  connector->bulk = [&](const BulkRequest& r) {
    // Cancelling during the first call leaves the rest of the 600 changes unsent. The categories
    // already changed still call for a new tree, so get_categories must be the last call.
    flags().cancel_requested = true;
    BulkResponse a;
    for (const auto& row : r.rows) a.results.push_back({row.id, RowStatus::ok, std::nullopt, std::nullopt});
    return vrk::base::Result<BulkResponse>(a);
  };
  connector->categories = [] {
    return vrk::base::Result<std::vector<vrk::records::CategoryRow>>(
        std::vector<vrk::records::CategoryRow>{{1, 0, "Racine", 0, 0, true, true}, {2, 1, "Accueil", 1, 0, true, false}});
  };
  std::vector<PlanChange> lines;
  for (std::uint64_t id = 1; id <= 600; ++id) lines.push_back({id, "categoryActive", "true", "false"});
  auto r = apply(store(lines, "category_edit"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report.stopped, "arrêt demandé");
  EXPECT_EQ(connector->calls().back(), "get_categories()");
  connector->categories = [] {
    return vrk::base::Result<std::vector<vrk::records::CategoryRow>>(vrk::base::fail(vrk::base::AppError::network("x")));
  };
  connector->bulk = [](const BulkRequest& r) {
    BulkResponse a;
    for (const auto& row : r.rows) a.results.push_back({row.id, RowStatus::ok, std::nullopt, std::nullopt});
    return vrk::base::Result<BulkResponse>(a);
  };
  // The change itself succeeded, so a tree that cannot be read is reported in stopped and does not
  // turn the run into a failure.
  auto unread = apply(store({{3, "categoryName", "a", "b"}}, "category_edit"));
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->report.stopped, "arbre non relu : Boutique injoignable : x");
}

TEST_F(BulkApplyTest, OneRunAtATimeWhateverShopIsOpen) {
  // Another shop opened while this one's run goes: its plan is refused as busy and kept,
  // and a cancellation asked there reaches the running run.
  auto other = std::make_shared<ShopSession>();
  other->profile.id = "p2";
  other->connector = connector;
  other->catalog_cache = shop->catalog_cache;
  const auto other_plan = other->plan_slot.put(StoredPlan{0, "price", "Autre", "", std::nullopt, price_lines(1)});
  std::optional<vrk::base::Result<BulkApplyResult>> refused;
  connector->bulk = [&](const BulkRequest& r) {
    // Tried once, from inside the first run's call to the shop, when that run is sure to be in
    // progress. The refusal must leave the other shop's plan in its own slot.
    if (!refused) {
      refused = apply_plan(*app, flags(), journal(), other, other_plan);
      flags().cancel_requested = true;
    }
    return vrk::base::Result<BulkResponse>(all_ok(r));
  };
  std::vector<PlanChange> lines = price_lines(100);
  // The name joins the price line of product 1, which keeps the plan at 100 rows. The first 50 are
  // applied and the cancellation leaves the other 50 unsent.
  lines.push_back({1, "name", "a", "b"});
  auto r = apply(store(lines));
  ASSERT_TRUE(r);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), vrk::base::AppError::validation("une opération est déjà en cours"));
  EXPECT_EQ(other->plan_slot.waiting_id(), other_plan);
  EXPECT_EQ(r->report.stopped, "arrêt demandé");
  EXPECT_EQ(r->report.not_sent, 50u);
}

TEST_F(BulkApplyTest, BackToBackRunsEachKeepTheirOwnActivityRecord) {
  // A second run keeps asking while the first goes; it may start only once the first has
  // finished its activity and closed its action.
  std::vector<std::string> seen;  // the bulk record at each "activity" event, with the flag
  app->set_event_sink([&](std::string_view name, const std::string& payload) {
    if (name != "activity") return;
    for (const auto& a : Json::parse(payload)) {
      if (a["kind"] != "bulk") continue;
      std::string line = a["label"].get<std::string>() + " : ";
      line += a["running"].get<bool>() ? std::string("en cours") : a["summary"].get<std::string>();
      // Reading the flag at the moment of the event shows the order of the ending: the summary
      // must be published while busy is still up. Otherwise the second run could start and
      // overwrite the first one's record.
      line += flags().busy ? " (occupé)" : " (libre)";
      std::lock_guard lock(m);
      // Repeated events with the same text are folded into one, so the list holds changes of state
      // and not the number of events.
      if (seen.empty() || seen.back() != line) seen.push_back(line);
    }
  });
  auto other = std::make_shared<ShopSession>();
  // The same profile as the first shop, so that action() finds the actions of both runs.
  other->profile.id = "p1";
  other->connector = connector;
  other->catalog_cache = shop->catalog_cache;
  const auto second_plan =
      other->plan_slot.put(StoredPlan{0, "price", "Deuxième", "", std::nullopt, price_lines(2)});
  // Also tells whether the second run was launched: the connector is called again by that run and
  // must not start a third.
  std::optional<std::thread> second;
  std::optional<vrk::base::Result<BulkApplyResult>> second_result;
  connector->bulk = [&](const BulkRequest& r) {
    if (!second) {
      second.emplace([&] {
        for (;;) {
          auto got = apply_plan(*app, flags(), journal(), other, second_plan);
          // Only the busy refusal is tried again. A success or another error ends the loop, so an
          // unexpected refusal fails the test instead of spinning forever.
          if (got || got.error() != vrk::base::AppError::validation(busy_text)) {
            second_result = std::move(got);
            return;
          }
          std::this_thread::yield();
        }
      });
      // Gives the second thread time to meet the busy flag while the first run is still at the
      // shop.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return vrk::base::Result<BulkResponse>(all_ok(r));
  };
  const auto first_plan =
      shop->plan_slot.put(StoredPlan{0, "price", "Premier", "", std::nullopt, price_lines(3)});
  auto first = apply(first_plan);
  ASSERT_TRUE(first);
  second->join();
  ASSERT_TRUE(second_result && *second_result);
  EXPECT_EQ(action(first->action_id).status, "done");
  EXPECT_EQ(action((*second_result)->action_id).status, "done");
  EXPECT_EQ(seen, (std::vector<std::string>{"Premier : en cours (occupé)", "Premier : 3 OK (occupé)",
                                            "Deuxième : en cours (occupé)", "Deuxième : 2 OK (occupé)"}));
  EXPECT_FALSE(flags().busy);
}

TEST(BulkSummary, Texts) {
  // The fields are ok, conflicts, errors, not sent, stopped and problems. Conflicts or errors at
  // zero are left out, and a count of 1 takes the singular.
  EXPECT_EQ(bulk_summary({3, 0, 2, 0, std::nullopt, {}}), "3 OK · 2 erreurs");
  EXPECT_EQ(bulk_summary({3, 1, 0, 0, std::nullopt, {}}), "3 OK · 1 conflit");
  // With a stop text, the summary keeps the ok count and the reason; the conflict, the 2 errors
  // and the 5 unsent rows are not mentioned.
  EXPECT_EQ(bulk_summary({3, 1, 2, 5, "arrêt demandé", {}}), "3 OK, arrêt : arrêt demandé");
  EXPECT_EQ(bulk_summary({12480, 1200, 1, 0, std::nullopt, {}}),
            "12\u202f480 OK · 1\u202f200 conflits · 1 erreur");
  EXPECT_EQ(write_bulk_progress({500, 1200, 1, 3}), R"({"done":500,"total":1200,"batch":1,"batches":3})");
}

}  // namespace
}  // namespace vrk::app

namespace vrk::app {
namespace {

// The field decides the format, not the text: "0" is "Non" for active but stays "0" for reference.
// Prices show at least two decimals and keep further ones that count, as in 79,3152 €. Text that
// is no number, such as "n/a", passes through unchanged.
TEST(ConflictValueText, WrittenAsTheScreensWriteTheField) {
  const std::string nnbsp = "\u202F";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"price", "111.110000", "111,11 €"},
      {"price", "1234.5", "1" + nnbsp + "234,50 €"},
      {"wholesalePrice", "79.3152", "79,3152 €"},
      {"price", "n/a", "n/a"},
      {"quantity", "12000", "12" + nnbsp + "000"},
      {"weight", "0.300000", "0,3"},
      {"active", "true", "Oui"},
      {"active", "0", "Non"},
      {"categoryActive", "1", "Oui"},
      {"reference", "0", "0"},
      {"groupReduction", "5.00", "5 %"},
      {"tracking", "6A123", "6A123"},
      {"groups", "[3,4]", "[3,4]"},
  };
  for (const auto& [field, text, shown] : cases)
    EXPECT_EQ(screen_value(field, text), shown) << field << " " << text;
}

}  // namespace
}  // namespace vrk::app
