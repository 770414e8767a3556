// The journal of bulk actions: writes, queries, undo and retry plans.
#include "store_fixture.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::store {
namespace {

using testing::error_text;

// Opens a journal for each test and wraps the calls most tests repeat, so that a failed call
// prints the journal's error text.
class JournalActionsTest : public testing::StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto j = open_journal(file("settings.db"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so j() is not called on an
    // empty optional.
    ASSERT_TRUE(j) << error_text(j);
    journal_.emplace(std::move(*j));
  }
  Journal& j() { return *journal_; }

  // Each call gives the same action but for kind, profile and entity. Pass nullopt as entity for
  // an action that records none; undo_of is left for the test to set.
  static NewAction action(std::string kind, std::string profile = "shop",
                          std::optional<std::string> entity = "product") {
    NewAction a;
    a.profile_id = std::move(profile);
    a.station = "poste-1";
    a.kind = std::move(kind);
    a.label = "Prix +5 %";
    a.params = R"({"change":"percent"})";
    a.entity = std::move(entity);
    return a;
  }
  std::int64_t begin(const NewAction& a, const std::vector<PlanChange>& changes, std::int64_t at = 100) {
    // The default start time of 100 suits tests that do not look at it. A failure is reported
    // without ending the test, and -1 comes back as the id.
    auto id = begin_action(j(), a, at, changes);
    EXPECT_TRUE(id) << error_text(id);
    return id ? *id : -1;
  }
  JournalActionEntry entry(std::int64_t id, std::string_view profile = "shop") {
    // The wide limit matters: with journal_list_limit an older action would fall off the list and
    // look as if it were missing.
    auto all = list_actions(j(), profile, journal_all_changes);
    EXPECT_TRUE(all) << error_text(all);
    for (auto& e : *all)
      if (e.id == id) return e;
    ADD_FAILURE() << "action " << id << " not listed";
    return {};
  }
  std::vector<JournalChange> changes_of(std::int64_t id) {
    // Rows come back in the order of the plan, which the tests rely on when they index them.
    auto c = action_changes(j(), id, journal_all_changes);
    EXPECT_TRUE(c) << error_text(c);
    return c ? *c : std::vector<JournalChange>{};
  }

  std::optional<Journal> journal_;
};

// Three rows but two entities: product 5 has two fields, product 7 has one. Counts below go by
// entity, so settling both products gives 2, not 3.
const std::vector<PlanChange> three = {
    {5, "price", "10.00", "10.50"}, {5, "active", "1", "0"}, {7, "price", "3", "4"}};

TEST_F(JournalActionsTest, EmptyJournal) {
  // Reads that find nothing succeed with an empty list, even for an action id that does not exist;
  // the plans further down refuse such an id instead.
  auto listed = list_actions(j(), "shop", journal_list_limit);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(changes_of(1).empty());
  auto history = product_history(j(), "shop", 5, product_history_limit);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
  const std::vector<std::string> statuses = {"error"};
  // An id that was never given out and a negative one get the same validation error, from undo and
  // retry alike.
  for (auto r : {undo_plan(j(), 1), retry_plan(j(), 1, statuses), undo_plan(j(), -3)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::validation("action introuvable"));
  }
  // An action without any change is accepted, and ids start at 1.
  EXPECT_EQ(begin(action("price"), {}), 1);
}

TEST_F(JournalActionsTest, BeginWritesRunningActionAndPendingChanges) {
  const auto id = begin(action("price"), three, 1700000000);
  const JournalActionEntry e = entry(id);
  // The final 2 is the pending count, in entities: product 5 once for its two rows, and product 7.
  // No end time is set while the action runs.
  EXPECT_EQ(e, (JournalActionEntry{id, "price", "Prix +5 %", 1700000000, std::nullopt, "running", 0, 0, 0,
                                   std::nullopt, std::nullopt, std::nullopt, 2}));
  const std::vector<JournalChange> expected = {{5, "price", "10.00", "10.50", "pending", std::nullopt},
                                               {5, "active", "1", "0", "pending", std::nullopt},
                                               {7, "price", "3", "4", "pending", std::nullopt}};
  EXPECT_EQ(changes_of(id), expected);
  // The limit counts rows, not entities: 2 gives both rows of product 5 and leaves out product 7.
  auto limited = action_changes(j(), id, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
}

TEST_F(JournalActionsTest, OutcomesApplyToEveryFieldOfTheEntity) {
  const auto id = begin(action("price"), three);
  // The outcome for 99 matches no row of the action and is passed over without an error. The one
  // for 5 reaches both of its rows, price and active.
  const std::vector<ChangeOutcome> outcomes = {
      {"ok", 5, std::nullopt}, {"error", 7, "prix refusé"}, {"ok", 99, std::nullopt}};
  ASSERT_TRUE(record_outcomes(j(), id, outcomes));
  ASSERT_TRUE(record_outcomes(j(), 12345, outcomes));  // no such action: nothing, no error
  ASSERT_TRUE(finish_action(j(), id, 200, std::nullopt));
  const JournalActionEntry e = entry(id);
  EXPECT_EQ(e.status, "done");
  EXPECT_EQ(e.finished_at, 200);
  EXPECT_EQ(e.ok, 1);  // product 5 once, for its two fields
  EXPECT_EQ(e.conflicts, 0);
  EXPECT_EQ(e.errors, 1);
  EXPECT_EQ(e.message, std::nullopt);
  const auto rows = changes_of(id);
  // Rows 0 and 1 belong to product 5, so one outcome has settled the two of them.
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[1].status, "ok");
  EXPECT_EQ(rows[2].status, "error");
  EXPECT_EQ(rows[2].message, "prix refusé");
}

// A conflict keeps, per change, the shop's value its answer carried for that field, as the
// JSON value it was: the quiet state change under "state", a field the answer left out none.
TEST_F(JournalActionsTest, AConflictKeepsTheShopsValuePerField) {
  // Entity 1 has two fields served by a single answer, 2 uses the field stored under another key,
  // and 3 gets an answer that lacks its field. Entity 4 is applied, so a retry of conflicts leaves
  // it out.
  const std::vector<PlanChange> lines = {{1, "price", "10", "11"},
                                         {1, "name", "a", "b"},
                                         {2, "stateQuiet", "2", "4"},
                                         {3, "active", "true", "false"},
                                         {4, "price", "1", "2"}};
  const auto id = begin(action("price"), lines);
  ASSERT_TRUE(record_outcomes(
      j(), id,
      std::vector<ChangeOutcome>{{"conflict", 1, "modifié", R"({"price":"12.500000","name":"c"})"},
                                 {"conflict", 2, "modifié", R"({"state":5})"},
                                 {"conflict", 3, "modifié", R"({"price":"3"})"},
                                 {"ok", 4, std::nullopt}}));
  const std::vector<std::string> conflicts = {"conflict"};
  auto plan = retry_plan(j(), id, conflicts);
  ASSERT_TRUE(plan) << error_text(plan);
  ASSERT_EQ(plan->changes.size(), 4u);
  // One slot per change, in the same order. The price keeps its JSON quotes because the shop sent
  // a string, the state is a bare number, and the last slot is empty since the answer for 3
  // carried a price and the change is to active.
  EXPECT_EQ(plan->currents,
            (std::vector<std::optional<std::string>>{R"("12.500000")", R"("c")", "5", std::nullopt}));
  // Other retries carry none.
  const std::vector<std::string> failed = {"error", "pending"};
  auto other = retry_plan(j(), id, failed);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->currents.empty());
}

// What a retry applied, or found applied, settles the retried action's lines of the same
// entity, field and value; the others keep their outcome, and the counts follow.
TEST_F(JournalActionsTest, ARetrySettlesTheLinesItApplied) {
  const std::vector<PlanChange> lines = {{1, "price", "1", "2"}, {2, "price", "1", "3"}, {3, "price", "1", "4"},
                                         {4, "price", "1", "5"}, {5, "price", "1", "6"}, {6, "price", "1", "7"}};
  // Product 2 gets no outcome on purpose, to have a line still pending when the action closes. The
  // others cover error, conflict and ok.
  const auto first = begin(action("price"), lines);
  ASSERT_TRUE(record_outcomes(j(), first,
                              std::vector<ChangeOutcome>{{"error", 1, "issue inconnue"},
                                                         {"conflict", 3, "modifié"},
                                                         {"error", 4, "refusé"},
                                                         {"error", 5, "issue inconnue"},
                                                         {"ok", 6, std::nullopt}}));
  ASSERT_TRUE(finish_action(j(), first, 200, "arrêt"));
  // By product: ok is 6, conflict is 3, errors are 1, 4 and 5, and pending is 2.
  EXPECT_EQ(std::tuple(entry(first).ok, entry(first).conflicts, entry(first).errors, entry(first).pending),
            std::tuple(1, 1, 3, 1));
  // The retry sends 1, 2, 4 and 5 again; 5 with another value than the first action's.
  const std::vector<PlanChange> again = {
      {1, "price", "1", "2"}, {2, "price", "1", "3"}, {4, "price", "1", "5"}, {5, "price", "1", "9"}};
  const auto retry = begin(action("retry"), again);
  ASSERT_TRUE(record_outcomes(j(), retry,
                              std::vector<ChangeOutcome>{{"ok", 1, "déjà appliquée par la boutique"},
                                                         {"ok", 2, std::nullopt},
                                                         {"error", 4, "refusé"},
                                                         {"ok", 5, std::nullopt}}));
  ASSERT_TRUE(finish_action(j(), retry, 300, std::nullopt));
  // The retried action comes first, then the retry. The retry's outcomes must already be recorded,
  // since they decide which lines of the first action change.
  ASSERT_TRUE(settle_retried_changes(j(), first, retry));
  std::vector<std::tuple<std::int64_t, std::string, std::optional<std::string>>> got;
  for (const auto& c : changes_of(first)) got.emplace_back(c.product_id, c.status, c.message);
  // This message goes on a settled line when the retry left none of its own, as for product 2.
  // Product 1 takes over the retry's message instead.
  const std::string by_retry = "relancée : action #" + std::to_string(retry);
  // Product 3 was not sent again, 4 failed again, and 5 was applied with 9 where the first action
  // wanted 6, so these three keep their earlier outcome and message.
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, std::string, std::optional<std::string>>>{
                     {1, "ok", "déjà appliquée par la boutique"},
                     {2, "ok", by_retry},
                     {3, "conflict", "modifié"},
                     {4, "error", "refusé"},
                     {5, "error", "issue inconnue"},
                     {6, "ok", std::nullopt}}));
  const auto e = entry(first);
  // Products 1, 2 and 6 are now ok, 3 is the conflict, 4 and 5 are the errors, and none is
  // pending. The status stays stopped: settling lines does not reopen or complete the action.
  EXPECT_EQ(std::tuple(e.status, e.ok, e.conflicts, e.errors, e.pending), std::tuple("stopped", 3, 1, 2, 0));
}

TEST_F(JournalActionsTest, FinishCountsOnlyWhatWasRecorded) {
  struct Case {
    std::optional<std::string_view> reason;
    std::string status;
    std::optional<std::string> message;
  };
  // The reason alone decides how an action ends: without one it is done with no message, with one
  // it is stopped and the reason becomes its message. Rows still pending do not prevent "done".
  const Case cases[] = {{std::nullopt, "done", std::nullopt}, {"arrêt demandé", "stopped", "arrêt demandé"}};
  for (const auto& c : cases) {
    const auto id = begin(action("price"), three);
    ASSERT_TRUE(finish_action(j(), id, 300, c.reason));
    const JournalActionEntry e = entry(id);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.ok + e.conflicts + e.errors, 0);  // pending rows count in none
  }
  // Closing an id that does not exist behaves like recording outcomes for one: the call succeeds
  // and changes nothing.
  ASSERT_TRUE(finish_action(j(), 999, 300, "x"));  // missing action: no effect, no error
}

// The counts of an action are those its preview showed: an entity once whatever fields it
// changes, and every combination a creation line brings.
TEST_F(JournalActionsTest, CountsAreEntitiesAndCreatedCombinations) {
  struct Case {
    const char* what;
    std::vector<PlanChange> changes;
    std::vector<ChangeOutcome> outcomes;
    std::tuple<std::int64_t, std::int64_t, std::int64_t> counts;  // ok, conflicts, errors
  };
  // A combinations change with an empty old value creates them, and each element of the new array
  // counts as one.
  const std::string three_created = R"([{"clientKey":"c1"},{"clientKey":"c2"},{"clientKey":"c3"}])";
  // In the third case product 5 counts 3 for its created combinations and 1 for its price, which
  // makes 4; product 6 was to create one, so its refusal is one error, and product 8 is still
  // pending and counts nowhere. In the fourth, an update, a removal and a creation with an empty
  // array each count their product once, hence 3.
  const std::vector<Case> cases = {
      {"an order's number and state",
       {{12, "tracking", "", "6A1"}, {12, "state", "2", "4"}},
       {{"ok", 12, std::nullopt}},
       {1, 0, 0}},
      {"a customer's groups and newsletter",
       {{7, "groups", "3", "3,4"}, {7, "newsletter", "false", "true"}},
       {{"conflict", 7, std::nullopt}},
       {0, 1, 0}},
      {"three combinations created on one product, a price on it and another",
       {{5, "combinations", "", three_created},
        {5, "price", "1", "2"},
        {6, "combinations", "", R"([{}])"},
        {8, "quantity", "1", "2"}},
       {{"ok", 5, std::nullopt}, {"error", 6, "refusé"}},
       {4, 0, 1}},
      {"combinations updated or removed count their product",
       {{5, "combinations", R"([{"id":1,"price":"1"}])", R"([{"id":1,"price":"2"},{"id":2,"price":"2"}])"},
        {6, "combinations", R"([{"clientKey":"c1"}])", ""},
        {9, "combinations", "", "[]"}},
       {{"ok", 5, std::nullopt}, {"ok", 6, std::nullopt}, {"ok", 9, std::nullopt}},
       {3, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = begin(action("import"), c.changes);
    ASSERT_TRUE(record_outcomes(j(), id, c.outcomes));
    ASSERT_TRUE(finish_action(j(), id, 200, std::nullopt));
    const JournalActionEntry e = entry(id);
    // The kind is "import" for each case, so the differing counts come from the fields and values
    // of the changes, not from the kind.
    EXPECT_EQ(std::tuple(e.ok, e.conflicts, e.errors), c.counts);
  }
}

TEST_F(JournalActionsTest, ActionsLeftRunningAreStoppedWithTheirCounts) {
  const auto left = begin(action("price"), three);
  const std::vector<ChangeOutcome> outcomes = {{"ok", 5, std::nullopt}, {"conflict", 7, "modifié"}};
  ASSERT_TRUE(record_outcomes(j(), left, outcomes));
  // This one is closed with its rows still pending. It shows that stopping goes by the status of
  // the action and not by what its rows say.
  const auto closed = begin(action("price"), three);
  ASSERT_TRUE(finish_action(j(), closed, 150, std::nullopt));
  ASSERT_TRUE(stop_running_actions(j(), 400, "programme arrêté pendant l'envoi"));
  const JournalActionEntry e = entry(left);
  EXPECT_EQ(e.status, "stopped");
  EXPECT_EQ(e.finished_at, 400);
  EXPECT_EQ(e.message, "programme arrêté pendant l'envoi");
  // The counts are worked out from the recorded rows at the moment of stopping: product 5 once for
  // its two fields, and product 7 as a conflict.
  EXPECT_EQ(std::tuple(e.ok, e.conflicts, e.errors), std::tuple(1, 1, 0));
  const JournalActionEntry untouched = entry(closed);
  EXPECT_EQ(untouched.status, "done");
  // Had the closed action been touched, this would read 400 and its status would be stopped.
  EXPECT_EQ(untouched.finished_at, 150);
}

TEST_F(JournalActionsTest, RowsPostedWithoutAnAnswerSettleAsUnknownAtStart) {
  // Four products in five rows, as product 5 has two fields. In the results index 2 is product 6,
  // index 3 is product 7 and index 4 is product 8.
  const std::vector<PlanChange> four = {{5, "price", "1", "2"},
                                        {5, "active", "1", "0"},
                                        {6, "price", "1", "2"},
                                        {7, "price", "1", "2"},
                                        {8, "price", "1", "2"}};
  const std::string lost =
      "issue inconnue, la boutique a pu appliquer la ligne : programme arrêté pendant l'envoi";
  // Left running: 5 answered, 6 posted and never answered, 7 refused whole (nothing
  // applied), 8 never posted.
  const auto running = begin(action("price"), four);
  const std::vector<std::int64_t> first = {5, 6}, refused = {7};
  ASSERT_TRUE(mark_in_flight(j(), running, first));
  // Recording an outcome also lifts the in-flight mark, so product 5 is out of reach of the
  // settling below while 6 stays marked.
  ASSERT_TRUE(record_outcomes(j(), running, std::vector<ChangeOutcome>{{"ok", 5, std::nullopt}}));
  ASSERT_TRUE(mark_in_flight(j(), running, refused));
  ASSERT_TRUE(clear_in_flight(j(), running));
  ASSERT_TRUE(mark_in_flight(j(), running, std::vector<std::int64_t>{6}));
  // Closed, with one row whose outcome could not be written: its counts follow.
  const auto closed = begin(action("price"), four);
  // All four are posted but three are answered. Product 8 keeps its mark after the action is
  // closed, and the counts written at that point do not include it.
  ASSERT_TRUE(mark_in_flight(j(), closed, std::vector<std::int64_t>{5, 6, 7, 8}));
  ASSERT_TRUE(
      record_outcomes(j(), closed,
                      std::vector<ChangeOutcome>{
                          {"ok", 5, std::nullopt}, {"ok", 6, std::nullopt}, {"conflict", 7, "modifié"}}));
  ASSERT_TRUE(finish_action(j(), closed, 150, "journal : disque plein"));

  // Settling comes before stopping, so the counts written for the running action already include
  // product 6 as an error.
  ASSERT_TRUE(settle_in_flight_changes(j(), lost));
  ASSERT_TRUE(stop_running_actions(j(), 400, "programme arrêté avant la fin de l'envoi"));
  const auto rows = changes_of(running);
  const std::vector<std::pair<std::string, std::optional<std::string>>> got = {
      {rows[0].status, rows[0].message},
      {rows[1].status, rows[1].message},
      {rows[2].status, rows[2].message},
      {rows[3].status, rows[3].message},
      {rows[4].status, rows[4].message}};
  // Products 7 and 8 stay pending: one had its mark cleared after the refusal, the other was never
  // marked. A retry of pending rows can take them up, whereas 6 becomes an error because its
  // outcome is unknown.
  const std::vector<std::pair<std::string, std::optional<std::string>>> want = {{"ok", std::nullopt},
                                                                                {"ok", std::nullopt},
                                                                                {"error", lost},
                                                                                {"pending", std::nullopt},
                                                                                {"pending", std::nullopt}};
  EXPECT_EQ(got, want);
  const JournalActionEntry r = entry(running);
  EXPECT_EQ(std::tuple(r.status, r.ok, r.conflicts, r.errors), std::tuple("stopped", 1, 0, 1));  // 5 once
  const JournalActionEntry c = entry(closed);
  // The closed action gets its errors count raised to 1 for product 8 and keeps its end time of
  // 150, not the 400 given to the action that was still running.
  EXPECT_EQ(std::tuple(c.status, c.finished_at, c.ok, c.conflicts, c.errors),
            std::tuple("stopped", std::optional<std::int64_t>(150), 2, 1, 1));
  EXPECT_EQ(changes_of(closed)[4].message, lost);
  // Settled once: a second start changes nothing.
  ASSERT_TRUE(settle_in_flight_changes(j(), "autre"));
  EXPECT_EQ(entry(closed).errors, 1);
  EXPECT_EQ(changes_of(running)[2].message, lost);
}

TEST_F(JournalActionsTest, FailedBeginLeavesNothing) {
  // The first and third changes share product and field, which the table's unique key forbids
  // within an action, even though their values differ. The clash comes at the third row, after two
  // that could be stored.
  const std::vector<PlanChange> twice = {{5, "price", "1", "2"}, {6, "price", "1", "2"}, {5, "price", "2", "3"}};
  EXPECT_EQ(error_text(begin_action(j(), action("price"), 1, twice)),
            "journal : UNIQUE constraint failed: changes.action_id, changes.product_id, changes.field");
  auto listed = list_actions(j(), "shop", journal_list_limit);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // Id 1 is the one this action would have received, so rows left behind by a partial write would
  // show up here.
  EXPECT_TRUE(changes_of(1).empty());
  // The error path has to close the transaction too; left open, it would make the next BEGIN on
  // this connection fail.
  EXPECT_FALSE(j().db().in_transaction());
}

TEST_F(JournalActionsTest, FailedRecordingIsReturnedAndRolledBackWhole) {
  const auto id = begin(action("price"), three);
  // The shop's message for entity 7 cannot be stored: the whole batch is refused.
  ASSERT_TRUE(j().db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON changes WHEN NEW.product_id = 7 "
                            "BEGIN SELECT RAISE(ABORT, 'disque plein'); END"));
  // The outcome that can be stored comes first, so the test shows an update that went through
  // being taken back along with the failed one.
  const std::vector<ChangeOutcome> outcomes = {{"ok", 5, std::nullopt}, {"error", 7, "refusé"}};
  EXPECT_EQ(error_text(record_outcomes(j(), id, outcomes)), "journal : disque plein");
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so product 5 is
  // back to pending because the batch is rolled back explicitly.
  for (const auto& c : changes_of(id)) EXPECT_EQ(c.status, "pending");
  EXPECT_FALSE(j().db().in_transaction());
}

TEST_F(JournalActionsTest, ListIsNewestFirstPerProfileWithUndoneBy) {
  // These take ids 1 to 250 for "shop", and the action of the other profile then takes 251.
  for (int i = 0; i < 250; ++i) begin(action("price"), {}, i);
  begin(action("price", "other"), {});
  auto listed = list_actions(j(), "shop", journal_list_limit);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 200u);
  EXPECT_EQ(listed->front().id, 250);
  // The 200 newest of "shop" run from 250 down to 51. Id 251 is newer but belongs to the other
  // profile, and it does not use up a place.
  EXPECT_EQ(listed->back().id, 51);
  for (std::size_t i = 1; i < listed->size(); ++i) EXPECT_LT((*listed)[i].id, (*listed)[i - 1].id);

  // Action 10 reverted twice: the higher undo id is its undone_by.
  NewAction undo = action("undo");
  undo.undo_of = 10;
  const auto first_undo = begin(undo, {});
  // Both undos start at the same time, so the time cannot tell them apart; the higher id does.
  const auto second_undo = begin(undo, {});
  EXPECT_EQ(entry(10).undone_by, second_undo);
  EXPECT_EQ(entry(first_undo).undo_of, 10);
  // The link runs one way: an undo names the action it reverts, and is itself undone only if a
  // further action points at it.
  EXPECT_EQ(entry(first_undo).undone_by, std::nullopt);
  EXPECT_EQ(entry(11).undone_by, std::nullopt);
}

TEST_F(JournalActionsTest, ProductHistoryShowsOnlyProductChanges) {
  // Product 6 shares this action, and its line must not turn up in the history of product 5.
  const auto price = begin(action("price"), {{5, "price", "1", "2"}, {6, "price", "1", "2"}}, 10);
  // Order 5 has the same number as product 5. The rows hold a bare id, so the action has to tell
  // which sort of entity it means.
  const auto state = begin(action("order_state", "shop", "order"), {{5, "state", "2", "3"}}, 11);
  begin(action("export", "shop", std::nullopt), {{5, "x", "", ""}}, 12);
  // No entity is recorded and the kind "orders" matches none of the excluded patterns, so its line
  // counts as a product's. Compare "export" just above, which is left out by its kind.
  const auto unlisted_kind = begin(action("orders", "shop", std::nullopt), {{5, "note", "a", "b"}}, 13);
  NewAction undo_state = action("undo", "shop", std::nullopt);  // entity inherited from action 2
  undo_state.undo_of = state;
  begin(undo_state, {{5, "state", "3", "2"}}, 14);
  // For a retry the recorded entity is what keeps it out, since the kind "retry" says nothing of
  // what was changed.
  begin(action("retry", "shop", "order"), {{5, "state", "2", "3"}}, 15);
  begin(action("retry", "shop", "category"), {{5, "categoryName", "a", "b"}}, 16);
  begin(action("price", "other"), {{5, "price", "7", "8"}}, 17);
  const auto again = begin(action("price"), {{5, "price", "2", "3"}, {5, "active", "0", "1"}}, 18);
  NewAction undo_price = action("undo");
  undo_price.undo_of = again;
  const auto undo_price_id = begin(undo_price, {{5, "price", "3", "2"}}, 19);

  auto history = product_history(j(), "shop", 5, product_history_limit);
  ASSERT_TRUE(history) << error_text(history);
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const auto& h : *history) seen.emplace_back(h.action_id, h.field);
  // Actions run from newest to oldest, while the lines within one action keep the order of the
  // plan: price before active.
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {undo_price_id, "price"}, {again, "price"}, {again, "active"}, {unlisted_kind, "note"}, {price, "price"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(history->back(),
            (ProductHistoryEntry{price, "Prix +5 %", 10, "price", "1", "2", "pending", std::nullopt}));

  // The limit counts lines: the newest action's lines can be cut.
  auto cut = product_history(j(), "shop", 5, 2);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 2u);
  // The undo's line takes the first of the two places and the first line of the action before it
  // the second, so that action's active line is cut.
  EXPECT_EQ((*cut)[1].field, "price");
}

TEST_F(JournalActionsTest, UnderscoreOfTheKindPatternsIsLiteral) {
  // Without the escape, "orderXstate" would match 'order_%'.
  const auto look_alike = begin(action("orderXstate", "shop", std::nullopt), {{5, "f", "a", "b"}});
  // With no entity recorded, the kind alone decides. These three match the prefixes for orders,
  // categories and customers and stay out of the history.
  begin(action("order_state", "shop", std::nullopt), {{5, "g", "a", "b"}});
  begin(action("category_edit", "shop", std::nullopt), {{5, "h", "a", "b"}});
  begin(action("customer_groups", "shop", std::nullopt), {{5, "i", "a", "b"}});
  auto history = product_history(j(), "shop", 5, product_history_limit);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().action_id, look_alike);
}

TEST_F(JournalActionsTest, UndoAndRetryPlans) {
  const std::vector<PlanChange> plan = {
      {1, "price", "1", "2"}, {2, "price", "3", "4"}, {3, "price", "5", "6"}, {4, "price", "7", "8"}};
  const auto id = begin(action("price"), plan);
  // Product 3 is left without an outcome, so the four lines cover ok, error, pending and conflict,
  // one each.
  const std::vector<ChangeOutcome> outcomes = {
      {"ok", 1, std::nullopt}, {"error", 2, "non"}, {"conflict", 4, std::nullopt}};
  ASSERT_TRUE(record_outcomes(j(), id, outcomes));
  ASSERT_TRUE(finish_action(j(), id, 5, "arrêt demandé"));

  auto undo = undo_plan(j(), id);
  ASSERT_TRUE(undo) << error_text(undo);
  EXPECT_EQ(undo->action, entry(id));
  // Undoing takes up only the lines that were applied. They come back as they were written, old
  // value then new, so swapping the two is left to whoever runs the plan.
  EXPECT_EQ(undo->changes, (std::vector<PlanChange>{plan[0]}));

  const std::vector<std::string> error_pending = {"error", "pending"};
  auto retry = retry_plan(j(), id, error_pending);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->action, entry(id));
  // Lines of several statuses are merged in plan order, not grouped by status.
  EXPECT_EQ(retry->changes, (std::vector<PlanChange>{plan[1], plan[2]}));

  EXPECT_EQ(undo->profile_id, "shop");
  EXPECT_EQ(retry->profile_id, "shop");
  const auto elsewhere = begin(action("price", "other"), plan);
  // The plan reports the profile stored with the action, as the call passes none. Both plans are
  // built here although no outcome was recorded for this action.
  EXPECT_EQ(undo_plan(j(), elsewhere)->profile_id, "other");
  EXPECT_EQ(retry_plan(j(), elsewhere, error_pending)->profile_id, "other");

  const std::vector<std::string> forced = {"conflict"};
  retry = retry_plan(j(), id, forced);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->changes, (std::vector<PlanChange>{plan[3]}));
  // Statuses are compared exactly, and one that matches no line gives an empty plan, not an error.
  const std::vector<std::string> wrong_case = {"Error"};
  retry = retry_plan(j(), id, wrong_case);
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->changes.empty());
}

TEST_F(JournalActionsTest, IdsKeepAllSixtyFourBits) {
  // Plan ids are unsigned; an id above the signed range comes back unchanged.
  const std::vector<PlanChange> plan = {{18446744073709551615u, "create", "", "{}"}};
  const auto id = begin(action("duplicate"), plan);
  // The largest 64-bit unsigned value has the same bits as -1, which is how the signed column
  // holds it. The outcome therefore names the entity as -1, and the undo plan turns it back into
  // the unsigned id.
  ASSERT_TRUE(record_outcomes(j(), id, std::vector<ChangeOutcome>{{"ok", -1, std::nullopt}}));
  auto undo = undo_plan(j(), id);
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->changes, plan);
  EXPECT_EQ(changes_of(id)[0].product_id, -1);
}

// A batch's outcomes and its in-flight mark go in a statement per run of alike outcomes:
// the rows end as the statement per entity they replace leaves them, in their order.
TEST_F(JournalActionsTest, BatchOutcomesAndMarksEndAsOneStatementPerEntity) {
  // 2^62 + 1 needs 63 bits, more than the 53 a double keeps exactly. If an id passed through a
  // floating-point number on its way to SQL it would become 2^62 and miss its row.
  const std::int64_t big = (std::int64_t{1} << 62) + 1;
  const std::vector<PlanChange> plan = {{5, "price", "1", "2"},
                                        {5, "active", "1", "0"},
                                        {7, "price", "1", "2"},
                                        {9, "price", "1", "2"},
                                        {11, "price", "1", "2"},
                                        {static_cast<std::uint64_t>(big), "price", "1", "2"},
                                        {18446744073709551615u, "price", "1", "2"},
                                        {13, "price", "1", "2"},
                                        {15, "price", "1", "2"}};
  // The two parts are applied in this order, marks then outcomes, as when rows are sent and then
  // answered.
  struct Step {
    std::vector<std::int64_t> marked;
    std::vector<ChangeOutcome> outcomes;
  };
  const std::vector<Step> steps = {
      // 9 settled first: its mark below finds it no longer pending.
      {{9}, {{"ok", 9, std::nullopt}}},
      // Repeats, an id of no change, every run shape; a later outcome of an entity wins.
      {{5, 7, 7, 9, 11, big, -1, 13, 12345},
       {{"ok", 5, std::nullopt},
        {"ok", -1, std::nullopt},
        {"error", 7, "refusé"},
        {"conflict", big, std::nullopt},
        {"conflict", 11, std::nullopt},
        {"ok", 12345, std::nullopt},
        {"ok", 7, std::nullopt},
        {"error", 11, "x"}}},
      // 13 and 15 marked and never answered; 5 answered already.
      {{5, 15}, {}},
      {{}, {}},
  };
  // The statements per entity these replace.
  const auto by_entity = [&](std::int64_t action_id, const Step& s) {
    // This reference version writes the same tables with plain SQL, one UPDATE per entity, in a
    // transaction of its own.
    ASSERT_TRUE(j().db().exec("BEGIN"));
    for (std::int64_t id : s.marked) {
      // The status guard keeps an entity already settled from being marked again; product 9 in the
      // second step relies on it.
      auto st = j().db().prepare(
          "UPDATE changes SET in_flight = 1 WHERE action_id = ?1 AND product_id = ?2 AND status = 'pending'");
      ASSERT_TRUE(st && st->execute(action_id, id));
    }
    for (const ChangeOutcome& o : s.outcomes) {
      // There is no such guard here: an outcome overwrites an earlier one, which is why the last
      // one wins, and it drops the in-flight mark in the same write.
      auto st = j().db().prepare(
          "UPDATE changes SET status = ?3, message = ?4, in_flight = 0 WHERE action_id = ?1 AND product_id = ?2");
      ASSERT_TRUE(st && st->execute(action_id, o.id, o.status, o.message));
    }
    ASSERT_TRUE(j().db().exec("COMMIT"));
  };
  using Rows = std::vector<std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>, int>>;
  const auto rows_of = [&](std::int64_t action_id) {
    // Read by SQL because the in_flight column is not among the members of JournalChange. Ordering
    // by rowid gives the order in which the plan was inserted.
    auto st = j().db().prepare(
        "SELECT product_id, field, status, message, in_flight FROM changes WHERE action_id = ?1 ORDER BY rowid");
    EXPECT_TRUE(st && st->bind(action_id));
    return st->rows([](Row& r) {
                return std::tuple(r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
                                  r.get<std::optional<std::string>>(3), r.get<int>(4));
              })
        .value();
  };
  // Three actions with the same plan: one for the journal's functions, one for the reference
  // statements, and one left alone. As they share product ids, a statement that forgot the action
  // id would alter the third.
  const auto fast = begin(action("price"), plan), slow = begin(action("price"), plan),
             other = begin(action("price"), plan);
  const Rows untouched = rows_of(other);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(mark_in_flight(j(), fast, steps[i].marked));
    ASSERT_TRUE(record_outcomes(j(), fast, steps[i].outcomes));
    by_entity(slow, steps[i]);
    // Compared after each step, so a difference is reported at the step that caused it and cannot
    // be hidden by a later one.
    EXPECT_EQ(rows_of(fast), rows_of(slow));
  }
  const Rows end = rows_of(fast);
  ASSERT_EQ(end.size(), plan.size());
  // Product 7 got an error and then an ok within one batch. The ok wins, and the message of the
  // error is cleared with it.
  EXPECT_EQ(end[2], std::tuple(7, "price", "ok", std::nullopt, 0));
  EXPECT_EQ(end[3], std::tuple(9, "price", "ok", std::nullopt, 0));
  // The reverse for product 11: a conflict without a message, then an error with one.
  EXPECT_EQ(end[4], std::tuple(11, "price", "error", std::optional<std::string>("x"), 0));
  EXPECT_EQ(end[5], std::tuple(big, "price", "conflict", std::nullopt, 0));
  EXPECT_EQ(end[6], std::tuple(-1, "price", "ok", std::nullopt, 0));
  // Products 13 and 15 were marked in different steps and never answered, so they are the two rows
  // still in flight at the end.
  EXPECT_EQ(end[7], std::tuple(13, "price", "pending", std::nullopt, 1));
  EXPECT_EQ(end[8], std::tuple(15, "price", "pending", std::nullopt, 1));
  EXPECT_EQ(rows_of(other), untouched);
}

TEST_F(JournalActionsTest, ActionOlderThanTheNewestTenThousandCanBeUndone) {
  const auto old = begin(action("price"), {{5, "price", "1", "2"}});
  ASSERT_TRUE(record_outcomes(j(), old, std::vector<ChangeOutcome>{{"ok", 5, std::nullopt}}));
  // Written straight into the actions table, this adds 10001 newer actions of the same profile,
  // which puts the first one beyond the newest ten thousand.
  ASSERT_TRUE(j().db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
      "INSERT INTO actions (profile_id, station, kind, label, params, started_at, status) "
      "SELECT 'shop', 's', 'price', 'x', '', i, 'done' FROM n"));
  auto undo = undo_plan(j(), old);
  ASSERT_TRUE(undo) << error_text(undo);
  EXPECT_EQ(undo->action.id, old);
  EXPECT_EQ(undo->changes.size(), 1u);
  // "ok" is accepted as a status to retry like the others; the plan takes whichever statuses it is
  // given.
  const std::vector<std::string> ok = {"ok"};
  auto retry = retry_plan(j(), old, ok);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->changes.size(), 1u);
}

TEST_F(JournalActionsTest, RoundTripOfFiftyThousandChanges) {
  constexpr int n = 50000;
  std::vector<PlanChange> plan;
  plan.reserve(n);
  for (int i = 0; i < n; ++i)
    plan.push_back({static_cast<std::uint64_t>(i + 1), "price", std::to_string(i) + ".00", std::to_string(i) + ".50"});
  const auto id = begin(action("price"), plan, 1000);
  ASSERT_EQ(id, 1);

  // Batches of 500 as the bulk run sends them; the last batch never goes out.
  constexpr int batch = 500;
  // The strict comparison is what holds back the last batch: 49000 + 500 is below 50000 and is
  // sent, 49500 + 500 is not. So 49500 outcomes are recorded and 500 rows stay pending.
  for (int start = 0; start + batch < n; start += batch) {
    std::vector<ChangeOutcome> outcomes;
    for (int i = start; i < start + batch; ++i) {
      const std::int64_t entity = i + 1;
      // The two rules cannot meet: a multiple of 100 is even, and an id that leaves 1 when divided
      // by 250 is odd. The counts below can thus be subtracted without overlap.
      if (entity % 100 == 0)
        outcomes.push_back({"conflict", entity, "modifié entre-temps (actuel : 9)"});
      else if (entity % 250 == 1)
        outcomes.push_back({"error", entity, "refusé"});
      else
        outcomes.push_back({"ok", entity, std::nullopt});
    }
    ASSERT_TRUE(record_outcomes(j(), id, outcomes));
  }
  ASSERT_TRUE(finish_action(j(), id, 2000, "arrêt demandé"));

  const JournalActionEntry e = entry(id);
  const std::int64_t sent = n - batch;
  const std::int64_t conflicts = sent / 100;
  // 49500 / 250 = 198, for ids 1, 251 and so on up to 49251. With 495 conflicts that leaves 48807
  // applied.
  const std::int64_t errors = sent / 250;
  EXPECT_EQ(e.status, "stopped");
  EXPECT_EQ(e.conflicts, conflicts);
  EXPECT_EQ(e.errors, errors);
  EXPECT_EQ(e.ok, sent - conflicts - errors);

  auto detail = action_changes(j(), id, journal_detail_limit);
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->size(), journal_detail_limit);
  // Index 99 is product 100, the first multiple of 100 and so the first conflict. Its prices come
  // from the zero-based counter, hence 99.00.
  EXPECT_EQ((*detail)[99], (JournalChange{100, "price", "99.00", "99.50", "conflict",
                                          "modifié entre-temps (actuel : 9)"}));
  const auto all = changes_of(id);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
  // A fatal check, so that a wrong order stops at the first mismatch instead of reporting up to
  // 50000 of them.
  for (int i = 0; i < n; ++i) ASSERT_EQ(all[i].product_id, i + 1);  // plan order
  EXPECT_EQ(all.back().status, "pending");

  auto undo = undo_plan(j(), id);
  ASSERT_TRUE(undo);
  EXPECT_EQ(static_cast<std::int64_t>(undo->changes.size()), e.ok);
  const std::vector<std::string> error_pending = {"error", "pending"};
  auto retry = retry_plan(j(), id, error_pending);
  ASSERT_TRUE(retry);
  // 198 errors and the 500 rows never sent make 698; the conflicts are left out because their
  // status was not asked for.
  EXPECT_EQ(static_cast<std::int64_t>(retry->changes.size()), errors + batch);

  auto history = product_history(j(), "shop", 100, product_history_limit);
  ASSERT_TRUE(history);
  // One line out of 50000 concerns product 100, and it carries the conflict recorded for it.
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().status, "conflict");
}

}  // namespace
}  // namespace vrk::store
