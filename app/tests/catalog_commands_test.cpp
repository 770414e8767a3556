// Opening a shop and synchronising its catalog through the dispatcher, against the
// loopback fake shop.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "activity.hpp"
#include "catalog/open_shop.hpp"
#include "catalog_fixture.hpp"
#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "sales/sales_copy.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;

// Follows one profile from opening to repeated synchronisations. Each test opens a fake shop's
// profile through the dispatcher, runs catalog_sync, and compares the answer with the other traces
// of the run: progress events, the activity registry and the overview. The order matters, since a
// first copy has to exist before a run can read just the changes.
class CatalogCommandsTest : public testing::ShopAppTest {
protected:
  // A reading of the moment: call it again after each run, as an earlier result does not follow
  // the registry.
  Json catalog_activity() { return activity("catalog"); }
};

TEST_F(CatalogCommandsTest, WithoutAnOpenShop) {
  for (const char* cmd : {"activity_overview", "catalog_sync"}) {
    // Each command gets arguments it accepts, so the refusal comes from the missing shop. The name
    // is wrapped in a string because comparing two char pointers would compare addresses.
    auto r = call(cmd, std::string(cmd) == "catalog_sync" ? Json{{"full", false}} : Json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.find("aucune boutique ouverte"), std::string::npos) << r.value;
  }
  // An unknown profile leaves the registry as it was.
  start_activity(*app, "bulk", "Modification");
  auto missing = call("catalog_open", {{"profileId", "p-nobody"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.find("profil introuvable"), std::string::npos) << missing.value;
  // The activity started just before is still there, and the failed opening added none of its own.
  EXPECT_EQ(activities_snapshot(*app).size(), 1u);
}

TEST_F(CatalogCommandsTest, OpenSyncAndOverview) {
  vrk::testing::FakeShop shop({"--products", "9000"});
  const std::string id = save_profile_for(shop);
  auto opened = call("catalog_open", {{"profileId", id}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const Json status = Json::parse(opened.value);
  EXPECT_EQ(status["profileId"], id);
  EXPECT_EQ(status["count"], 0);
  EXPECT_TRUE(status["lastSyncAt"].is_null());
  // Opening copies nothing by itself: the cache is empty and the answer says that a full copy is
  // due.
  EXPECT_EQ(status["needsFullSync"], true);
  EXPECT_EQ(status["station"], default_station_name(computer_identifier()));
  EXPECT_EQ(payloads("activity").back(), "[]");

  // Compared as text, which also fixes the order of the members and the use of null, not 0, for a
  // copy not yet made.
  EXPECT_EQ(call("activity_overview").value, R"({"activities":[],"products":0,"catalogSyncedAt":null,)"
                                             R"("sales":{"orders":0,"customers":0,"syncedAt":null}})");

  auto synced = call("catalog_sync", {{"full", false}});
  ASSERT_TRUE(synced.ok) << synced.value;
  const Json answer = Json::parse(synced.value);
  // A delta was asked for, but with no earlier copy to start from the run becomes a full one and
  // gives its reason.
  EXPECT_EQ(answer["report"]["mode"], "full");
  EXPECT_EQ(answer["report"]["fullReason"], "première copie du catalogue");
  EXPECT_EQ(answer["info"]["count"], answer["report"]["upserted"]);
  EXPECT_EQ(answer["info"]["needsFullSync"], false);
  EXPECT_TRUE(answer["info"]["lastSyncAt"].is_number());
  const auto progress = payloads("sync-progress");
  ASSERT_FALSE(progress.empty());
  const Json last = Json::parse(progress.back());
  EXPECT_EQ(last["mode"], "full");
  std::uint64_t most = 0;
  // The highest count over all events is kept, so the check does not depend on which event comes
  // last.
  for (const auto& p : progress) most = std::max(most, Json::parse(p)["done"].get<std::uint64_t>());
  EXPECT_EQ(most, answer["report"]["upserted"].get<std::uint64_t>());
  Json activity = catalog_activity();
  EXPECT_EQ(activity["label"], "Catalogue");
  EXPECT_EQ(activity["running"], false);
  EXPECT_EQ(activity["full"], true);
  EXPECT_EQ(activity["summary"], french_count(most) + " produits copiés");
  // The whole answer as written: each activity's members in the registry's order.
  const std::string overview = call("activity_overview").value;
  // The total and the two times vary from run to run, so they are taken from the answer and put
  // back into the expected text. The rest is fixed.
  const Json read = Json::parse(overview)["activities"][0];
  const std::string n = std::to_string(most);
  EXPECT_EQ(overview,
            R"({"activities":[{"kind":"catalog","label":"Catalogue","running":false,"full":true,"done":)" +
                n + R"(,"total":)" + read["total"].dump() + R"(,"startedAt":)" + read["startedAt"].dump() +
                R"(,"finishedAt":)" + read["finishedAt"].dump() + R"(,"summary":")" + french_count(most) +
                R"( produits copiés","error":null}],"products":)" + answer["info"]["count"].dump() +
                R"(,"catalogSyncedAt":)" + answer["info"]["lastSyncAt"].dump() +
                R"(,"sales":{"orders":0,"customers":0,"syncedAt":null}})");

  // One product changed in the shop: a delta reads it again.
  shop.control(vrk::shop::HttpMethod::Post, "edit",
               {{"entity", "product"}, {"id", 1}, {"set", {{"name", "Autre nom"}}}});
  auto delta = call("catalog_sync", {{"full", false}});
  ASSERT_TRUE(delta.ok) << delta.value;
  EXPECT_EQ(Json::parse(delta.value)["report"]["mode"], "delta");
  // One product takes the singular here, while the run with none in SecondRequestWaitsForTheFirst
  // also says "0 produit relu".
  EXPECT_EQ(catalog_activity()["summary"], "1 produit relu");

  // Reopening the same profile shares its cache: no copy is due.
  auto again = call("catalog_open", {{"profileId", id}});
  ASSERT_TRUE(again.ok) << again.value;
  // The session is new but the copy is the one already made, so neither the count nor the need for
  // a copy starts over.
  EXPECT_EQ(Json::parse(again.value)["needsFullSync"], false);
  EXPECT_EQ(Json::parse(again.value)["count"], answer["info"]["count"]);

  // A failing run finishes its activity with the error and does not keep the next waiting.
  shop.fault({{"route", "vrk_changes"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  auto failed = call("catalog_sync", {{"full", false}});
  EXPECT_FALSE(failed.ok);
  activity = catalog_activity();
  EXPECT_EQ(activity["running"], false);
  EXPECT_TRUE(activity["error"].is_string()) << activity.dump();
  // Shows that the failed run let go of its turn. Asking for a full copy when one already exists
  // also changes the activity's label.
  auto after = call("catalog_sync", {{"full", true}});
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(catalog_activity()["label"], "Catalogue · copie complète");
}

TEST_F(CatalogCommandsTest, SecondRequestWaitsForTheFirst) {
  vrk::testing::FakeShop shop({"--products", "3000"});
  auto opened = call("catalog_open", {{"profileId", save_profile_for(shop)}});
  ASSERT_TRUE(opened.ok) << opened.value;
  HeadlessCall first, second;
  ASSERT_TRUE(dispatch_command(program_commands(), app, first.make("catalog_sync", {{"full", false}})));
  // Sent without waiting for the first answer, so both requests are pending together.
  ASSERT_TRUE(dispatch_command(program_commands(), app, second.make("catalog_sync", {{"full", false}})));
  const Answer a = first.future.get();
  const Answer b = second.future.get();
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(b.ok) << b.value;
  // One of them copied everything; the other, run after it, read the feed from its cursor.
  std::multiset<std::string> modes = {Json::parse(a.value)["report"]["mode"].get<std::string>(),
                                      Json::parse(b.value)["report"]["mode"].get<std::string>()};
  // A multiset, because the test does not rely on which request runs first: one full copy and one
  // delta are expected in either order.
  EXPECT_EQ(modes, (std::multiset<std::string>{"delta", "full"}));
  // Each run finished its own record, flag still held, before the next one started.
  EXPECT_EQ(trail("catalog"),
            (std::vector<std::string>{
                "Catalogue : en cours (occupé)", "Catalogue : 3\u202f000 produits copiés (occupé)",
                "Catalogue : en cours (occupé)", "Catalogue : 0 produit relu (occupé)"}));
}

TEST_F(CatalogCommandsTest, QueuedSynchronisationsLeaveTheWorkersToOtherCommands) {
  vrk::testing::FakeShop shop({"--products", "40"});
  const std::string id = save_profile_for(shop);
  ASSERT_TRUE(call("catalog_open", {{"profileId", id}}).ok);
  // The first run waits on the shop; more runs than workers queue behind it, on this session
  // and on a second one of the same profile.
  shop.fault({{"route", "vrk_meta"}, {"delay", 3}, {"times", 1}});
  // Held by pointer so that the calls stay where they are when the vector grows with answers still
  // pending.
  std::vector<std::unique_ptr<HeadlessCall>> syncs;
  // The ASSERT leaves this lambda, not the test.
  auto queue = [&](int n) {
    for (int i = 0; i < n; ++i) {
      syncs.push_back(std::make_unique<HeadlessCall>());
      ASSERT_TRUE(
          dispatch_command(program_commands(), app, syncs.back()->make("catalog_sync", {{"full", false}})));
    }
  };
  queue(6);
  ASSERT_TRUE(call("catalog_open", {{"profileId", id}}).ok);
  queue(6);
  // With the first run held for three seconds and eleven more queued, this page is answered just
  // if waiting runs do not occupy the workers.
  auto page = call("catalog_query", {{"query", {{"offset", 0}, {"limit", 10}}}});
  EXPECT_TRUE(page.ok) << page.value;
  // The query was answered while the first run still waited for the shop: no run had answered.
  for (auto& s : syncs) EXPECT_EQ(s->future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Reading an answer uses up its future, so this comes after the check that all were still
  // pending.
  for (auto& s : syncs) {
    const Answer a = s->future.get();
    EXPECT_TRUE(a.ok) << a.value;
  }
}

TEST(DefaultStation, FirstSixCharactersInCapitals) {
  EXPECT_EQ(default_station_name("3f2a9c0de1"), "Poste 3F2A9C");
  EXPECT_EQ(default_station_name("ab"), "Poste AB");
  // Six characters are taken before the capitals: "straße" becomes STRASSE, seven letters, and the
  // 1 is dropped. Cutting at six bytes would lose the e, since ß takes two in UTF-8.
  EXPECT_EQ(default_station_name("straße1"), "Poste STRASSE");
}

TEST(StoredTime, SignedDigitsOnly) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> cases = {
      {"1718000000", 1718000000}, {"+1718000000", 1718000000}, {"-5", -5}, {"1718000000x", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {std::nullopt, std::nullopt}, {"99999999999999999999", std::nullopt},
      {" 1", std::nullopt}, {"+-1", std::nullopt}};
  // One sign at most, then digits to the end of the text. A space, a trailing letter or a lone
  // sign gives no time, and neither does a number of twenty nines, which is beyond 64 bits.
  for (const auto& [text, value] : cases) EXPECT_EQ(read_stored_time(text), value) << text.value_or("(absent)");
}

}  // namespace
}  // namespace vrk::app
