// The sales synchronisation against the loopback fake shop, over HTTP.
#include <gtest/gtest.h>

#include <set>

#include "store_fixture.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/sales_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::engine {
namespace {

using vrk::shop::HttpMethod;
using vrk::store::testing::error_text;
using vrk::testing::FakeShop;

// Each test must call start first, because shop, connector and sales are null until then. Members
// are destroyed in reverse order, so the connector goes before the shop it talks to.
class SalesSyncHttpTest : public vrk::store::testing::StoreTest {
protected:
  void start(std::vector<std::string> args) {
    shop = std::make_unique<FakeShop>(std::move(args));
    auto c = vrk::conn_webservice::WebserviceConnector::create(shop->url, shop->api_key, {});
    ASSERT_TRUE(c) << error_text(c);
    connector = std::move(*c);
    auto opened = vrk::store::open_sales_cache(file("p-sales.db"));
    ASSERT_TRUE(opened) << error_text(opened);
    sales = std::make_unique<SharedSales>(std::move(*opened));
  }
  // The callback takes the mutex so that progress may arrive from several threads at once.
  vrk::base::Result<SalesSyncReport> run(bool full) {
    return sync_sales(*connector, *sales, full, [this](const SyncProgress& p) {
      std::lock_guard lock(m);
      progress.push_back(p);
    });
  }
  // Matching is by substring over the logged request targets, so a test that wants the requests of
  // one run clears the log before it.
  std::vector<std::string> targets_with(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& t : shop->targets())
      if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
  }
  // The shared lock is held while the cache is read, and the row is returned by value so that it
  // can be used after the lock is released.
  std::optional<vrk::records::CustomerRow> cached_customer(std::uint64_t id) {
    std::lock_guard lock(sales->lock);
    auto rows = vrk::store::cached_customers(sales->cache);
    for (auto& c : *rows)
      if (c.id == id) return c;
    return std::nullopt;
  }
  // The placeholder tells a key that was never stored from one stored with an empty value.
  std::string state(std::string_view key) {
    std::lock_guard lock(sales->lock);
    return vrk::store::sales_state_get(sales->cache, key)->value_or("(absent)");
  }

  std::unique_ptr<FakeShop> shop;
  std::unique_ptr<vrk::shop::ShopConnector> connector;
  std::unique_ptr<SharedSales> sales;
  std::mutex m;
  std::vector<SyncProgress> progress;
};

// The stages depend on each other: every run starts from the cursor and rows left by the one
// before.
TEST_F(SalesSyncHttpTest, FullCopyThenDeltaThenResync) {
  start({"--products", "200", "--orders", "12000", "--customers", "9000"});
  auto first = run(false);
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(write_sales_sync_report(*first), R"({"mode":"full","orders":12000,"customers":9000,"changed":21000})");
  // Four order ranges and four customer ranges, each begun with its own bounds.
  for (const char* resource : {"vrk_orders?after_id=", "vrk_customers?after_id="}) {
    // Later pages of a range repeat its upper bound, so a set of distinct bounds counts ranges and
    // not requests.
    std::set<std::string> bounds;
    for (const auto& t : targets_with(resource)) {
      const auto b = t.find("before=");
      if (b != std::string::npos) bounds.insert(t.substr(b, t.find('&', b) - b));
    }
    EXPECT_EQ(bounds.size(), 4u) << resource;
  }
  ASSERT_FALSE(progress.empty());
  std::uint64_t most = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.mode, SyncMode::full);
    EXPECT_EQ(p.total, std::max<std::uint64_t>(21000, p.done));
    // The maximum is taken instead of the last entry because parallel ranges may report out of
    // order.
    most = std::max(most, p.done);
  }
  EXPECT_EQ(most, 21000u);
  EXPECT_NE(state("states"), "(absent)");
  EXPECT_NE(state("carriers"), "(absent)");
  EXPECT_NE(state("groups"), "(absent)");

  // Two new orders of customer 5 and a customer renamed behind the program's back.
  for (int i = 0; i < 2; ++i) shop->control(HttpMethod::Post, "add", {{"entity", "order"}, {"values", {{"customerId", 5}}}});
  shop->control(HttpMethod::Post, "edit", {{"entity", "customer"}, {"id", 7}, {"set", {{"lastname", "Renommée"}}}});
  shop->clear_log();
  progress.clear();
  auto delta = run(false);
  ASSERT_TRUE(delta) << error_text(delta);
  // The four changes are the two new orders, the renamed customer 7, and customer 5, refreshed as
  // the owner of the new orders.
  EXPECT_EQ(write_sales_sync_report(*delta), R"({"mode":"delta","orders":12002,"customers":9000,"changed":4})");
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(targets_with("vrk_orders?ids=").size(), 1u);
  EXPECT_EQ(targets_with("vrk_customers?ids=5,7").size(), 1u);
  // This one-row order page is fetched for the state and carrier lists, not for its order.
  EXPECT_EQ(targets_with("vrk_orders?after_id=0&limit=1&days=1").size(), 1u);
  EXPECT_TRUE(targets_with("vrk_meta").empty());
  // Full copies read pages of 2000, so finding none shows that only the named rows were fetched.
  EXPECT_TRUE(targets_with("limit=2000").empty());
  auto renamed = cached_customer(7);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->lastname, "Renommée");

  // An order deleted in the shop goes from the cache.
  shop->control(HttpMethod::Post, "delete", {{"entity", "order"}, {"id", 1}});
  auto removed = run(false);
  ASSERT_TRUE(removed) << error_text(removed);
  EXPECT_EQ(removed->orders, 12001u);
  // A removed order counts as one change even though no row was written for it.
  EXPECT_EQ(removed->changed, 1u);

  // A purged feed asks for a resynchronisation: everything is copied again.
  shop->control(HttpMethod::Post, "edit", {{"entity", "customer"}, {"id", 7}, {"set", {{"lastname", "Encore"}}}});
  // The purge comes after the rename, so "Encore" can reach the cache only through the full copy
  // that follows.
  shop->control(HttpMethod::Post, "purge", {{"entity", "order"}});
  auto resync = run(false);
  ASSERT_TRUE(resync) << error_text(resync);
  EXPECT_EQ(write_sales_sync_report(*resync), R"({"mode":"full","orders":12001,"customers":9000,"changed":21001})");
  EXPECT_EQ(cached_customer(7)->lastname, "Encore");
  // The resynchronisation stored a fresh cursor, so the next run is a delta again and finds
  // nothing to do.
  auto quiet = run(false);
  ASSERT_TRUE(quiet) << error_text(quiet);
  EXPECT_EQ(quiet->mode, SyncMode::delta);
  EXPECT_EQ(quiet->changed, 0u);
}

TEST_F(SalesSyncHttpTest, ShopFailureMidCopyIsReportedAndTheNextRunCopiesAgain) {
  start({"--products", "100", "--orders", "3000", "--customers", "400"});
  // The fault lasts for a single answer, so the second run succeeds without removing it.
  shop->fault({{"route", "vrk_customers"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  auto broken = run(false);
  ASSERT_FALSE(broken);
  // Only the kind of the error is compared; the text "x" just serves to build an error of that
  // kind.
  EXPECT_EQ(broken.error().kind(), vrk::base::AppError::server("x").kind()) << broken.error().text();
  // The cursor must not exist after a failed first copy, since its absence is what makes the next
  // run a full one.
  EXPECT_EQ(state("cursor"), "(absent)");
  auto again = run(false);
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(write_sales_sync_report(*again), R"({"mode":"full","orders":3000,"customers":400,"changed":3400})");
}

}  // namespace
}  // namespace vrk::engine
