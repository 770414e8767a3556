// The catalog synchronisation against the loopback fake shop, over HTTP.
#include <gtest/gtest.h>

#include <set>

#include "catalog_fixture.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::engine {
namespace {

using vrk::shop::HttpMethod;
using vrk::store::testing::error_text;
using vrk::testing::FakeShop;

// Drives sync_catalog through the real webservice connector. Each test calls start first, since
// the shop, the connector and the catalog are empty pointers until then.
class CatalogSyncHttpTest : public vrk::store::testing::CatalogTest {
protected:
  void start(std::vector<std::string> args) {
    // The shop must be running before the connector is made, which needs its url and key.
    shop = std::make_unique<FakeShop>(std::move(args));
    auto c = vrk::conn_webservice::WebserviceConnector::create(shop->url, shop->api_key, {});
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(c) << error_text(c);
    connector = std::move(*c);
    catalog = std::make_unique<SharedCatalog>(open_live());
  }
  vrk::base::Result<CatalogSyncReport> run(bool full, bool flagged) {
    return sync_catalog(*connector, *catalog, full, flagged, [this](const SyncProgress& p) {
      // A full copy reports from several fetchers, so the vector needs its own lock.
      std::lock_guard lock(m);
      progress.push_back(p);
    });
  }
  // Takes the catalog lock itself, so call it before a test locks the catalog, not inside that
  // scope.
  std::int64_t count() {
    std::lock_guard lock(catalog->lock);
    return *vrk::store::product_count(catalog->cache);
  }
  // Searches the requests logged since the start or since the last clear_log, which lets a test
  // check how the rows were fetched and not only the result.
  std::vector<std::string> targets_with(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& t : shop->targets())
      if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
  }

  std::unique_ptr<FakeShop> shop;
  std::unique_ptr<vrk::shop::ShopConnector> connector;
  std::unique_ptr<SharedCatalog> catalog;
  std::mutex m;
  std::vector<SyncProgress> progress;
};

TEST_F(CatalogSyncHttpTest, FullCopyThenDeltaThenResync) {
  start({"--products", "50000"});
  auto first = run(false, true);
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(first->mode, SyncMode::full);
  EXPECT_EQ(first->full_reason, std::string(reason_first_copy));
  EXPECT_EQ(first->upserted, 50000u);
  EXPECT_EQ(count(), 50000);
  EXPECT_FALSE(first->mismatch);
  // Four ranges, each begun with its own lower bound.
  std::set<std::string> starts;
  for (const auto& t : targets_with("vrk_products?after_id=")) {
    const auto b = t.find("before=");
    // Each page of a range repeats the same `before`, so the set holds one entry per range however
    // many pages were read. When no other parameter follows, the substring runs to the end.
    if (b != std::string::npos) starts.insert(t.substr(b, t.find('&', b) - b));
  }
  EXPECT_EQ(starts.size(), 4u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().mode, SyncMode::full);
  // Reports from several fetchers can arrive out of order, so the largest value is checked instead
  // of the last.
  std::uint64_t most = 0;
  for (const auto& p : progress) most = std::max(most, p.done);
  EXPECT_EQ(most, 50000u);

  // A change behind the program's back: the delta reads the feed and fetches by id.
  const auto row = shop->control(HttpMethod::Get, "state?entity=product&id=1");
  ASSERT_TRUE(row.is_object()) << row.dump();
  shop->control(HttpMethod::Post, "edit", {{"entity", "product"}, {"id", 1}, {"set", {{"name", "Renommé"}}}});
  // Without this the requests of the full copy would still be in the log and the check for no
  // paged reads below would fail.
  shop->clear_log();
  progress.clear();
  auto delta = run(false, false);
  ASSERT_TRUE(delta) << error_text(delta);
  EXPECT_EQ(delta->mode, SyncMode::delta);
  EXPECT_EQ(delta->upserted, 1u);
  EXPECT_FALSE(targets_with("vrk_changes").empty());
  // One changed product costs one request by id, and no page of the catalog is read again.
  EXPECT_EQ(targets_with("vrk_products?ids=").size(), 1u);
  EXPECT_TRUE(targets_with("vrk_products?after_id=").empty());
  {
    std::lock_guard lock(catalog->lock);
    // Reads the cache directly, to show that the new name was stored and not merely counted in the
    // report.
    auto st = catalog->cache.db().prepare("SELECT name FROM products WHERE id = 1");
    ASSERT_TRUE(st);
    auto name = st->first([](vrk::store::Row& r) { return r.get<std::string>(0); });
    ASSERT_TRUE(name && *name);
    EXPECT_EQ(**name, "Renommé");
  }

  // A purged feed asks for a resynchronisation: a full copy runs.
  shop->control(HttpMethod::Post, "edit", {{"entity", "product"}, {"id", 1}, {"set", {{"name", "Encore"}}}});
  // The stored cursor now points into a feed that has lost entries, so the delta cannot be trusted
  // to be complete.
  shop->control(HttpMethod::Post, "purge", {{"entity", "product"}});
  auto resync = run(false, false);
  ASSERT_TRUE(resync) << error_text(resync);
  EXPECT_EQ(resync->mode, SyncMode::full);
  EXPECT_EQ(resync->full_reason, std::string(reason_purged));
  EXPECT_EQ(count(), 50000);
}

TEST_F(CatalogSyncHttpTest, InterruptedCopyLeavesThePreviousCache) {
  start({"--products", "12000"});
  auto first = run(true, false);
  ASSERT_TRUE(first) << error_text(first);
  // Set after the first copy has gone through, so the second one fails with 12000 good rows
  // already in place.
  shop->fault({{"route", "vrk_products"}, {"status", 500}, {"body", "panne"}});
  auto broken = run(true, false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(count(), 12000);
  // Still searchable: the full-text index answers the old rows.
  std::lock_guard lock(catalog->lock);
  // A prefix search goes through the text index itself, which a plain count of the products would
  // not exercise.
  auto st = catalog->cache.db().prepare("SELECT COUNT(*) FROM products_fts WHERE products_fts MATCH ?1");
  ASSERT_TRUE(st) << error_text(st);
  ASSERT_TRUE(st->bind(std::string_view("REF*")));
  auto n = st->first([](vrk::store::Row& r) { return r.get<std::int64_t>(0); });
  ASSERT_TRUE(n && *n) << error_text(n);
  EXPECT_GT(**n, 0);
}

}  // namespace
}  // namespace vrk::engine
