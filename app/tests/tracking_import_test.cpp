// The tracking-number import preview: one table over a fixed set of orders read through
// the in-memory connector, then a paste applied against the loopback fake shop.
#include <gtest/gtest.h>

#include "orders/orders.hpp"
#include "shop_fixture.hpp"
#include "vrk/shop/fake_connector.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;
using vrk::store::PlanChange;

// Builds one order row with the fields the preview looks at. The state is fixed at 2, which is why
// the expected state changes below start from "2" and why asking for state 2 adds no state change
// at all. The lock keeps null and an empty string apart, so both ways of being unlocked can be
// tested.
OrderRow order(std::uint64_t id, std::string reference, std::uint64_t carrier, std::string last = "Dupont",
               std::string tracking = "", std::optional<std::string> locked = std::nullopt) {
  OrderRow o;
  o.id = id;
  o.reference = std::move(reference);
  o.carrier_id = carrier;
  o.state_id = 2;
  o.firstname = "Marie";
  o.lastname = std::move(last);
  o.tracking = std::move(tracking);
  o.locked_by = std::move(locked);
  return o;
}

// Filled by position in the case table, so the field order is part of the contract: {4, false,
// false, false} is state 4, no email, no overwrite, strict format.
struct Options {
  // Null leaves the state alone and plans only the tracking number.
  std::optional<std::uint64_t> ship;
  bool email = true, overwrite = false, lenient = false;
};

// Runs the whole table against one session and one set of orders. Each case therefore has to leave
// nothing behind that changes the next one; the plan a case stores is taken out of the slot before
// the loop goes on.
TEST(TrackingPreview, EveryLineGetsTheFirstStatusThatHolds) {
  ShopSession shop;
  // Locks are judged against this name: order 103, held by "Entrepôt", is refused, while order
  // 112, whose holder is an empty string, counts as free.
  shop.profile.station = "Caisse";
  auto fake = std::make_shared<vrk::shop::FakeConnector>();
  shop.connector = fake;
  fake->orders = [] {
    // Several rows exist to collide. Orders 106 and 107 share a reference, order 108 has the
    // reference "110" which is also the id of another order, order 111 has a carrier missing from
    // the list below, and order 113 has no reference at all.
    vrk::records::OrdersPage page;
    // The shop pages upwards.
    page.items = {order(101, "XKBKNABJK", 2),
                  order(102, "STRASSE", 2),
                  order(103, "LOCKED", 2, "Dupont", "", "Entrepôt"),
                  order(104, "SANSNOM", 2, ""),
                  order(105, "HASTRK", 2, "Dupont", "6A11111111111"),
                  order(106, "SHARED", 2),
                  order(107, "SHARED", 2),
                  order(108, "110", 2),
                  order(109, "CHRONO", 3),
                  order(110, "DIXCENT", 2),
                  order(111, "AILLEURS", 99),
                  order(112, "LIBRE", 2, "Dupont", "", ""),
                  order(113, "", 2)};
    // Id 2 is listed twice on purpose. The later name must win: the expected carrier is
    // "Colissimo", and the format rule of the same name is applied to those orders.
    page.carriers = {{1, "Retrait en magasin"}, {2, "Ancien nom"}, {2, "Colissimo"}, {3, "Chronopost"}};
    return vrk::base::Result<vrk::records::OrdersPage>(page);
  };
  // The matched orders' locks read again: as the window has them.
  fake->orders_by_ids = [&](std::vector<std::uint64_t> ids) {
    // Rows come back in window order, not in the order of the ids asked for, and an id outside the
    // window is simply absent.
    std::vector<vrk::records::OrderRow> out;
    const auto window = fake->orders();
    for (const auto& o : window->items)
      if (std::find(ids.begin(), ids.end(), o.id) != ids.end()) out.push_back(o);
    return vrk::base::Result<std::vector<vrk::records::OrderRow>>(std::move(out));
  };

  // The hint expected on a "format" line. It is appended to the row text in the table, so a change
  // of wording in the preview has to be made here too.
  const std::string colissimo = "attendu : 13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)";
  struct Case {
    std::string text;
    Options options;
    // "line|input|orderId|status|hint", orderId "-" for null
    std::vector<std::string> lines;
    // In each case here, read equals matched + hasTracking + errors. Suspicious overlaps errors
    // and is not added: it counts duplicate, twice, other_customer and format lines. With
    // "XKBKNABJK;abc123" and "INCONNU;ABC123" both lines are errors, but only the duplicate is
    // suspicious, giving {2, 0, 0, 2, 1}. A "same" line counts under hasTracking.
    std::array<std::uint64_t, 5> counts;  // read, matched, hasTracking, errors, suspicious
    // Each entry is order id, field, old value, new value, in the order of the pasted lines; an
    // order's tracking change comes before its state change.
    std::vector<PlanChange> plan;
  };
  // The rows pin down which status wins when several apply. Empty beats locked and twice, locked
  // beats twice, twice and duplicate beat format, and missing beats duplicate. A losing line still
  // counts against the others: "XKBKNABJK;" is empty, yet it makes "101;6A12345678902" twice
  // because both name order 101. An ambiguous line names no order, so "SHARED" does not make 106
  // or 107 twice. Line numbers count blank lines, hence 1 and 3 around an empty one, and a header
  // is skipped on the first line but read as an order on the second.
  const std::vector<Case> cases = {
      {"", {}, {}, {0, 0, 0, 0, 0}, {}},
      {"\n\n", {}, {}, {0, 0, 0, 0, 0}, {}},
      {"Commande;Suivi;Nom\r\nxkbknabjk;6A12345678901\r\n",
       {},
       {"2|xkbknabjk|101|found|"},
       {1, 1, 0, 0, 0},
       {{101, "tracking", "", "6A12345678901"}}},
      {"\nCommande;Suivi;Nom", {}, {"2|Commande|-|missing|"}, {1, 0, 0, 1, 0}, {}},
      {"N° 12;abc", {}, {"1|N° 12|-|missing|"}, {1, 0, 0, 1, 0}, {}},
      {"101;6A12345678901\nstraße\t6A22222222222",
       {},
       {"1|101|101|found|", "2|straße|102|found|"},
       {2, 2, 0, 0, 0},
       {{101, "tracking", "", "6A12345678901"}, {102, "tracking", "", "6A22222222222"}}},
      {"XKBKNABJK;abc123\nINCONNU;ABC123",
       {},
       {"1|XKBKNABJK|101|duplicate|", "2|INCONNU|-|missing|"},
       {2, 0, 0, 2, 1},
       {}},
      {"XKBKNABJK;6A12345678901\n\n101;6A12345678902",
       {},
       {"1|XKBKNABJK|101|twice|", "3|101|101|twice|"},
       {2, 0, 0, 2, 2},
       {}},
      {"XKBKNABJK;\n101;6A12345678902",
       {},
       {"1|XKBKNABJK|101|empty|", "2|101|101|twice|"},
       {2, 0, 0, 2, 1},
       {}},
      {"LOCKED;\nLOCKED;6A12345678901\n103;6A12345678902\nLIBRE;6A12345678903",
       {},
       {"1|LOCKED|103|empty|", "2|LOCKED|103|locked|", "3|103|103|locked|", "4|LIBRE|112|found|"},
       {4, 1, 0, 3, 0},
       {{112, "tracking", "", "6A12345678903"}}},
      {"XKBKNABJK;6A12345678901;12;Dupont\nSTRASSE;6A12345678902;12;Durand\nCHRONO;XY123456789FR;A1B2C3\n"
       "SANSNOM;6A12345678904;Durand",
       {},
       {"1|XKBKNABJK|101|found|", "2|STRASSE|102|other_customer|lu : Durand", "3|CHRONO|109|found|",
        "4|SANSNOM|104|found|"},
       {4, 3, 0, 1, 1},
       {{101, "tracking", "", "6A12345678901"},
        {109, "tracking", "", "XY123456789FR"},
        {104, "tracking", "", "6A12345678904"}}},
      {"XKBKNABJK;6A123\nXKBKNABJK 6A 123 456 789 03\nSTRASSE;6A 123 456 789 01\nAILLEURS;n'importe",
       {},
       {"1|XKBKNABJK|101|twice|", "2|XKBKNABJK|101|twice|", "3|STRASSE|102|format|" + colissimo,
        "4|AILLEURS|111|found|"},
       {4, 1, 0, 3, 3},
       {{111, "tracking", "", "n'importe"}}},
      {"STRASSE;6A123\nXKBKNABJK 6A 123 456 789 01",
       {std::nullopt, true, false, true},
       {"1|STRASSE|102|found|", "2|XKBKNABJK|101|found|"},
       {2, 2, 0, 0, 0},
       {{102, "tracking", "", "6A123"}, {101, "tracking", "", "6A12345678901"}}},
      {"HASTRK;6A11111111111\nXKBKNABJK;6A12345678901",
       {},
       {"1|HASTRK|105|same|", "2|XKBKNABJK|101|found|"},
       {2, 1, 1, 0, 0},
       {{101, "tracking", "", "6A12345678901"}}},
      {"HASTRK;6a11111111111", {}, {"1|HASTRK|105|has_tracking|"}, {1, 0, 1, 0, 0}, {}},
      {"HASTRK;6A11111111111",
       {std::nullopt, true, true, false},
       {"1|HASTRK|105|same|"},
       {1, 0, 1, 0, 0},
       {}},
      {"HASTRK;6A22222222222",
       {std::nullopt, true, true, false},
       {"1|HASTRK|105|found|"},
       {1, 1, 0, 0, 0},
       {{105, "tracking", "6A11111111111", "6A22222222222"}}},
      {"SHARED;6A12345678901\n106;6A12345678902\n107;6A12345678903",
       {},
       {"1|SHARED|-|ambiguous|plusieurs commandes : n° 106, 107", "2|106|106|found|", "3|107|107|found|"},
       {3, 2, 0, 1, 0},
       {{106, "tracking", "", "6A12345678902"}, {107, "tracking", "", "6A12345678903"}}},
      {"110;6A12345678901\n108;6A12345678902\nDIXCENT;6A12345678903",
       {},
       {"1|110|-|ambiguous|plusieurs commandes : n° 108, 110", "2|108|108|found|", "3|DIXCENT|110|found|"},
       {3, 2, 0, 1, 0},
       {{108, "tracking", "", "6A12345678902"}, {110, "tracking", "", "6A12345678903"}}},
      {"XKBKNABJK;6A12345678901\nSTRASSE;6A12345678902",
       {4, false, false, false},
       {"1|XKBKNABJK|101|found|", "2|STRASSE|102|found|"},
       {2, 2, 0, 0, 0},
       {{101, "tracking", "", "6A12345678901"},
        {101, "stateQuiet", "2", "4"},
        {102, "tracking", "", "6A12345678902"},
        {102, "stateQuiet", "2", "4"}}},
      {"XKBKNABJK;6A12345678901",
       {2, true, false, false},
       {"1|XKBKNABJK|101|found|"},
       {1, 1, 0, 0, 0},
       {{101, "tracking", "", "6A12345678901"}}},
      {"XKBKNABJK;6A12345678901",
       {5, true, false, false},
       {"1|XKBKNABJK|101|found|"},
       {1, 1, 0, 0, 0},
       {{101, "tracking", "", "6A12345678901"}, {101, "state", "2", "5"}}},
      // Order 113 has an empty reference: a line of separators only designates it.
      {" ; \t\nRetrait;;", {}, {"1||113|empty|", "2|Retrait|-|missing|"}, {2, 0, 0, 2, 0}, {}},
      {"101;6A12345678901\n ; \t\nRetrait;;",
       {},
       {"1|101|101|found|", "2||113|empty|", "3|Retrait|-|missing|"},
       {3, 1, 0, 2, 0},
       {{101, "tracking", "", "6A12345678901"}}},
  };
  for (const auto& c : cases) {
    // The pasted text identifies the failing case, since the rows have no name.
    SCOPED_TRACE(c.text);
    auto r = orders_tracking_preview(shop, c.text, c.options.ship,
                                     {c.options.email, c.options.overwrite, c.options.lenient});
    // Stops the test here, because everything after it dereferences the result.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<std::string> lines;
    for (const auto& l : r->lines) {
      // Flattening each line to one string lets a single comparison cover five fields and print
      // the whole difference. A null order id becomes "-", which keeps it distinct from a number.
      lines.push_back(std::to_string(l.line) + "|" + l.input + "|" +
                      (l.order_id ? std::to_string(*l.order_id) : "-") + "|" + l.status + "|" + l.hint);
      // Without a single matching order, nothing about an order may be shown, even when the status
      // is ambiguous and candidates exist. Joining the three texts checks that all are empty at
      // once.
      if (!l.order_id) {
        EXPECT_EQ(l.reference + l.customer + l.carrier, "");
      } else {
        // The customer is the first name plus the initial of the last name; order 104 has no last
        // name, so no initial or trailing space may remain.
        EXPECT_EQ(l.customer, l.order_id == 104u ? "Marie" : "Marie D.");
        // An unknown carrier id gives an empty name instead of an error: order 111 uses 99, which
        // the carrier list lacks.
        EXPECT_EQ(l.carrier, l.order_id == 109u ? "Chronopost" : l.order_id == 111u ? "" : "Colissimo");
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ((std::array<std::uint64_t, 5>{r->read, r->matched, r->has_tracking, r->errors, r->suspicious}),
              c.counts);
    // The plural starts at 2, so zero reads "0 commande". The shipping suffix follows the option
    // and not the plan: asking for state 2 keeps the suffix even though the order is already in
    // that state.
    const std::string label = "Suivi : " + std::to_string(r->matched) + " commande" +
                              (r->matched >= 2 ? "s" : "") +
                              (c.options.ship ? " et passage en expédiée" : "");
    EXPECT_EQ(r->label, label);
    // Taking the plan by the id the preview returned proves that the two belong together. A plan
    // is expected even for an empty paste, with no changes in it.
    auto plan = shop.plan_slot.take(r->plan_id);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->kind, "order_tracking");
    EXPECT_EQ(plan->label, label);
    // The target state travels with the plan as JSON, with an explicit null when none was asked
    // for.
    EXPECT_EQ(plan->params, c.options.ship ? R"({"shipState":)" + std::to_string(*c.options.ship) + "}"
                                           : std::string(R"({"shipState":null})"));
    EXPECT_EQ(plan->lines, c.plan);
  }

  // The number as read: glued from words without separators, kept whole after one.
  auto numbers = orders_tracking_preview(shop, "XKBKNABJK;6A 123 456 789 01\nSTRASSE 6A 123 456 789 02",
                                         std::nullopt, {true, false, false});
  ASSERT_TRUE(numbers.has_value());
  // Guards the two indexed reads below.
  ASSERT_EQ(numbers->lines.size(), 2u);
  // The spaces stay and count as characters, so the strict check for 13 characters refuses a
  // number that would fit without them.
  EXPECT_EQ(numbers->lines[0].tracking, "6A 123 456 789 01");
  EXPECT_EQ(numbers->lines[0].status, "format");
  EXPECT_EQ(numbers->lines[1].tracking, "6A12345678902");
  EXPECT_EQ(numbers->lines[1].status, "found");

  // The orders' read fails: that error, and the plan before stays.
  const auto before = shop.plan_slot.put({});
  fake->orders = [] {
    return vrk::base::Result<vrk::records::OrdersPage>(vrk::base::fail(vrk::base::AppError::network("coupé")));
  };
  TrackingSource again;
  // Forces a read of the orders, so that the failing handler installed above is the one that
  // answers.
  again.refresh = true;
  auto failed = orders_tracking_preview(shop, "101;6A12345678901", std::nullopt, {true, false, false}, again);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), vrk::base::AppError::Kind::Network);
  // A failed preview must not replace the waiting plan: storing comes only after the reads
  // succeed.
  EXPECT_EQ(shop.plan_slot.waiting_id(), before);
}

// Runs the preview through the app's commands against the loopback shop, with a clock the tests
// move by hand. Adding to now_ms ages the kept window without any sleep.
class TrackingImportTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    // The clock reads now_ms at each call, so later changes are seen without registering it again.
    app->manage(std::make_shared<RecentOrdersClock>(RecentOrdersClock{[this] { return now_ms.load(); }}));
  }
  // The reads of the 90-day window since the last clear_log: each starts with its first page.
  static std::size_t window_reads(const vrk::testing::FakeShop& fake) {
    // A window of several pages counts once, because later pages carry another after_id. Excluding
    // "ids=" leaves out the lock reads, and requiring limit=500 leaves out the small page read for
    // the carriers.
    std::size_t n = 0;
    for (const auto& t : fake.targets())
      if (t.find("vrk_orders") != std::string::npos && t.find("ids=") == std::string::npos &&
          t.find("limit=500") != std::string::npos && t.find("after_id=0") != std::string::npos)
        ++n;
    return n;
  }
  // Sends the dialog's default options; keys in extra replace them or add to them, such as
  // refresh, lenient or orderId.
  Json preview(const std::string& text, Json extra = Json::object()) {
    Json args = {{"text", text}, {"shipState", nullptr}, {"email", true}, {"overwrite", false}};
    args.update(extra);
    return ok("orders_tracking_preview", args);
  }
  // Looks at the first line only, so the paste must produce at least one.
  static std::string status_of(const Json& p) { return p["lines"][0]["status"].get<std::string>(); }
  std::atomic<std::int64_t> now_ms{1'000'000};
};

TEST_F(TrackingImportTest, TheWindowIsReadOnceThenAgainOnRefreshAfterAnApplyOrOnceTooOld) {
  vrk::testing::FakeShop fake({"--orders", "1200", "--order-days", "60"});
  open(fake);
  const Json live = ok("orders_list_live");
  ASSERT_GT(live["items"].size(), 500u);  // a window of several pages
  // Refers into live, which therefore has to stay in scope and unchanged for the whole test.
  const Json& order = live["items"][3];
  const auto id = order["id"].get<std::uint64_t>();
  const std::string ref = order["reference"].get<std::string>();
  // Brings the order to a known start, with no number, no lock and a carrier whose format fits the
  // numbers used here. It has to come before the first preview, which keeps what it reads.
  fake.control(HttpMethod::Post, "edit",
               {{"entity", "order"}, {"id", id}, {"set", {{"tracking", ""}, {"carrierId", 2}, {"lockedBy", nullptr}}}});
  fake.clear_log();

  EXPECT_EQ(status_of(preview(ref + "	6A12345678901")), "found");
  // The live list was read before, yet one window read is still expected: that list does not fill
  // the preview's copy.
  EXPECT_EQ(window_reads(fake), 1u);
  // Every keystroke after it: the kept window, and only the lock of the order it matched.
  fake.clear_log();
  EXPECT_EQ(status_of(preview(ref + "	6A12345678902")), "found");
  EXPECT_EQ(status_of(preview(std::to_string(id) + "	6A12345678903")), "found");
  // The exact request for one matched order. Comparing the full list of targets against it also
  // proves that no other request was sent.
  const std::string lock_read = "GET /api/vrk_orders?ids=" + std::to_string(id);
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{lock_read, lock_read}));

  // A number written behind the program's back shows once the window is read again.
  fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", {{"tracking", "6A99999999999"}}}});
  // The steps share one clock and one kept window, so their order matters and each starts from the
  // age the previous one left.
  struct Step {
    std::int64_t advance_ms;
    bool refresh;
    std::string status;
    std::size_t reads;
  };
  // No time has passed since the window was read, so the first step reaches the maximum age
  // exactly and still gets the old copy, in which the order has no number. One millisecond more
  // triggers the read that reveals 6A99999999999. The last step shows that this new copy is kept
  // in turn.
  const std::vector<Step> steps = {
      {recent_orders_max_age_ms, false, "found", 0},  // exactly five minutes: still kept
      {1, false, "has_tracking", 1},                  // older: read again
      {0, false, "has_tracking", 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.advance_ms);
    fake.clear_log();
    now_ms += s.advance_ms;
    EXPECT_EQ(status_of(preview(ref + "	6A12345678904", {{"refresh", s.refresh}})), s.status);
    EXPECT_EQ(window_reads(fake), s.reads);
  }

  fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", {{"tracking", ""}}}});
  fake.clear_log();
  // The shop's number is already cleared, but the kept window still has it. Only the refresh
  // corrects that, and the preview after it reuses the refreshed copy, so the three calls cost one
  // window read.
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904")), "has_tracking");
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904", {{"refresh", true}})), "found");
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904", {{"refresh", false}})), "found");
  EXPECT_EQ(window_reads(fake), 1u);

  // An apply of order changes: the next preview reads the window and sees the new number.
  const Json p = preview(ref + "	6A12345678904");
  EXPECT_EQ(ok("bulk_apply", {{"planId", p["planId"]}})["report"]["ok"], 1);
  fake.clear_log();
  // "same" can only come from a fresh read, since the window kept before the apply had no number
  // for this order.
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904")), "same");
  EXPECT_EQ(window_reads(fake), 1u);
  // So does the tracking cell's plan of one order.
  ok("bulk_apply", {{"planId", ok("order_tracking_plan", {{"id", id}, {"tracking", ""}})}});
  fake.clear_log();
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904")), "found");
  EXPECT_EQ(window_reads(fake), 1u);

  // A failed read keeps nothing new: the copy kept before still serves.
  fake.fault({{"route", "vrk_orders"}, {"status", 500}, {"times", 1}});
  // Uses call and not ok because the refusal is the expected result. The refresh is what sends the
  // request into the single fault set above.
  EXPECT_FALSE(call("orders_tracking_preview", {{"text", ref + "	6A1"}, {"shipState", nullptr}, {"email", true},
                                                {"overwrite", false}, {"refresh", true}})
                   .ok);
  fake.clear_log();
  EXPECT_EQ(status_of(preview(ref + "	6A12345678904")), "found");
  // Only the lock is read, so the answer came from the window kept before the failure.
  EXPECT_EQ(fake.targets(), std::vector<std::string>{lock_read});
}

// A lock taken by another station after the window was read stops the line, whatever the
// window's age; the locks are read again one request per 500 matched orders.
TEST_F(TrackingImportTest, LocksAreReadAgainBeforeThePlanIsStored) {
  vrk::testing::FakeShop fake({"--orders", "1200", "--order-days", "60"});
  open(fake);
  const Json live = ok("orders_list_live");
  // The end of the test takes the first 600 items, so the list must be longer than that.
  ASSERT_GT(live["items"].size(), 600u);
  // Also clears the number and resets the carrier. Without this, the number applied by one case
  // would still be there in the next and change its status.
  auto set_lock = [&](std::uint64_t id, Json holder) {
    fake.control(HttpMethod::Post, "edit",
                 {{"entity", "order"}, {"id", id}, {"set", {{"tracking", ""}, {"carrierId", 2}, {"lockedBy", holder}}}});
  };
  // The two holders are the lock when the window is read and the lock at the second preview; a
  // JSON null means free.
  struct Case {
    const char* what;
    Json in_window, now;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"free, then locked by another station", nullptr, "Poste 2", "locked"},
      {"free, then locked by this station", nullptr, "Caisse", "found"},
      {"locked by another station, then released", "Poste 2", nullptr, "found"},
      {"free all along", nullptr, nullptr, "found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = live["items"][5]["id"].get<std::uint64_t>();
    set_lock(id, c.in_window);
    const std::string ref = live["items"][5]["reference"];
    // Called for its effect only: the refresh puts the first holder into the kept window before
    // the lock is changed behind it.
    preview(ref + "	6A12345678901", {{"refresh", true}});  // the window as it was
    set_lock(id, c.now);
    // No refresh here, so the window still has the old holder. The expected status can come only
    // from the separate read of the locks.
    const Json p = preview(ref + "	6A12345678902");
    EXPECT_EQ(status_of(p), c.status);
    const bool found = std::string(c.status) == "found";
    // A locked line leaves the plan without changes, and applying such a plan is refused. The
    // stored number is then checked as well, to show that nothing was written.
    if (found) EXPECT_EQ(ok("bulk_apply", {{"planId", p["planId"]}})["report"]["ok"], 1);
    else EXPECT_EQ(refusal("bulk_apply", {{"planId", p["planId"]}}), "rien à appliquer");
    const Json stored = fake.control(HttpMethod::Get, "state?entity=order&id=" + std::to_string(id));
    EXPECT_EQ(stored["tracking"], found ? "6A12345678902" : "");
  }
  // 600 matched orders: two reads of their locks.
  std::string text;
  // Each number is distinct, so no line is a duplicate, and is 14 characters long: "6A", eleven
  // digits, then "1". That is one more than the strict format allows, which is why the preview
  // below is lenient.
  for (std::size_t i = 0; i < 600; ++i)
    text += live["items"][i]["reference"].get<std::string>() + "\t6A" + std::to_string(10000000000 + i) + "1\n";
  fake.clear_log();
  preview(text, {{"lenient", true}});
  // 600 orders at 500 per request make two requests, one of 500 ids and one of 100.
  std::size_t lock_reads = 0;
  for (const auto& t : fake.targets()) lock_reads += t.starts_with("GET /api/vrk_orders?ids=");
  EXPECT_EQ(lock_reads, 2u);
}

TEST_F(TrackingImportTest, APickingCheckReadsItsOneOrderByIdWhateverItsAge) {
  vrk::testing::FakeShop fake({"--orders", "400", "--order-days", "200"});
  open(fake);
  const Json live = ok("orders_list_live");
  // Order 1 is the oldest, far outside the 90-day window; the newest is inside it.
  const auto newest = live["items"][0]["id"].get<std::uint64_t>();
  // Proves the premise: if order 1 were in the list, the test would no longer show a read outside
  // the window.
  for (const auto& o : live["items"]) ASSERT_NE(o["id"], 1);
  // Both orders start unlocked, without a number and in state 2, so the later move to state 4 is a
  // real change.
  for (std::uint64_t id : {std::uint64_t{1}, newest})
    fake.control(HttpMethod::Post, "edit",
                 {{"entity", "order"},
                  {"id", id},
                  {"set", {{"tracking", ""}, {"carrierId", 2}, {"stateId", 2}, {"lockedBy", nullptr}}}});
  // Asked of the shop directly, since the live list does not contain this order.
  const auto old_ref = fake.control(HttpMethod::Get, "state?entity=order&id=1")["reference"].get<std::string>();

  // The dialog matches within the window only.
  EXPECT_EQ(status_of(preview("1	6A00000000001")), "missing");
  struct Case {
    std::uint64_t id;
    std::string text, status, reference;
  };
  // An old order, a recent one and an id that does not exist. The recent one shows that the read
  // by id is used even when the window would have the order; the last one must give a missing line
  // and not an error.
  const std::vector<Case> cases = {
      {1, "1	6A00000000001", "found", old_ref},
      {newest, std::to_string(newest) + "	6A00000000002", "found",
       live["items"][0]["reference"].get<std::string>()},
      {999999, "999999	6A00000000003", "missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake.clear_log();
    // Passing orderId is what switches from the window to the read of a single order.
    const Json p = preview(c.text, {{"shipState", 4}, {"overwrite", true}, {"orderId", c.id}});
    EXPECT_EQ(status_of(p), c.status);
    EXPECT_EQ(p["lines"][0]["reference"], c.reference);
    EXPECT_EQ(p["lines"][0]["carrier"], c.status == "found" ? "Colissimo" : "");
    // No window: the smallest page of orders for the carriers, then the order by its id.
    EXPECT_EQ(window_reads(fake), 0u);
    // Exactly one request names the order, so its lock is not read a second time: the row just
    // fetched is fresh enough.
    std::size_t by_id = 0;
    for (const auto& t : fake.targets())
      if (t.find("ids=" + std::to_string(c.id)) != std::string::npos) ++by_id;
    EXPECT_EQ(by_id, 1u);
    // Bounds the total cost of a check at two requests, the carriers' page and the order.
    EXPECT_LE(fake.targets().size(), 2u);
  }

  // The old order is shipped with its number.
  const Json p = preview("1	6A00000000001", {{"shipState", 4}, {"overwrite", true}, {"orderId", 1}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", p["planId"]}})["report"]["ok"], 1);
  const Json row = fake.control(HttpMethod::Get, "state?entity=order&id=1");
  EXPECT_EQ(row["tracking"], "6A00000000001");
  EXPECT_EQ(row["stateId"], 4);
}

TEST_F(TrackingImportTest, APasteOfThreeHundredLinesAppliedQuietly) {
  vrk::testing::FakeShop fake({"--orders", "400", "--order-days", "60"});
  open(fake);
  const Json live = ok("orders_list_live");
  // The header uses a semicolon while the rows use tabs, so the separator has to be found line by
  // line. It is not counted in the 300 lines read.
  std::string text = "Commande;Suivi\n";
  std::vector<std::uint64_t> ids;
  for (const auto& o : live["items"]) {
    if (ids.size() == 300) break;
    const auto id = o["id"].get<std::uint64_t>();
    // Orders already in state 4 are passed over, so that each of the 300 gets a state change as
    // well as a number.
    if (o["stateId"] == 4) continue;
    fake.control(HttpMethod::Post, "edit",
                 {{"entity", "order"}, {"id", id}, {"set", {{"tracking", ""}, {"carrierId", 2}}}});
    // Holds "6A", eleven digits and the terminator, 14 bytes in all. Order 42 would give
    // 6A00000000042, so the numbers differ as the ids do.
    char number[16];
    std::snprintf(number, sizeof number, "6A%011llu", static_cast<unsigned long long>(id));
    // Lines alternate between reference and id, starting with the reference; the id is pushed only
    // afterwards, so the size is still this line's index.
    text += (ids.size() % 2 ? std::to_string(id) : o["reference"].get<std::string>()) + "\t" + number + "\n";
    ids.push_back(id);
  }
  // Fails early if too few orders were usable, before the counts below become misleading.
  ASSERT_EQ(ids.size(), 300u);
  fake.control(HttpMethod::Post, "emails");

  // A null lenient is accepted and the numbers still pass, as they fit the strict format.
  const Json p =
      ok("orders_tracking_preview",
         {{"text", text}, {"shipState", 4}, {"email", false}, {"overwrite", false}, {"lenient", nullptr}});
  EXPECT_EQ(p["read"], 300);
  EXPECT_EQ(p["matched"], 300) << p["lines"][0].dump();
  EXPECT_EQ(p["label"], "Suivi : 300 commandes et passage en expédiée");
  const Json applied = ok("bulk_apply", {{"planId", p["planId"]}});
  EXPECT_EQ(applied["report"]["ok"], 300) << applied.dump();
  // Checks a sample of nine orders, from index 0 to 296, instead of sending 300 requests.
  for (std::size_t i = 0; i < ids.size(); i += 37) {
    const Json row = fake.control(HttpMethod::Get, "state?entity=order&id=" + std::to_string(ids[i]));
    EXPECT_EQ(row["stateId"], 4);
    EXPECT_EQ(row["tracking"].get<std::string>().substr(0, 2), "6A");
  }
  // With email false the move to state 4 must send no message for any of the orders.
  EXPECT_EQ(fake.control(HttpMethod::Get, "emails")["emails"], Json::array());
  EXPECT_EQ(ok("journal_list")[0]["kind"], "order_tracking");

  // Leaves out shipState and lenient altogether, which must work like giving no target state.
  const Json empty = ok("orders_tracking_preview", {{"text", ""}, {"email", true}, {"overwrite", false}});
  EXPECT_EQ(empty["label"], "Suivi : 0 commande");
  EXPECT_EQ(empty["lines"], Json::array());
  // An empty paste also stores its plan and takes the slot, so an older plan cannot stay waiting
  // behind a cleared dialog.
  EXPECT_EQ(shop()->plan_slot.waiting_id(), empty["planId"].get<std::uint64_t>());
}

}  // namespace
}  // namespace vrk::app
