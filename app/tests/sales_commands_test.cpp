// The sales synchronisation through the dispatcher, against the loopback fake shop.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "activity.hpp"
#include "catalog/open_shop.hpp"
#include "catalog_fixture.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/shop/fake_connector.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;
using vrk::shop::HttpMethod;

// Runs `sales_sync` through the command dispatcher and compares three things: the JSON answer, the
// activity record of kind "sales" and the events sent out. Tests open a fake shop and use `sync`
// where the run must succeed, or `call` directly where the error itself is read. Where the number
// of requests matters, a `FakeConnector` replaces the HTTP shop and counts them. Whether a run
// copies everything or only a delta depends on the cursor left by earlier runs, so the order of
// calls within a test matters.
class SalesCommandsTest : public testing::ShopAppTest {
protected:
  // Opens the shop without copying its catalog.
  void open_shop(const vrk::testing::FakeShop& shop) {
    auto opened = call("catalog_open", {{"profileId", save_profile_for(shop)}});
    // ASSERT_TRUE leaves this helper only: the calling test goes on after a failed open.
    ASSERT_TRUE(opened.ok) << opened.value;
  }
  // A refused run is recorded as a failure and gives a null Json, so the caller's own comparison
  // fails as well instead of reading the error as a result.
  Json sync(bool full) {
    auto r = call("sales_sync", {{"full", full}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? Json::parse(r.value) : Json();
  }
  // Looks at the kind alone, so a finished or failed record counts as much as a running one.
  bool has_sales_activity() {
    for (const auto& a : activities_snapshot(*app))
      if (a.kind == "sales") return true;
    return false;
  }
};

TEST_F(SalesCommandsTest, WithoutAnOpenShopNothingIsRegistered) {
  auto r = call("sales_sync", {{"full", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.value), Json::parse(R"({"kind":"Validation","detail":"aucune boutique ouverte"})"));
  EXPECT_FALSE(has_sales_activity());
  // Only the refusal is checked, not its reason: `full` is missing and no shop is open either.
  auto unread = call("sales_sync", Json::object());
  EXPECT_FALSE(unread.ok);
}

TEST_F(SalesCommandsTest, CopyDeltaAndResyncWithTheirActivity) {
  vrk::testing::FakeShop shop({"--products", "100", "--orders", "9000", "--customers", "1200"});
  open_shop(shop);

  // No cursor yet: an ordinary request copies everything, under the ordinary label.
  const Json first = sync(false);
  // `changed` adds both kinds: 9000 orders + 1200 customers = 10200. The 100 products have no part
  // in it.
  EXPECT_EQ(first, Json::parse(R"({"mode":"full","orders":9000,"customers":1200,"changed":10200})"));
  auto progress = payloads("sales-progress");
  ASSERT_FALSE(progress.empty());
  // Compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(progress.back(), R"({"mode":"full","done":10200,"total":10200})");
  EXPECT_TRUE(payloads("sync-progress").empty());
  Json a = activity("sales");
  EXPECT_EQ(a["label"], "Commandes et clients");
  EXPECT_EQ(a["running"], false);
  EXPECT_EQ(a["full"], true);
  EXPECT_EQ(a["done"], 10200);
  EXPECT_EQ(a["summary"], "9\u202f000 commandes · 1\u202f200 clients");
  EXPECT_TRUE(a["error"].is_null());
  auto overview = Json::parse(call("activity_overview").value);
  EXPECT_EQ(overview["sales"]["orders"], 9000);
  EXPECT_TRUE(overview["sales"]["syncedAt"].is_number());

  // New orders and a renamed customer: a delta, without progress events.
  for (int i = 0; i < 3; ++i) shop.control(HttpMethod::Post, "add", {{"entity", "order"}, {"values", {{"customerId", 2}}}});
  shop.control(HttpMethod::Post, "edit", {{"entity", "customer"}, {"id", 9}, {"set", {{"lastname", "Autre"}}}});
  // The payloads of the first copy are still in the list, so the delta is judged by the count not
  // growing.
  const std::size_t before = payloads("sales-progress").size();
  EXPECT_EQ(sync(false), Json::parse(R"({"mode":"delta","orders":9003,"customers":1200,"changed":5})"));
  EXPECT_EQ(payloads("sales-progress").size(), before);
  a = activity("sales");
  EXPECT_EQ(a["full"], false);
  // Without progress events, both counters stay at 0 even though the delta brought changes.
  EXPECT_EQ(a["done"], 0);
  EXPECT_EQ(a["total"], 0);
  EXPECT_EQ(a["summary"], "9\u202f003 commandes · 1\u202f200 clients");

  // Asked for a full copy: the label says so.
  EXPECT_EQ(sync(true)["mode"], "full");
  // The first copy was full as well, but for want of a cursor; only one asked for with `full` gets
  // the longer label.
  EXPECT_EQ(activity("sales")["label"], "Commandes et clients · copie complète");
}

TEST_F(SalesCommandsTest, WithoutTheSalesFeedTheAnswerIsNull) {
  vrk::testing::FakeShop shop({"--capabilities", "pages.before"});
  open_shop(shop);
  auto r = call("sales_sync", {{"full", true}});
  ASSERT_TRUE(r.ok) << r.value;
  // A shop without the feed is no error: the call succeeds with a JSON null, even when a full copy
  // was asked for.
  EXPECT_EQ(r.value, "null");
  EXPECT_FALSE(has_sales_activity());
  EXPECT_TRUE(payloads("sales-progress").empty());
  EXPECT_EQ(payloads("activity").back(), "[]");
}

TEST_F(SalesCommandsTest, UnreadableMetaIsAnErrorAndAskedAgain) {
  vrk::testing::FakeShop shop({"--orders", "30", "--customers", "10"});
  open_shop(shop);
  // Set after the shop is opened, so that the single cut answer is left for the sync.
  shop.fault({{"route", "vrk_meta"}, {"cut", true}, {"times", 1}});
  auto failed = call("sales_sync", {{"full", false}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(Json::parse(failed.value)["kind"], "Server") << failed.value;
  EXPECT_FALSE(has_sales_activity());
  // The shop answers again: the feed is found and the copy runs.
  EXPECT_EQ(sync(false)["mode"], "full");
}

TEST_F(SalesCommandsTest, UnreachableShopIsNotTakenForAShopWithoutTheFeed) {
  auto shop = std::make_shared<ShopSession>();
  auto fake = std::make_shared<vrk::shop::FakeConnector>();
  shop->connector = fake;
  std::atomic<bool> reachable{false};
  fake->meta = [&]() -> vrk::base::Result<vrk::records::ShopMeta> {
    if (!reachable) return vrk::base::fail(vrk::base::AppError::network("hors ligne"));
    vrk::records::ShopMeta meta;
    meta.capabilities = {"pages.before"};
    return meta;
  };
  app->state<Current>()->set(shop);
  auto failed = call("sales_sync", {{"full", false}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(Json::parse(failed.value), Json::parse(R"({"kind":"Network","detail":"hors ligne"})"));
  reachable = true;
  auto answered = call("sales_sync", {{"full", false}});
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value, "null");
  // One failed request and one answered: the failure was not kept as an answer.
  EXPECT_EQ(fake->calls().size(), 2u);
  // Now the shop has answered: that answer stays while the shop is open.
  reachable = false;
  // A new request would now fail with the network error, so this null can only come from the
  // answer kept earlier.
  EXPECT_EQ(call("sales_sync", {{"full", false}}).value, "null");
  EXPECT_EQ(fake->calls().size(), 2u);
  EXPECT_FALSE(has_sales_activity());
}

TEST(SalesChangesSupported, ExactCapabilityAskedOncePerShop) {
  // Another case, a trailing space, a longer name and an empty list must all read as unsupported.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"pages.before", "sales.changes"}, true}, {{"Sales.changes"}, false},
      {{"sales.changes "}, false},              {{"sales.changesx"}, false}, {{}, false}};
  for (const auto& [capabilities, expected] : cases) {
    ShopSession shop;
    auto fake = std::make_shared<vrk::shop::FakeConnector>();
    shop.connector = fake;
    fake->meta = [&, capabilities]() -> vrk::base::Result<vrk::records::ShopMeta> {
      // Keeps the request under way for 20 ms, so that the other callers arrive before its answer
      // is there to reuse.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      vrk::records::ShopMeta meta;
      meta.capabilities = capabilities;
      return meta;
    };
    // Callers arriving together wait for the one request.
    std::vector<std::thread> callers;
    std::atomic<int> agreed{0};
    for (int i = 0; i < 3; ++i)
      callers.emplace_back([&] { agreed += sales_changes_supported(shop) == expected; });
    // The threads use `shop` and `agreed` by reference: they must end before the count is read and
    // the loop's locals go.
    for (auto& t : callers) t.join();
    EXPECT_EQ(agreed.load(), 3) << capabilities.size();
    EXPECT_EQ(fake->calls().size(), 1u);
  }
}

TEST_F(SalesCommandsTest, FailedRunFinishesTheActivityAndFreesTheNext) {
  vrk::testing::FakeShop shop({"--orders", "30", "--customers", "10"});
  open_shop(shop);
  // Fails one customers request only, so the run breaks off once and the next one can complete.
  shop.fault({{"route", "vrk_customers"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  auto failed = call("sales_sync", {{"full", false}});
  ASSERT_FALSE(failed.ok);
  const Json error = Json::parse(failed.value);
  EXPECT_EQ(error["kind"], "Server") << failed.value;
  Json a = activity("sales");
  EXPECT_EQ(a["running"], false);
  // The detail is taken from the command's own answer, which ties the record's text to the error
  // returned.
  EXPECT_EQ(a["error"], "Erreur de la boutique : " + error["detail"].get<std::string>());
  EXPECT_TRUE(a["summary"].is_null());
  // The orders written stay, without a cursor: the next run copies again and is not kept waiting.
  EXPECT_EQ(sync(false), Json::parse(R"({"mode":"full","orders":30,"customers":10,"changed":40})"));
}

TEST_F(SalesCommandsTest, SecondRequestWaitsForTheFirst) {
  vrk::testing::FakeShop shop({"--orders", "4000", "--customers", "500"});
  open_shop(shop);
  HeadlessCall first, second;
  ASSERT_TRUE(dispatch_command(program_commands(), app, first.make("sales_sync", {{"full", false}})));
  // Sent before the first answer is awaited, so that the two requests can overlap.
  ASSERT_TRUE(dispatch_command(program_commands(), app, second.make("sales_sync", {{"full", false}})));
  const Answer x = first.future.get();
  const Answer y = second.future.get();
  ASSERT_TRUE(x.ok) << x.value;
  ASSERT_TRUE(y.ok) << y.value;
  // One copied everything; the other ran after it from the cursor it stored.
  std::multiset<std::string> modes = {Json::parse(x.value)["mode"].get<std::string>(),
                                      Json::parse(y.value)["mode"].get<std::string>()};
  // A multiset, as either request may be the one that runs first.
  EXPECT_EQ(modes, (std::multiset<std::string>{"delta", "full"}));
  const Json delta = Json::parse(x.value)["mode"] == "delta" ? Json::parse(x.value) : Json::parse(y.value);
  // The shop did not change between the runs, so a delta from the stored cursor finds nothing.
  EXPECT_EQ(delta["changed"], 0);
  // Each run finished its own record, flag still held, before the next one started.
  const std::string running = "Commandes et clients : en cours (occupé)";
  const std::string done = "Commandes et clients : 4\u202f000 commandes · 500 clients (occupé)";
  // Overlapping runs would break the alternation. Both end on the same text, since the empty delta
  // leaves the totals at 4000 and 500.
  EXPECT_EQ(trail("sales"), (std::vector<std::string>{running, done, running, done}));
}

}  // namespace
}  // namespace vrk::app
