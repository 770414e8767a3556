// The order state preview, the single tracking plan and the picking locks through the
// dispatcher, against the loopback fake shop.
#include <gtest/gtest.h>

#include <numeric>

#include "orders/orders.hpp"
#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;
using Ids = std::vector<std::uint64_t>;

// Counts up from `from` by one for each slot, so range_ids(1, 3) is 1, 2, 3 and a zero n gives an
// empty list.
Ids range_ids(std::uint64_t from, std::size_t n) {
  Ids ids(n);
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

// Each test drives commands through the dispatcher and checks them from two other sides: the fake
// shop's own control calls, which change or read an order without going through the application,
// and the session's plan slot. Clear the fake's log just before the command under test, since the
// helpers that read it return everything logged since then.
class OrderChangesTest : public testing::ShopTest {
 protected:
  // Opens `fake` under a profile of this station, without a catalog copy; answers its id.
  std::string open_as(const FakeShop& fake, const std::string& station) {
    // The station given here is the name the shop records as holder of a lock. The id answered by
    // save_profile is what catalog_open needs, and a test keeps it to come back to the same
    // station later.
    Json input = {{"id", nullptr},          {"kind", "webservice"},   {"name", "Poste " + station},
                  {"url", fake.url},        {"clientId", ""},         {"secret", fake.api_key},
                  {"station", station},     {"devInsecureTls", true}, {"httpUser", ""},
                  {"httpPassword", nullptr}};
    const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
    ok("catalog_open", {{"profileId", id}});
    return id;
  }
  // The bodies of the bulk writes sent since the last clear_log.
  static std::vector<Json> bulk_bodies(const FakeShop& fake) {
    // Kept in the order sent, because callers compare whole sequences of chunks; requests to other
    // routes are dropped.
    std::vector<Json> out;
    for (const auto& e : fake.log())
      if (e["target"] == "/api/vrk_bulk") out.push_back(Json::parse(e["body"].get<std::string>()));
    return out;
  }
  // Goes straight to the shop, so a preview that shows the change must have read the order again
  // after it.
  void edit_order(const FakeShop& fake, std::uint64_t id, const Json& set) {
    fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", set}});
  }
  Json stored_order(const FakeShop& fake, std::uint64_t id) {
    return fake.control(HttpMethod::Get, "state?entity=order&id=" + std::to_string(id));
  }
  // The waiting plan, looked at and put back as it was.
  StoredPlan waiting_plan() {
    // Looking at a plan means taking it out of the slot, so it has to be put back, or a later
    // bulk_apply or waiting_id would find nothing. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value; with no plan waiting, the test fails and an empty
    // plan is returned.
    auto s = shop();
    const auto id = s->plan_slot.waiting_id();
    EXPECT_TRUE(id.has_value());
    auto plan = s->plan_slot.take(id.value_or(0));
    EXPECT_TRUE(plan.has_value());
    if (!plan) return {};
    s->plan_slot.put(*plan);
    return *plan;
  }
  // The bulk writes sent since the last clear_log: the lock operation and the row count of each.
  static std::vector<std::pair<std::string, std::size_t>> lock_posts(const FakeShop& fake) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& body : bulk_bodies(fake)) {
      EXPECT_EQ(body["entity"], "order");
      // The operation is read from the first row alone and stands for the whole body; a body with
      // no rows gives an empty name instead of an index out of range.
      out.emplace_back(body["rows"].empty() ? "" : body["rows"][0]["set"]["lock"].get<std::string>(),
                       body["rows"].size());
    }
    return out;
  }
  // The answer's text as the page gets it, members in their written order.
  std::string answer_text(const std::string& cmd, Json args) {
    // Returned unparsed, so that a comparison covers the member order and the whole content at
    // once.
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value;
    return a.value;
  }
  // Takes both shapes of the lock answer: plain ids as in "taken", and [id, message] pairs as in
  // "refused", where the id comes first.
  static Ids ids_of(const Json& list) {
    Ids out;
    for (const auto& v : list)
      out.push_back(v.is_array() ? v[0].get<std::uint64_t>() : v.get<std::uint64_t>());
    return out;
  }
};

// ---- the state preview ----

TEST_F(OrderChangesTest, StatePreviewClassifiesTheOrdersReadLive) {
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  // State 4 Expédié and 5 Livré are shipped, 2 and 3 are not, 9 sends no e-mail.
  edit_order(fake, 5, {{"stateId", 2}, {"tracking", "6A500"}, {"lockedBy", nullptr}});
  edit_order(fake, 9, {{"stateId", 2}, {"tracking", ""}, {"lockedBy", nullptr}});
  // Caisse is the station that open() uses, so this lock is the session's own and must not exclude
  // the order.
  edit_order(fake, 7, {{"stateId", 3}, {"tracking", "6A700"}, {"lockedBy", "Caisse"}});
  edit_order(fake, 3, {{"stateId", 4}, {"tracking", "6A300"}, {"lockedBy", nullptr}});
  edit_order(fake, 11, {{"stateId", 4}, {"tracking", "6A110"}, {"lockedBy", "Entrepôt"}});
  edit_order(fake, 12, {{"stateId", 5}, {"tracking", ""}, {"lockedBy", ""}});
  edit_order(fake, 13, {{"stateId", 77}, {"tracking", ""}, {"lockedBy", nullptr}});
  edit_order(fake, 14,
             {{"stateId", 2},
              {"tracking", ""},
              {"firstname", "Marie"},
              {"lastname", "Dupont"},
              {"reference", "XKBKNABJK"}});

  struct Case {
    std::string name;
    Ids ids;
    std::uint64_t state;
    bool email, skip;
    // Each line as id:note in the answer's order ("" for no note); the plan lines' ids.
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    Ids plan;
    // changed, emails, excluded, alreadyShipped, locked, noTracking
    std::array<std::uint64_t, 6> counts;
    std::string label;
  };
  // One order gets one note, and the cases fix which reason wins: a lock held elsewhere, then
  // already in the target state, then already shipped, then no tracking. Order 12 has no tracking,
  // yet going from 5 to 4 it counts as already shipped and not under noTracking. The last two
  // reasons apply only when the target state is a shipped one.
  const std::vector<Case> cases = {
      {"the four of the example, quiet",
       {5, 9, 7, 3},
       4,
       false,
       false,
       {{9, "Sans suivi"}, {3, "Déjà à ce statut"}, {7, ""}, {5, ""}},
       {5, 9, 7},
       {3, 0, 1, 0, 0, 1},
       "Statut « Expédié » : 3 commandes (sans e-mail)"},
      {"an id the shop does not return, and one asked twice",
       {5, 999999, 9, 5},
       4,
       true,
       false,
       {{9, "Sans suivi"}, {5, ""}},
       {5, 9},
       {2, 2, 0, 0, 0, 1},
       "Statut « Expédié » : 2 commandes"},
      {"locked elsewhere beats already in the state",
       {11, 3},
       4,
       true,
       false,
       {{11, "Verrou Entrepôt · exclue"}, {3, "Déjà à ce statut"}},
       {},
       {0, 0, 2, 0, 1, 0},
       "Statut « Expédié » : 0 commande"},
      {"shipped to shipped, kept",
       {12, 5},
       4,
       true,
       false,
       {{12, "Déjà expédiée"}, {5, ""}},
       {12, 5},
       {2, 2, 0, 1, 0, 0},
       "Statut « Expédié » : 2 commandes"},
      {"shipped to shipped, skipped",
       {12, 5},
       4,
       true,
       true,
       {{12, "Déjà expédiée · exclue"}, {5, ""}},
       {5},
       {1, 1, 1, 1, 0, 0},
       "Statut « Expédié » : 1 commande"},
      {"delivered from shipped",
       {3, 9},
       5,
       false,
       true,
       {{9, "Sans suivi"}, {3, "Déjà expédiée · exclue"}},
       {9},
       {1, 0, 1, 1, 0, 1},
       "Statut « Livré » : 1 commande (sans e-mail)"},
      {"an unknown current state is not shipped",
       {13},
       4,
       true,
       false,
       {{13, "Sans suivi"}},
       {13},
       {1, 1, 0, 0, 0, 1},
       "Statut « Expédié » : 1 commande"},
      {"towards a state that is not shipped",
       {3, 12, 9, 14},
       3,
       true,
       true,
       {{14, ""}, {12, ""}, {9, ""}, {3, ""}},
       {3, 12, 9, 14},
       {4, 4, 0, 0, 0, 0},
       "Statut « En cours de préparation » : 4 commandes"},
      {"e-mail asked, the state sends none",
       {5, 9},
       9,
       true,
       false,
       {{9, ""}, {5, ""}},
       {5, 9},
       {2, 0, 0, 0, 0, 0},
       "Statut « Préparation terminée » : 2 commandes"},
      {"no ids", {}, 4, true, false, {}, {}, {0, 0, 0, 0, 0, 0}, "Statut « Expédié » : 0 commande"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = ok("orders_state_preview",
                      {{"ids", c.ids}, {"stateId", c.state}, {"email", c.email}, {"skipShipped", c.skip}});
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (const auto& l : r["lines"]) {
      lines.emplace_back(l["id"].get<std::uint64_t>(),
                         l["note"].is_null() ? "" : l["note"].get<std::string>());
      // The expected plan also tells which lines change: an order left out of it must show a null
      // newStateId.
      const bool changed = std::find(c.plan.begin(), c.plan.end(), lines.back().first) != c.plan.end();
      EXPECT_EQ(l["newStateId"], changed ? Json(c.state) : Json()) << l.dump();
    }
    EXPECT_EQ(lines, c.lines);
    // Same order as Case::counts. The e-mail count equals the changed count when e-mail is asked
    // and the state sends one, and is zero otherwise, as for state 9.
    const std::array<std::uint64_t, 6> counts = {r["changed"],        r["emails"], r["excluded"],
                                                 r["alreadyShipped"], r["locked"], r["noTracking"]};
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(r["label"], c.label);

    const StoredPlan plan = waiting_plan();
    // Holds for the cases that change nothing too: a preview with no line to apply still leaves
    // its plan waiting under the id it answered.
    EXPECT_EQ(plan.plan_id, r["planId"].get<std::uint64_t>());
    EXPECT_EQ(plan.kind, "order_state");
    EXPECT_EQ(plan.label, c.label);
    // Compared as text, so the member order counts. The e-mail flag is the one asked, even for
    // state 9, which sends none; skipShipped is not kept, since its effect is already in the
    // lines.
    EXPECT_EQ(plan.params, std::string(R"({"email":)") + (c.email ? "true" : "false") + R"(,"stateId":)" +
                               std::to_string(c.state) + "}");
    Ids planned;
    for (const auto& line : plan.lines) {
      planned.push_back(line.id);
      // The e-mail choice travels in the field name of each line, which is how two plans towards
      // the same state can differ when they are applied.
      EXPECT_EQ(line.field, c.email ? "state" : "stateQuiet");
      EXPECT_EQ(line.new_, std::to_string(c.state));
      // The old value is the state the shop holds now, as decimal text; nothing has been written
      // yet, so reading it after the preview gives the same number.
      EXPECT_EQ(line.old, std::to_string(stored_order(fake, line.id)["stateId"].get<std::uint64_t>()));
    }
    EXPECT_EQ(planned, c.plan);
  }

  // One line in full, members in the record's order, with its level.
  const auto raw = call("orders_state_preview",
                        {{"ids", {14, 3}}, {"stateId", 4}, {"email", true}, {"skipShipped", false}});
  // Stops here on failure, because the searches below would only compare an error text with the
  // expected lines.
  ASSERT_TRUE(raw.ok);
  EXPECT_NE(raw.value.find(R"("lines":[{"id":14,"reference":"XKBKNABJK","customer":"Marie D.","stateId":2,)"
                           R"("newStateId":4,"tracking":"","note":"Sans suivi","level":"err"},)"
                           R"({"id":3,"reference":")"),
            std::string::npos)
      << raw.value;
  // An excluded order keeps its current state and tracking in the line; only newStateId turns
  // null, and the level becomes "off".
  EXPECT_NE(
      raw.value.find(
          R"("stateId":4,"newStateId":null,"tracking":"6A300","note":"Déjà à ce statut","level":"off"})"),
      std::string::npos);
  // Order 3 is the excluded one and order 14 the changed one, which is also the one without
  // tracking.
  EXPECT_NE(
      raw.value.find(R"(,"label":"Statut « Expédié » : 1 commande","changed":1,"emails":1,"excluded":1,)"
                     R"("alreadyShipped":0,"locked":0,"noTracking":1,"lines":)"),
      std::string::npos);
}

TEST_F(OrderChangesTest, StatePreviewFailuresStoreNothing) {
  FakeShop fake({"--orders", "20", "--order-days", "60"});
  EXPECT_EQ(refusal("orders_state_preview",
                    {{"ids", {1}}, {"stateId", 4}, {"email", true}, {"skipShipped", false}}),
            "aucune boutique ouverte");
  open(fake);
  // A valid plan left waiting on purpose: the failures below are measured by whether it is still
  // there.
  const auto before =
      ok("orders_state_preview", {{"ids", {1}}, {"stateId", 2}, {"email", true}, {"skipShipped", false}});
  fake.clear_log();
  EXPECT_EQ(refusal("orders_state_preview",
                    {{"ids", {1, 2}}, {"stateId", 10}, {"email", true}, {"skipShipped", false}}),
            "statut inconnu");
  // This one-row page is the only request sent, so an unknown state is refused before the asked
  // orders are read.
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"GET /api/vrk_orders?after_id=0&limit=1&days=90"}));
  // The orders' read fails: that error, and the plan before stays.
  fake.fault({{"route", "vrk_orders"}, {"status", 500}, {"after", 1}, {"times", 1}});
  // The fault lets one vrk_orders request through, the one-row page, and hits the next, which
  // reads the orders themselves.
  const auto failed =
      call("orders_state_preview", {{"ids", {1}}, {"stateId", 2}, {"email", true}, {"skipShipped", false}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(Json::parse(failed.value)["kind"], "Server") << failed.value;
  // A failed preview must not take the place of the plan that waited before it.
  EXPECT_EQ(shop()->plan_slot.waiting_id(), before["planId"].get<std::uint64_t>());
  // skipShipped is missing here: the command refuses and does not assume a value.
  EXPECT_FALSE(call("orders_state_preview", {{"ids", {1}}, {"stateId", 2}, {"email", true}}).ok);
}

TEST_F(OrderChangesTest, StatePlansApplyWithOrWithoutTheEmail) {
  FakeShop fake({"--orders", "20", "--order-days", "60"});
  open(fake);
  // All three start unshipped and with a tracking number, so skipShipped excludes none of them and
  // the ok counts are exact.
  for (std::uint64_t id : {2, 4, 6}) edit_order(fake, id, {{"stateId", 2}, {"tracking", "6A1"}});
  fake.control(HttpMethod::Post, "emails");

  // Applied before the quiet preview is asked for, because one plan waits at a time.
  const Json loud =
      ok("orders_state_preview", {{"ids", {2, 4}}, {"stateId", 4}, {"email", true}, {"skipShipped", true}});
  const Json applied = ok("bulk_apply", {{"planId", loud["planId"]}});
  EXPECT_EQ(applied["report"]["ok"], 2) << applied.dump();
  const Json quiet =
      ok("orders_state_preview", {{"ids", {6}}, {"stateId", 4}, {"email", false}, {"skipShipped", true}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", quiet["planId"]}})["report"]["ok"], 1);

  for (std::uint64_t id : {2, 4, 6}) EXPECT_EQ(stored_order(fake, id)["stateId"], 4) << id;
  // Order 6 reached state 4 as well but is absent here, which is the whole difference between the
  // two plans.
  EXPECT_EQ(fake.control(HttpMethod::Get, "emails")["emails"],
            Json::parse(R"([{"orderId":2,"stateId":4},{"orderId":4,"stateId":4}])"));
  const Json journal = ok("journal_list");
  // The entries are indexed below, so a shorter journal must stop the test. The latest run comes
  // first: the quiet one at 0, the one with e-mails at 1.
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[0]["kind"], "order_state");
  EXPECT_EQ(journal[0]["label"], "Statut « Expédié » : 1 commande (sans e-mail)");
  EXPECT_EQ(journal[1]["kind"], "order_state");
  EXPECT_EQ(journal[1]["ok"], 2);
}

// ---- the single tracking plan ----

TEST_F(OrderChangesTest, TrackingPlanOfOneOrder) {
  FakeShop fake({"--orders", "20", "--order-days", "60"});
  open(fake);
  // Locked by the session's own station, which must not stop a tracking plan; order 8 is held by
  // another one and is refused further down.
  edit_order(fake, 6, {{"reference", "XKBKNABJK"}, {"tracking", "6A000"}, {"lockedBy", "Caisse"}});
  edit_order(fake, 8, {{"lockedBy", "Entrepôt"}});

  struct Case {
    std::string tracking, stored, label;
  };
  // Blanks are cut at both ends, the tab and the no-break space included, while a space inside the
  // number stays. Text made of blanks alone clears the tracking and changes the label. The value
  // already stored still gives a plan.
  const std::vector<Case> cases = {
      {"  6A12345678901  ", "6A12345678901", "Suivi XKBKNABJK : 6A12345678901"},
      {"\t6A 123\u00a0", "6A 123", "Suivi XKBKNABJK : 6A 123"},
      {"", "", "Suivi XKBKNABJK : effacé"},
      {"   ", "", "Suivi XKBKNABJK : effacé"},
      {"6A000", "6A000", "Suivi XKBKNABJK : 6A000"},
  };
  for (const auto& c : cases) {
    const Json id = ok("order_tracking_plan", {{"id", 6}, {"tracking", c.tracking}});
    // The answer is the bare plan id, not an object, and it can be handed to bulk_apply as it is.
    ASSERT_TRUE(id.is_number_unsigned()) << id.dump();
    const StoredPlan plan = waiting_plan();
    EXPECT_EQ(plan.plan_id, id.get<std::uint64_t>());
    EXPECT_EQ(plan.kind, "order_tracking");
    EXPECT_EQ(plan.label, c.label);
    EXPECT_EQ(plan.params, R"({"orderId":6})");
    // The old value stays 6A000 through all the cases, because planning writes nothing to the
    // shop.
    EXPECT_EQ(plan.lines, (std::vector<PlanChange>{{6, "tracking", "6A000", c.stored}})) << c.tracking;
  }

  // Applied, the shop holds it; the next plan's old value is the one just written.
  const Json id = ok("order_tracking_plan", {{"id", 6}, {"tracking", " 6A999 "}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", id}})["report"]["ok"], 1);
  EXPECT_EQ(stored_order(fake, 6)["tracking"], "6A999");
  EXPECT_EQ(ok("journal_list")[0]["kind"], "order_tracking");
  ok("order_tracking_plan", {{"id", 6}, {"tracking", ""}});
  // Had the old value come from something read before the write, it would still be 6A000.
  EXPECT_EQ(waiting_plan().lines[0].old, "6A999");

  const auto kept = shop()->plan_slot.waiting_id();
  EXPECT_EQ(refusal("order_tracking_plan", {{"id", 999999}, {"tracking", "6A1"}}), "commande introuvable");
  EXPECT_EQ(refusal("order_tracking_plan", {{"id", 8}, {"tracking", "6A1"}}),
            "commande en préparation sur Entrepôt");
  // Both refusals above, the unknown order and the one locked elsewhere, leave the waiting plan as
  // it was.
  EXPECT_EQ(shop()->plan_slot.waiting_id(), kept);
}

// ---- the picking locks ----

TEST_F(OrderChangesTest, LocksInChunksInTheStationsName) {
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  EXPECT_EQ(refusal("orders_lock", {{"ids", {1}}, {"op", "Take"}}), "aucune boutique ouverte");
  const auto a = open_as(fake, "A");
  fake.clear_log();
  // The operation must match exactly: other letter cases and surrounding blanks are refused, and
  // before any request is sent, as the empty target list below confirms.
  for (const char* op : {"Take", "TAKE", " take", "lock", ""})
    EXPECT_EQ(refusal("orders_lock", {{"ids", {1, 2}}, {"op", op}}), "verrou : take, refresh ou release")
        << op;
  EXPECT_EQ(answer_text("orders_lock", {{"ids", Json::array()}, {"op", "take"}}),
            R"({"taken":[],"refused":[]})");
  EXPECT_TRUE(fake.targets().empty());

  // 1,001 ids: 500, 500 and 1 rows, each with the station; the ids the shop has not are refused.
  auto ids = range_ids(1, 1001);
  ids[1000] = 2;  // the last chunk takes again an order it already holds
  const Json taken = ok("orders_lock", {{"ids", ids}, {"op", "take"}});
  // Runs on across the chunks, so ids[rows] is the id expected at that place in the whole request:
  // the first row of the second chunk is ids[500].
  std::size_t rows = 0;
  std::vector<std::size_t> sizes;
  for (const auto& body : bulk_bodies(fake)) {
    EXPECT_EQ(body["entity"], "order");
    EXPECT_EQ(body["station"], "A");
    sizes.push_back(body["rows"].size());
    for (const auto& row : body["rows"]) {
      EXPECT_EQ(row, (Json{{"id", ids[rows]}, {"set", {{"lock", "take"}}}})) << row.dump();
      ++rows;
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  // Order 2 was sent in the first chunk and again as the last row. It ends the list because a
  // station that takes its own lock again succeeds.
  const Ids got = ids_of(taken["taken"]);
  ASSERT_GE(got.size(), 30u);
  EXPECT_EQ(got.front(), 1u);
  EXPECT_EQ(got.back(), 2u);
  // Every row sent ends in one of the two lists, a repeated id counted twice, so the sizes add up
  // to the 1,001 rows and not to the number of distinct ids.
  EXPECT_EQ(got.size() + taken["refused"].size(), 1001u);
  EXPECT_EQ(taken["refused"][0][1],
            "commande " + std::to_string(taken["refused"][0][0].get<std::uint64_t>()) + " introuvable");
  EXPECT_EQ(stored_order(fake, 3)["lockedBy"], "A");

  // Another station: refused with the holder's name; refresh and release as the holder.
  open_as(fake, "B");
  // The profile opened just before gives the session another station, while the locks stay in the
  // shop under A.
  EXPECT_EQ(answer_text("orders_lock", {{"ids", {3, 4}}, {"op", "take"}}),
            R"({"taken":[],"refused":[[3,"verrouillée par A"],[4,"verrouillée par A"]]})");
  ok("catalog_open", {{"profileId", a}});
  EXPECT_EQ(answer_text("orders_lock", {{"ids", {3, 4}}, {"op", "refresh"}}),
            R"({"taken":[3,4],"refused":[]})");
  // Asked as 4, 3 and answered as 4, 3: the list follows the request and is not sorted.
  EXPECT_EQ(answer_text("orders_lock", {{"ids", {4, 3}}, {"op", "release"}}),
            R"({"taken":[4,3],"refused":[]})");
  EXPECT_TRUE(stored_order(fake, 3)["lockedBy"].is_null());

  // A refusal without a message; the ids are those the results name, in their order.
  fake.fault(
      {{"route", "vrk_bulk"},
       {"status", 200},
       {"body",
        R"({"results":[{"id":8,"status":"ok"},{"id":7,"status":"conflict","message":null},)"
        R"({"id":9,"status":"error","message":""},{"id":5,"status":"error","message":"x"}],"rows":[]})"},
       {"times", 1}});
  // Ids 9 and 5 were not asked but are in the answer, so the lists come from the shop's results
  // alone. A null or empty message becomes the default word, and a given one is kept.
  EXPECT_EQ(answer_text("orders_lock", {{"ids", {7, 8}}, {"op", "take"}}),
            R"({"taken":[8],"refused":[[7,"refusé"],[9,"refusé"],[5,"x"]]})");
}

TEST_F(OrderChangesTest, AFailedTakeReleasesWhatItSent) {
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open_as(fake, "A");
  Ids real;
  const Json live = ok("orders_list_live");
  for (const auto& o : live["items"]) real.push_back(o["id"].get<std::uint64_t>());
  // The chunks below are cut at the twentieth order, so any other count would break their layout
  // or run past the end.
  ASSERT_EQ(real.size(), 40u) << live.dump().substr(0, 300);
  // Real orders in the first two chunks, unknown ids around them.
  Ids ids(real.begin(), real.begin() + 20);
  // 20 real orders and 480 unknown ids fill the first chunk of 500 exactly, so the next real order
  // opens the second.
  for (auto extra : range_ids(100000, 480)) ids.push_back(extra);
  ids.insert(ids.end(), real.begin() + 20, real.end());
  // With the other 20 orders this makes 700 ids: a second chunk of 500 and a third of 200. Both of
  // the first two chunks therefore have locks that could be left behind.
  for (auto extra : range_ids(200000, 680)) ids.push_back(extra);
  ASSERT_EQ(ids.size(), 1200u);
  // Asks the shop about each real order, so it counts locks really held, whatever the command
  // answered.
  const auto held = [&] {
    std::size_t n = 0;
    for (auto id : real)
      if (!stored_order(fake, id)["lockedBy"].is_null()) ++n;
    return n;
  };

  struct Case {
    std::string name;
    Json fault;
    std::string op;
    std::string kind;
    // The writes expected, in order, as operation and row count.
    std::vector<std::pair<std::string, std::size_t>> posts;
    std::size_t held_after;
  };
  // Each fault hits only the second write, so the releases that follow go through. The failed
  // chunk is released too, because its answer does not tell whether it was applied: in the cut
  // case it was. The third chunk was not sent and so is not released. A failed refresh sends no
  // release, as its locks were held before it began.
  const std::vector<Case> cases = {
      {"a 500 on the second take",
       {{"route", "vrk_bulk"}, {"status", 500}, {"after", 1}, {"times", 1}},
       "take",
       "Server",
       {{"take", 500}, {"take", 500}, {"release", 500}, {"release", 500}},
       0},
      {"the second take applied, its answer cut",
       {{"route", "vrk_bulk"}, {"cut", true}, {"after", 1}, {"times", 1}},
       "take",
       "Server",
       {{"take", 500}, {"take", 500}, {"release", 500}, {"release", 500}},
       0},
      {"a refresh failing keeps the locks",
       {{"route", "vrk_bulk"}, {"status", 500}, {"after", 1}, {"times", 1}},
       "refresh",
       "Server",
       {{"refresh", 500}, {"refresh", 500}},
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refresh needs locks already held. They are taken before the log is cleared and the fault
    // set, so this write is neither among those compared nor the one the fault lets through.
    if (c.op == "refresh") ok("orders_lock", {{"ids", real}, {"op", "take"}});
    fake.clear_log();
    fake.fault(c.fault);
    const auto failed = call("orders_lock", {{"ids", ids}, {"op", c.op}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(Json::parse(failed.value)["kind"], c.kind) << failed.value;
    EXPECT_EQ(lock_posts(fake), c.posts);
    EXPECT_EQ(held(), c.held_after);
  }
  // What goes back is every id sent, in order: the first 1,000.
  ok("orders_lock", {{"ids", real}, {"op", "release"}});
  fake.clear_log();
  fake.fault({{"route", "vrk_bulk"}, {"status", 500}, {"after", 1}, {"times", 1}});
  EXPECT_FALSE(call("orders_lock", {{"ids", ids}, {"op", "take"}}).ok);
  Ids released;
  for (const auto& body : bulk_bodies(fake)) {
    // Skips the two takes; the first row is enough to tell, as a request carries one operation.
    if (body["rows"][0]["set"]["lock"] != "release") continue;
    EXPECT_EQ(body["station"], "A");
    for (const auto& row : body["rows"]) released.push_back(row["id"].get<std::uint64_t>());
  }
  // The ids unknown to the shop are in there too: the release repeats what was sent, not what was
  // confirmed.
  EXPECT_EQ(released, Ids(ids.begin(), ids.begin() + 1000));
}

}  // namespace
}  // namespace vrk::app
