/*
 * Runs commands through the dispatcher inside the test process and checks the answers a page would
 * get, then tests the session holder, the fair lock and the activity list beneath them. A
 * HeadlessCall pairs a named call with a future. dispatch_command returns false when the table has
 * no such name; otherwise the future yields an ok flag and a value in JSON text. The fixture runs
 * the program's whole set-up on a temporary folder, while the later tests build just the state
 * they need. Where threads are involved, a latch, a mutex or a queue count fixes the order, so no
 * test depends on sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "activity.hpp"
#include "commands/families.hpp"
#include "commands/updates.hpp"
#include "current.hpp"
#include "dispatcher.hpp"
#include "journal_state.hpp"
#include "platform/error_reports.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;

class DispatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = testing::headless_app(home.data_home() / "com.tarnwick.kelvaro");
    // A failed set-up is fatal: gtest then skips the test body but still runs TearDown, so app has
    // to be assigned before this line.
    ASSERT_TRUE(setup_app(app).has_value());
  }
  void TearDown() override { app->shutdown(); }

  // Dispatches and returns the answer; nullopt when no command has the name.
  std::optional<Answer> call(const std::string& cmd, Json args) {
    HeadlessCall c;
    // Returning here avoids waiting on the future of a call that no command took.
    if (!dispatch_command(program_commands(), app, c.make(cmd, std::move(args)))) return std::nullopt;
    return c.future.get();
  }

  // Declared before app so that it is destroyed after it: the folder outlives the program that
  // writes in it.
  testing::TempHome home;
  AppHandle app;
};

TEST_F(DispatcherTest, TableHoldsTheProgramsCommandsNineOfThemSync) {
  const auto names = program_commands().names();
  EXPECT_EQ(names.size(), 98u);
  std::vector<std::string> sync;
  // Seeds on the far side of the expected 9 and 28, so the first name replaces both.
  std::size_t shortest = 99, longest = 0;
  for (const auto& n : names) {
    if (program_commands().find(n)->mode == CommandTable::Mode::Sync) sync.push_back(n);
    shortest = std::min(shortest, n.size());
    longest = std::max(longest, n.size());
  }
  // The comparison is ordered, so a new sync command has to be added at its alphabetical place,
  // and the total of 98 above changes with it.
  EXPECT_EQ(sync, (std::vector<std::string>{"delete_profile", "error_reports_get", "error_reports_set",
                                            "list_profiles", "profile_import", "report_error", "requirements",
                                            "save_profile", "update_set_channel"}));
  EXPECT_EQ(shortest, 9u);
  EXPECT_EQ(longest, 28u);
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Near misses: wrong case, a space after, a space before, a letter short, and empty. None is
  // trimmed or folded into a match.
  for (const char* name : {"Catalog_open", "catalog_open ", " catalog_open", "catalog_ope", ""}) {
    EXPECT_FALSE(call(name, Json::object()).has_value()) << name;
  }
  // The rejection is itself a JSON string, quotes included, and repeats the name untrimmed, hence
  // the two spaces before "not found".
  EXPECT_EQ(not_found_rejection("catalog_open "), "\"Command catalog_open  not found\"");
  // Only the lookup is checked here; whether the command succeeded is not looked at.
  EXPECT_TRUE(call("catalog_open", Json::object()).has_value());
}

TEST_F(DispatcherTest, ArgumentRejectionsArePlainTexts) {
  struct Case {
    const char* cmd;
    Json args;
    std::string expected;
  };
  // An array of arguments counts as having no keys, so it gives the missing-key text, while a key
  // present with null gives a type error. profile_import does receive its content, so its text
  // names passphrase, the key that is absent.
  const std::vector<Case> cases = {
      {"delete_profile", Json::object(),
       "invalid args `id` for command `delete_profile`: command delete_profile missing required key id"},
      {"delete_profile", Json::array({"p1"}),
       "invalid args `id` for command `delete_profile`: command delete_profile missing required key id"},
      {"delete_profile", {{"id", 12}},
       "invalid args `id` for command `delete_profile`: invalid type: integer `12`, expected a string"},
      {"error_reports_set", {{"enabled", "true"}},
       "invalid args `enabled` for command `error_reports_set`: invalid type: string \"true\", expected a boolean"},
      {"error_reports_set", {{"enabled", nullptr}},
       "invalid args `enabled` for command `error_reports_set`: invalid type: null, expected a boolean"},
      {"profile_import", {{"content", "x"}},
       "invalid args `passphrase` for command `profile_import`: command profile_import missing required key passphrase"},
      {"report_error", {{"kind", "a"}, {"message", 1.5}},
       "invalid args `message` for command `report_error`: invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    // The value is a bare JSON string, unlike a command's own error, which is an object with kind
    // and detail.
    EXPECT_EQ(Json::parse(a->value), Json(c.expected)) << c.cmd;
  }
}

TEST_F(DispatcherTest, CommandsNotBuiltAnswerAServerErrorNamingThem) {
  // The program's own commands are all built: a table of the same kind holds one that is not.
  CommandTable table;
  register_not_built(table, {"a_later_command"});
  EXPECT_EQ(table.find("a_later_command")->mode, CommandTable::Mode::Async);
  // Extra keys are ignored: the arguments pass and the gap shows.
  for (const Json& args : {Json{{"unused", true}}, Json::object()}) {
    HeadlessCall c;
    ASSERT_TRUE(dispatch_command(table, app, c.make("a_later_command", args)));
    const auto a = c.future.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(Json::parse(a.value),
              (Json{{"kind", "Server"}, {"detail", "commande a_later_command pas encore disponible"}}));
  }
}

TEST_F(DispatcherTest, ErrorReportSwitchWithoutAnEndpoint) {
  const auto marker = home.data_home() / "com.tarnwick.kelvaro/no-error-reports";
  // Records a failure without stopping the test; a name not found gives an empty text, which then
  // fails the caller's comparison too.
  auto answer = [&](const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a && a->ok) << cmd << " " << (a ? a->value : "");
    return a ? a->value : "";
  };
  EXPECT_EQ(answer("error_reports_get", Json::object()), R"({"available":false,"enabled":true})");
  // Twice, because switching off when the marker already exists must succeed as well and leave the
  // file empty.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer("error_reports_set", {{"enabled", false}}), "null");
    EXPECT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  }
  EXPECT_EQ(answer("error_reports_get", Json::object()), R"({"available":false,"enabled":false})");
  EXPECT_EQ(answer("report_error", {{"kind", "Server"}, {"message", "panne"}, {"source", "catalogue"}}),
            "null");
  // Switched on: the marker goes, the choice reads on, and with no endpoint nothing is sent.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer("error_reports_set", {{"enabled", true}}), "null");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // The running flag stays false without an endpoint, while the command below answers the stored
  // choice, which is on again.
  EXPECT_FALSE(error_reports_enabled());
  EXPECT_EQ(answer("error_reports_get", Json::object()), R"({"available":false,"enabled":true})");
  EXPECT_EQ(answer("report_error", {{"kind", "Server"}, {"message", "panne"}, {"source", "catalogue"}}),
            "null");
  // A marker that cannot be written fails with the system's text.
  std::filesystem::create_directories(marker / "inside");
  // The marker's path is now a folder with something in it, so no file can be put there. The
  // switch-on above had to delete the marker file first, or the folder could not have been
  // created.
  auto refused = call("error_reports_set", {{"enabled", false}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(Json::parse(refused->value)["kind"], "Server") << refused->value;
}

TEST_F(DispatcherTest, UpdateChannelStoresBetaOnlyWhenExact) {
  // Reads the journal directly rather than through a command, so the check sees what was really
  // stored.
  auto stored = [&] {
    return app->state<JournalState>()->with(
        [](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "update_channel").value(); });
  };
  struct Case {
    Json channel;
    std::string expected;
  };
  // The second "beta" puts the value back, so that the empty text's "stable" is a visible change
  // and not a leftover from "BETA".
  for (const auto& c : std::vector<Case>{{"beta", "beta"}, {"BETA", "stable"}, {"beta", "beta"}, {"", "stable"}}) {
    // The extra key has to be ignored, not refused.
    auto a = call("update_set_channel", {{"channel", c.channel}, {"extra", 1}});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->value, "null");
    EXPECT_EQ(stored(), c.expected) << c.channel;
  }
  // A refused argument leaves the stored value alone.
  auto bad = call("update_set_channel", {{"channel", true}});
  EXPECT_EQ(Json::parse(bad->value),
            Json("invalid args `channel` for command `update_set_channel`: invalid type: boolean `true`, expected a string"));
  EXPECT_EQ(stored(), "stable");
}

TEST(ReadJson, NumbersAndLists) {
  // A negative number has the right JSON type but not the right range, hence "invalid value"; a
  // quoted "1" is not converted and gives "invalid type".
  EXPECT_EQ(read_json<std::uint64_t>(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_json<std::uint64_t>(Json("1")).error(), "invalid type: string \"1\", expected u64");
  EXPECT_EQ(read_json<std::int64_t>(Json(-7)).value(), -7);
  // One bad element fails the whole list, with that element's text and no index.
  EXPECT_EQ(read_json<std::vector<std::string>>(Json::array({"a", 2})).error(),
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_json<std::vector<std::string>>(Json::object()).error(), "invalid type: map, expected a sequence");
}

TEST(UpdateChannel, OnlyExactBetaIsBeta) {
  EXPECT_EQ(channel_to_store("beta"), "beta");
  for (const char* other : {"BETA", "Beta", "stable", "", "beta "}) EXPECT_EQ(channel_to_store(other), "stable");
}

// The two paths, on a table of test bodies.
TEST(DispatchPaths, SyncAnsweredBeforeReturnAsyncInCompletionOrder) {
  testing::TempHome home;
  auto app = testing::headless_app(home.data_home());
  // Opened once the fast answer has been recorded; until then the slow command stays blocked.
  std::latch second_done(1);
  CommandTable t;
  t.sync("now", [](Ctx&) { return vrk::base::Result<RawJson>(RawJson{"1", std::nullopt}); });
  // Needs a second async command to run while this one waits. If async commands ran one at a time,
  // slow, dispatched first, would block fast and the test would never end.
  t.async("slow", [&](Ctx&) {
    second_done.wait();
    return vrk::base::Result<RawJson>(RawJson{"\"slow\"", std::nullopt});
  });
  t.async("fast", [](Ctx&) { return vrk::base::Result<RawJson>(RawJson{"\"fast\"", std::nullopt}); });
  t.async("bad_value", [](Ctx&) { return vrk::base::Result<RawJson>(json_value_response(Json("\xff"))); });
  // setup_app is not run here, so no current shop is managed and c.current() fails; its text goes
  // out as the answer.
  t.async("needs_shop", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto current = c.current();
    if (!current) return vrk::base::fail(current.error());
    return json_null();
  });

  HeadlessCall now;
  ASSERT_TRUE(dispatch_command(t, app, now.make("now", Json::object())));
  // A wait of zero seconds: the answer must already be there when dispatch returns, and a longer
  // wait would hide a late one.
  ASSERT_EQ(now.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(now.future.get().value, "1");

  std::mutex m;
  std::vector<std::string> order;
  // May be called from different task threads, hence the lock. The push comes before the
  // count-down, so fast is in the list before slow can go on.
  auto record = [&](bool, std::string v) {
    std::lock_guard l(m);
    order.push_back(v);
    if (v == "\"fast\"") second_done.count_down();
  };
  // Slow is dispatched first, so answers in dispatch order would give the reverse of the expected
  // list.
  ASSERT_TRUE(dispatch_command(t, app, Call{"slow", Json::object(), record}));
  ASSERT_TRUE(dispatch_command(t, app, Call{"fast", Json::object(), record}));

  HeadlessCall bad, state;
  dispatch_command(t, app, bad.make("bad_value", Json::object()));
  dispatch_command(t, app, state.make("needs_shop", Json::object()));
  // Text that is not UTF-8 still reaches the page, as replacement characters.
  auto b = bad.future.get();
  EXPECT_TRUE(b.ok);
  // The three bytes are U+FFFD in UTF-8: the single byte 0xFF became one replacement character
  // between the quotes.
  EXPECT_EQ(b.value, "\"\xEF\xBF\xBD\"");
  auto s = state.future.get();
  EXPECT_EQ(Json::parse(s.value), Json("state not managed for field `current` on command `needs_shop`. You must call "
                                       "`.manage()` before using this command"));
  // The next line reads order without the mutex and expects slow's answer in it, so this relies on
  // shutdown returning once the running tasks are done.
  app->shutdown();
  EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

TEST(CurrentShop, EmptyGivesValidationAndCopiesShareTheSession) {
  Current current;
  auto none = current_shop(current);
  ASSERT_FALSE(none);
  EXPECT_EQ(vrk::base::app_error_display(none.error()), "Données invalides : aucune boutique ouverte");
  // get() gives a null pointer for no shop; current_shop is what turns that into an error.
  EXPECT_EQ(current.get(), nullptr);

  auto a = std::make_shared<ShopSession>();
  a->profile.id = "A";
  current.set(a);
  // Held is a pointer of its own: the set below changes where Current points, not the session this
  // caller already has.
  auto held = current_shop(current).value();
  auto b = std::make_shared<ShopSession>();
  b->profile.id = "B";
  current.set(b);
  // A task that started on shop A finishes on it; the next one gets B.
  EXPECT_EQ(held->profile.id, "A");
  EXPECT_EQ(current_shop(current).value()->profile.id, "B");
}

TEST(CurrentShop, WaitersAreServedInArrivalOrder) {
  FairMutex m;
  std::vector<int> order;
  // Taken first so that the five threads have to queue behind the test.
  m.lock();
  std::vector<std::thread> threads;
  // queued() counts the holder too: for i = 0 the loop waits for 2, the test and one thread, and
  // for i = 4 it waits for 6. Without that wait the threads could reach the lock in any order.
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      m.lock();
      // Pushed while holding m, so the list needs no other guard.
      order.push_back(i);
      m.unlock();
    });
    // Each one queued before the next starts.
    while (m.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
  }
  // Has to come before the joins, since the threads cannot finish while the test holds the lock.
  m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vrk::app

namespace vrk::app {
namespace {

TEST(ActivityRegistry, RecordsComeInKindOrderAndEveryChangeSendsTheWholeList) {
  testing::TempHome home;
  auto app = testing::headless_app(home.data_home());
  // setup_app is not run here, so the registry is put in place by hand before the first activity
  // call.
  app->manage(std::make_shared<Activities>());
  std::vector<std::string> events;
  app->set_event_sink([&](std::string_view name, const std::string& payload) {
    EXPECT_EQ(name, "activity");
    events.push_back(payload);
  });
  // Started as sales, catalog, bulk, the reverse of the expected kind order, so a list in order of
  // arrival would fail.
  start_activity(*app, "sales", "Commandes et clients");
  start_activity(*app, "catalog", "Catalogue");
  start_bulk_activity(*app, "bulk", "Prix +5 %");
  report_activity_progress(*app, "catalog", 10, 200, true);
  finish_activity(*app, "bulk", ActivitySummary{"12 OK · 3 erreurs"});
  // No record of that kind: nothing changes, the list still goes out.
  report_activity_progress(*app, "nothing", 1, 1, false);
  // Three starts, two progress reports and one finish make six. Fatal on mismatch, because the
  // lines below index up to 5.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4], events[5]);

  auto list = Json::parse(events[5]);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "bulk");
  EXPECT_EQ(list[1]["kind"], "catalog");
  EXPECT_EQ(list[2]["kind"], "sales");
  EXPECT_EQ(list[0]["running"], false);
  EXPECT_EQ(list[0]["summary"], "12 OK · 3 erreurs");
  EXPECT_TRUE(list[0]["error"].is_null());
  // Not strictly greater: start and finish can fall on the same clock reading.
  EXPECT_GE(list[0]["finishedAt"].get<std::int64_t>(), list[0]["startedAt"].get<std::int64_t>());
  EXPECT_EQ(list[1]["done"], 10);
  EXPECT_EQ(list[1]["total"], 200);
  EXPECT_EQ(list[1]["full"], true);
  EXPECT_TRUE(list[1]["finishedAt"].is_null());
  // The ten keys in their order.
  EXPECT_TRUE(events[0].starts_with("[{\"kind\":\"sales\",\"label\":\"Commandes et clients\",\"running\":true,"
                                    "\"full\":false,\"done\":0,\"total\":0,\"startedAt\":"));
  EXPECT_TRUE(events[0].ends_with(",\"finishedAt\":null,\"summary\":null,\"error\":null}]"));

  // A new start replaces the record; a failure keeps its counters.
  start_activity(*app, "catalog", "Catalogue · copie complète");
  // Still three records, with catalog second: the new start took the old one's place, and done
  // went from 10 back to 0.
  auto catalog = activities_snapshot(*app)[1];
  EXPECT_EQ(catalog.done, 0u);
  EXPECT_EQ(catalog.label, "Catalogue · copie complète");
  report_activity_progress(*app, "catalog", 5, 9, false);
  finish_activity(*app, "catalog", ActivityError{"Boutique injoignable : délai dépassé"});
  // The snapshot is a copy, so it has to be taken again to see the failure.
  catalog = activities_snapshot(*app)[1];
  EXPECT_EQ(catalog.done, 5u);
  EXPECT_FALSE(catalog.summary);
  EXPECT_EQ(catalog.error, "Boutique injoignable : délai dépassé");

  reset_activities(*app);
  // Emptying the registry sends the list as well, so a listener learns that the records are gone.
  EXPECT_EQ(events.back(), "[]");
  EXPECT_TRUE(activities_snapshot(*app).empty());
  app->shutdown();
}

}  // namespace
}  // namespace vrk::app
