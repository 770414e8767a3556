// The catalog synchronisation over an in-memory shop and real cache files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <set>

#include "catalog_fixture.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/fake_connector.hpp"

namespace vrk::engine {
namespace {

using vrk::records::Change;
using vrk::records::ChangeOp;
using vrk::records::ChangesPage;
using vrk::records::ProductPage;
using vrk::records::ProductRow;
using vrk::store::testing::error_text;
using vrk::store::testing::product;

// A shop holding products by id, answering ranged and by-id pages like the module.
struct Shop {
  // Ordered by id, which the paging relies on: upper_bound finds the start of a page and the last
  // key is the largest id.
  std::map<std::uint64_t, ProductRow> rows;
  // Handed out by meta() and stored by a full copy. A seeded cache therefore reads its next delta
  // from 77, which is why the tests put their feed pages under that key.
  std::uint64_t cursor = 77;
  // When false, the shop does not announce ranged pages and the copy is walked by a single
  // fetcher.
  bool ranged = true;
  std::map<std::uint64_t, ChangesPage> feed;  // by cursor asked
  // Atomic because the fetchers of a full copy call in parallel.
  std::atomic<int> range_calls{0};
  // Left empty, no page fails; otherwise a true answer cuts the request for that range.
  std::function<bool(std::uint64_t after, std::uint64_t before)> fail_range;

  // Both ends are included, and rows already held under these ids are replaced by fresh ones.
  void fill(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t id = first; id <= last; ++id) rows[id] = product(id);
  }
  // Built anew at each call, so the counts and the largest id follow what a test has since done to
  // `rows`.
  vrk::records::ShopMeta meta() const {
    vrk::records::ShopMeta m;
    m.module_version = "1.4.0";
    m.api_version = 1;
    if (ranged) m.capabilities = {"pages.before"};
    m.counts["product"] = rows.size();
    m.change_cursor = cursor;
    // An empty shop gives no largest id at all, rather than a 0.
    if (!rows.empty()) m.max_ids["product"] = rows.rbegin()->first;
    return m;
  }
  // The handlers keep a pointer to this Shop, so it must stay in place while the connector is
  // used. Changes to `rows` or `feed` are seen by the next call without wiring again.
  void wire(vrk::shop::FakeConnector& c) {
    c.meta = [this] { return vrk::base::Result<vrk::records::ShopMeta>(meta()); };
    c.categories = [] { return vrk::base::Result<std::vector<vrk::records::CategoryRow>>(); };
    c.products_range = [this](std::uint64_t after, std::uint64_t before,
                              std::uint32_t limit) -> vrk::base::Result<ProductPage> {
      ++range_calls;
      if (fail_range && fail_range(after, before))
        return vrk::base::fail(vrk::base::AppError::network("coupure"));
      ProductPage page;
      // Both bounds are exclusive, and a `before` of 0 means no upper bound: after 2000 and before
      // 4001 gives the ids 2001 to 4000.
      for (auto it = rows.upper_bound(after); it != rows.end() && (before == 0 || it->first < before); ++it) {
        // Tested with another row in hand, so has_more is set only if something remains: exactly
        // 2000 rows under a limit of 2000 make one page with no follower.
        if (page.items.size() == limit) {
          page.has_more = true;
          break;
        }
        page.items.push_back(it->second);
      }
      if (!page.items.empty()) page.next_after_id = page.items.back().id;
      return page;
    };
    c.products_by_ids = [this](std::vector<std::uint64_t> ids) -> vrk::base::Result<ProductPage> {
      ProductPage page;
      // Makes the list present even when no id turns out to be unknown, so an empty list differs
      // from none given.
      page.missing_ids.emplace();
      for (auto id : ids) {
        if (auto it = rows.find(id); it != rows.end()) page.items.push_back(it->second);
        else page.missing_ids->push_back(id);
      }
      return page;
    };
    c.changes = [this](std::uint64_t from, std::uint32_t) -> vrk::base::Result<ChangesPage> {
      // A cursor with no page prepared answers with no changes and its own position, which leaves
      // the stored cursor where it was.
      if (auto it = feed.find(from); it != feed.end()) return it->second;
      ChangesPage empty;
      empty.next_cursor = from;
      return empty;
    };
  }
};

Change change(std::string entity, std::uint64_t id, ChangeOp op) { return Change{0, std::move(entity), id, op}; }

class CatalogSyncTest : public vrk::store::testing::CatalogTest {
protected:
  void SetUp() override {
    // The base must be set up first, as open_live belongs to it.
    CatalogTest::SetUp();
    catalog = std::make_unique<SharedCatalog>(open_live());
    shop.wire(connector);
  }
  // Seeds the live cache with a completed copy of the shop as it stands.
  void seed() {
    // Passes no progress function, so `progress` holds only the reports of the run under test.
    auto r = sync_catalog(connector, *catalog, true, false, {});
    ASSERT_TRUE(r) << error_text(r);
  }
  std::int64_t count() {
    std::lock_guard lock(catalog->lock);
    return *vrk::store::product_count(catalog->cache);
  }
  std::string cursor() {
    std::lock_guard lock(catalog->lock);
    // A cache without a cursor gives a readable text, so a comparison fails with a clear message.
    return vrk::store::sync_state_get(catalog->cache, "cursor")->value_or("(absent)");
  }

  Shop shop;
  vrk::shop::FakeConnector connector;
  std::unique_ptr<SharedCatalog> catalog;
  std::mutex progress_mutex;
  std::vector<SyncProgress> progress;
  // Called from several fetcher threads at once during a ranged copy, hence the lock.
  ProgressFn record = [this](const SyncProgress& p) {
    std::lock_guard lock(progress_mutex);
    progress.push_back(p);
  };
};

TEST(IdRanges, SplitsExactlyForAnyLargestId) {
  struct Case {
    std::uint64_t m;
    std::vector<IdRange> ranges;
  };
  // The largest id possible is 4q + 3 with q the quarter below. Three quarters of it, rounded
  // down, is 3q + 2; multiplying by 3 before dividing would overflow.
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t q = top / 4;  // 3m/4 computed without wrapping
  // Below 8000 a single open range is expected. From 8000 on there are four: the first takes the
  // ids 1 to 2000 and the second starts after 2000, so each `before` is the next start plus one.
  // The last stays open to catch ids added since.
  for (const auto& c : std::vector<Case>{
           {0, {{0, 0}}},
           {7999, {{0, 0}}},
           {8000, {{0, 2001}, {2000, 4001}, {4000, 6001}, {6000, 0}}},
           {10001, {{0, 2501}, {2500, 5001}, {5000, 7501}, {7500, 0}}},
           {top, {{0, q + 1}, {q, top / 2 + 1}, {top / 2, q * 3 + 2 + 1}, {q * 3 + 2, 0}}},
       })
    EXPECT_EQ(id_ranges(c.m), c.ranges) << c.m;
  // Ranges never overlap or invert, also near the top of the id space.
  for (std::uint64_t m : {top, top - 1, top - 2, top / 3 * 2, std::uint64_t{1} << 63}) {
    auto r = id_ranges(m);
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
      EXPECT_LT(r[i].after_id, r[i].before) << m;
      // Equality rules out both faults at a seam: a smaller bound would skip an id, a larger one
      // would copy it twice.
      EXPECT_EQ(r[i].before, r[i + 1].after_id + 1) << m;
    }
  }
}

TEST(ReadCursor, AnythingButDigitsReadsZero) {
  // One leading plus is accepted, but a sign alone, a trailing space or a minus gives 0. The
  // largest 64-bit value is still read, and one more overflows to 0.
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 0}, {"abc", 0}, {"-5", 0}, {"+7", 7}, {"", 0}, {"+", 0}, {"12 ", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(read_cursor(text), value) << text.value_or("(absent)");
}

TEST(MaxIdIfRanged, NeedsTheExactCapability) {
  vrk::records::ShopMeta meta;
  meta.max_ids["product"] = 50000;
  EXPECT_EQ(max_id_if_ranged(meta, "product"), 0u);
  // A different case or a trailing space does not count as the capability.
  meta.capabilities = {"Pages.before", "pages.before "};
  EXPECT_EQ(max_id_if_ranged(meta, "product"), 0u);
  meta.capabilities.push_back("pages.before");
  EXPECT_EQ(max_id_if_ranged(meta, "product"), 50000u);
  // The capability alone is not enough: without a largest id for the entity the answer is 0, which
  // leads to a single range.
  EXPECT_EQ(max_id_if_ranged(meta, "order"), 0u);
}

TEST_F(CatalogSyncTest, ACopyAfterACacheOfAnEarlierVersionSaysSo) {
  shop.fill(1, 30);
  {
    std::lock_guard lock(catalog->lock);
    // Sets by hand the mark of a cache that replaced an older one, which must win over the plain
    // first-copy reason.
    ASSERT_TRUE(vrk::store::sync_state_set(catalog->cache, vrk::store::replaced_version_key, "5"));
  }
  auto r = sync_catalog(connector, *catalog, false, true, {});
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->full_reason, std::string(reason_replaced_cache));
  // The copied file no longer holds the mark: a copy needed later is told as a first one.
  auto again = sync_catalog(connector, *catalog, false, true, {});
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(again->full_reason, std::string(reason_first_copy));
}

TEST_F(CatalogSyncTest, FlaggedCacheGetsAFullCopyWithFourFetchers) {
  // A quarter of 9000 is 2250, which gives the bounds listed below. Each range holds more than one
  // page of 2000, so every fetcher has to ask twice.
  shop.fill(1, 9000);
  auto r = sync_catalog(connector, *catalog, false, true, record);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(write_catalog_sync_report(*r),
            R"({"mode":"full","fullReason":"première copie du catalogue","upserted":9000,"deleted":0,)"
            R"("totalLocal":9000,"mismatch":null})");
  EXPECT_EQ(count(), 9000);
  EXPECT_EQ(cursor(), "77");
  const auto calls = connector.calls();
  for (const char* first : {"get_products_range(0,2251,2000)", "get_products_range(2250,4501,2000)",
                            "get_products_range(4500,6751,2000)", "get_products_range(6750,0,2000)"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), first), calls.end()) << first;
  ASSERT_FALSE(progress.empty());
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.mode, SyncMode::full);
    EXPECT_EQ(p.total, 9000u);
    // The largest value is kept because the fetchers may record their reports out of order.
    last = std::max(last, p.done);
  }
  EXPECT_EQ(last, 9000u);
}

TEST_F(CatalogSyncTest, ProgressTotalFollowsDoneBeyondTheShopCount) {
  shop.fill(1, 3000);
  // A single fetcher makes the number and the order of the reports certain, which the indexed
  // checks below need.
  shop.ranged = false;
  auto meta = shop.meta();
  // The shop is said to hold 1000 rows but gives 3000. The first page brings done to 2000 and
  // lifts the total with it, and the second lifts both to 3000.
  auto r = catalog_full_copy(connector, *catalog, record, meta, 1000);
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(write_sync_progress(progress[0]), R"({"mode":"full","done":2000,"total":2000})");
  EXPECT_EQ(progress[1].total, 3000u);
}

TEST_F(CatalogSyncTest, FailedFetcherStopsTheOthersAndLeavesTheLiveCache) {
  shop.fill(1, 100);
  seed();
  shop.fill(101, 40000);
  // Differs from the seeded 77, so the check after the failure shows that the new cursor was not
  // stored.
  shop.cursor = 900;
  // The second range fails on its third page.
  shop.fail_range = [](std::uint64_t after, std::uint64_t before) { return before == 20001 && after >= 14000; };
  auto r = sync_catalog(connector, *catalog, true, false, record);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), vrk::base::AppError::network("coupure").text());
  EXPECT_EQ(count(), 100);
  EXPECT_EQ(cursor(), "77");
  // The fetchers were told to stop: they did not page through their whole ranges.
  EXPECT_LT(shop.range_calls.load(), 20);
  // The next copy removes the leftover side file and succeeds.
  shop.fail_range = nullptr;
  auto again = sync_catalog(connector, *catalog, true, false, record);
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(count(), 40000);
  EXPECT_EQ(cursor(), "900");
}

TEST_F(CatalogSyncTest, DeltaFoldsTheFeedPerProduct) {
  shop.fill(1, 2000);
  seed();
  // Category 3 is the default category of the ids with id % 7 == 1 (1, 8, 15, 22 …).
  ChangesPage first;
  // The last change to a product decides: 7 ends removed and 9 ends refetched. The change to
  // category 3 brings in its products, except 15 and 22, whose own removal holds whether it comes
  // before or after the category's.
  first.changes = {change("product", 7, ChangeOp::upsert),  change("product", 7, ChangeOp::remove),
                   change("product", 9, ChangeOp::remove),  change("product", 9, ChangeOp::upsert),
                   change("product", 15, ChangeOp::remove), change("category", 3, ChangeOp::remove),
                   change("product", 22, ChangeOp::remove), change("manufacturer", 1, ChangeOp::upsert)};
  first.next_cursor = 80;
  first.has_more = true;
  ChangesPage second;
  // Ids up to 2000 are already in the cache and the other 234 are new, so updates and inserts are
  // mixed in one run.
  for (std::uint64_t id = 1001; id <= 2234; ++id) second.changes.push_back(change("product", id, ChangeOp::upsert));
  second.changes.push_back(change("product", 5000, ChangeOp::upsert));  // unknown to the shop
  second.next_cursor = 95;
  shop.feed[77] = first;
  shop.feed[80] = second;
  shop.rows.erase(7);
  shop.fill(2001, 2234);
  // A set, because products of category 3 above 1000 are also named by the second page and must be
  // counted once. It ends with 1376 ids.
  std::set<std::uint64_t> expected_upserts = {9};
  for (std::uint64_t id = 1; id <= 2000; id += 7)
    if (id != 15 && id != 22) expected_upserts.insert(id);
  for (std::uint64_t id = 1001; id <= 2234; ++id) expected_upserts.insert(id);

  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->mode, SyncMode::delta);
  EXPECT_FALSE(r->full_reason);
  EXPECT_EQ(r->deleted, 4u);  // 7, 15, 22 and the missing 5000
  EXPECT_EQ(r->upserted, expected_upserts.size());
  EXPECT_EQ(cursor(), "95");
  // 7, 15 and 22 leave and 234 arrive, which makes 2231. The unknown 5000 counts as deleted in the
  // report but was never in the cache.
  EXPECT_EQ(count(), 2000 - 3 + 234);
  std::set<std::uint64_t> asked;
  std::size_t requests = 0;
  for (const auto& c : connector.calls()) {
    if (c.rfind("get_products_by_ids", 0) == 0) ++requests;
    EXPECT_NE(c, "get_products_by_ids(7)");
  }
  // Rounds up: the 1376 expected ids and the unknown 5000 make 1377, asked in 3 requests of at
  // most 500.
  EXPECT_EQ(requests, (expected_upserts.size() + 1 + 499) / 500);
  ASSERT_EQ(progress.size(), requests);
  for (const auto& p : progress) {
    EXPECT_EQ(p.mode, SyncMode::delta);
    // The total is the number of ids asked, 5000 included, while done counts rows received and so
    // ends one lower.
    EXPECT_EQ(p.total, expected_upserts.size() + 1);
  }
  EXPECT_EQ(progress.back().done, r->upserted);
}

// A shop failing on the tree or on the refetches leaves the products, their text index
// and the cursor as they were (the tree, asked first, stays replaced when it was read).
class DeltaFailureTest : public CatalogSyncTest, public ::testing::WithParamInterface<std::string> {};

// Runs once for each request that can fail, then lets the shop recover and repeats the same delta.
TEST_P(DeltaFailureTest, LeavesTheProductsAndTheCursor) {
  const std::string failing = GetParam();
  const auto tree = [](std::string name) {
    return vrk::base::Result<std::vector<vrk::records::CategoryRow>>(
        std::vector{vrk::records::CategoryRow{2, 1, std::move(name), 1, 0, true, false}});
  };
  const auto cut = [] { return vrk::base::fail(vrk::base::AppError::network("coupure")); };
  shop.fill(1, 20);
  // The tree has another name when seeded than during the delta, which shows afterwards whether it
  // was replaced.
  connector.categories = [&] { return tree("Accueil"); };
  seed();
  ChangesPage page;
  page.changes = {change("product", 3, ChangeOp::upsert), change("product", 5, ChangeOp::remove)};
  page.next_cursor = 90;
  shop.feed[77] = page;
  shop.rows[3].name = "Renommé";
  shop.rows[3].price = vrk::store::testing::dec("4.50");
  shop.rows.erase(5);
  connector.categories = [&] { return tree("Maison"); };
  // Kept so that the working handler can be put back for the second run.
  const auto by_ids = connector.products_by_ids;
  if (failing == "get_categories")
    connector.categories = cut;
  else
    connector.products_by_ids = [&](std::vector<std::uint64_t>) -> vrk::base::Result<ProductPage> {
      return cut();
    };

  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "coupure");
  // The old cursor is what lets the second run find the same changes again.
  EXPECT_EQ(cursor(), "77");
  // Product 5 is still there, so a removal named by the feed is not applied when a later request
  // fails.
  EXPECT_EQ(count(), 20);
  {
    std::lock_guard lock(catalog->lock);
    vrk::store::Database& db = catalog->cache.db();
    EXPECT_EQ(column(db, "SELECT name || ' ' || price FROM products WHERE id = 3"),
              std::vector<std::string>{"Produit 3 19.90"});
    EXPECT_TRUE(search(catalog->cache, "Renommé").empty());
    EXPECT_EQ(search(catalog->cache, "Produit").size(), 20u);
    // The tree is stored as soon as it is read. It keeps the old name only when its own request
    // failed, and has the new one when the products failed after it.
    EXPECT_EQ(column(db, "SELECT name FROM categories"),
              std::vector<std::string>{failing == "get_categories" ? "Accueil" : "Maison"});
    expect_fts_consistent(catalog->cache);
  }

  // The shop answering again, the same delta goes through whole.
  connector.categories = [&] { return tree("Maison"); };
  connector.products_by_ids = by_ids;
  r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  // Same counts as an undisturbed run: product 3 refetched and product 5 removed.
  EXPECT_EQ(r->upserted, 1u);
  EXPECT_EQ(r->deleted, 1u);
  EXPECT_EQ(cursor(), "90");
  std::lock_guard lock(catalog->lock);
  EXPECT_EQ(column(catalog->cache.db(), "SELECT name || ' ' || price FROM products WHERE id = 3"),
            std::vector<std::string>{"Renommé 4.50"});
  EXPECT_EQ(search(catalog->cache, "Renommé"), std::vector<std::string>{"3"});
  EXPECT_EQ(column(catalog->cache.db(), "SELECT name FROM categories"), std::vector<std::string>{"Maison"});
}

INSTANTIATE_TEST_SUITE_P(CatalogSyncTest, DeltaFailureTest,
                         ::testing::Values("get_categories", "get_products_by_ids"));

// The delta's commit does not checkpoint: a checkpoint after its answer copies the log
// into the file, which then holds the delta without its log.
TEST_F(CatalogSyncTest, DeltaIsCheckpointedIntoTheFileAfterItsAnswer) {
  shop.fill(1, 20);
  seed();  // a full copy leaves the file whole and the log empty
  ChangesPage page;
  page.changes = {change("product", 4, ChangeOp::upsert)};
  page.next_cursor = 80;
  shop.feed[77] = page;
  shop.rows[4].name = "Repris";
  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  // Needed before the file is copied, since until then the delta may exist only in the log.
  catalog->settle_checkpoint();

  const auto copy = file("alone.db");
  // Takes the main file without its log, so what is read from the copy can only come from the file
  // itself. Without the checkpoint, product 4 would still have its old name and the cursor would
  // be 77.
  std::filesystem::copy_file(live(), copy);
  auto alone = vrk::store::Database::open(copy.string(), vrk::base::Layer::CatalogCache);
  ASSERT_TRUE(alone) << error_text(alone);
  EXPECT_EQ(column(*alone, "SELECT name FROM products WHERE id = 4"), std::vector<std::string>{"Repris"});
  EXPECT_EQ(column(*alone, "SELECT value FROM sync_state WHERE key = 'cursor'"), std::vector<std::string>{"80"});
}

TEST_F(CatalogSyncTest, ByIdRequestsHoldAtMost500AscendingIds) {
  shop.fill(1, 10);
  seed();
  ChangesPage page;
  // Fed from the highest id down, 3000 to 1767, so ascending requests prove that the ids were
  // sorted on the way.
  for (std::uint64_t id = 3000; id > 1766; --id) page.changes.push_back(change("product", id, ChangeOp::upsert));
  page.next_cursor = 78;
  shop.feed[77] = page;
  shop.fill(1767, 3000);
  std::vector<std::vector<std::uint64_t>> asked;
  auto inner = connector.products_by_ids;
  // Notes the ids of each request, then passes them on to the usual handler.
  connector.products_by_ids = [&](std::vector<std::uint64_t> ids) {
    asked.push_back(ids);
    return inner(ids);
  };
  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].size(), 500u);
  EXPECT_EQ(asked[1].size(), 500u);
  // The 1234 ids split into 500, 500 and a rest of 234.
  EXPECT_EQ(asked[2].size(), 234u);
  EXPECT_EQ(asked[0].front(), 1767u);
  EXPECT_TRUE(std::is_sorted(asked[2].begin(), asked[2].end()));
  ASSERT_EQ(progress.size(), 3u);
  for (const auto& p : progress) EXPECT_EQ(p.total, 1234u);
  EXPECT_EQ(r->upserted, 1234u);
  // The 10 seeded products and the 1234 new ones.
  EXPECT_EQ(r->total_local, 1244u);
  EXPECT_FALSE(r->mismatch);
}

TEST_F(CatalogSyncTest, EmptyFeedStoresTheCursorWithoutProgress) {
  shop.fill(1, 5);
  seed();
  // Removed without a feed entry, so the delta has no way to learn of it and the row stays in the
  // cache. The report shows the difference as the shop's count, then the local one.
  shop.rows.erase(5);  // the shop counts 4, the cache 5
  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(write_catalog_sync_report(*r),
            R"({"mode":"delta","fullReason":null,"upserted":0,"deleted":0,"totalLocal":5,"mismatch":[4,5]})");
  // With no id to fetch there is nothing to report.
  EXPECT_TRUE(progress.empty());
}

TEST_F(CatalogSyncTest, ResyncInTheFeedTurnsIntoAFullCopy) {
  shop.fill(1, 50);
  seed();
  ChangesPage first;
  // This change is read before the second page asks for a resynchronisation, and must then be
  // dropped rather than fetched by id.
  first.changes = {change("product", 3, ChangeOp::upsert)};
  first.next_cursor = 90;
  first.has_more = true;
  ChangesPage purged;
  purged.resync = true;
  shop.feed[77] = first;
  shop.feed[90] = purged;
  shop.cursor = 120;
  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->mode, SyncMode::full);
  EXPECT_EQ(r->full_reason, std::string(reason_purged));
  // Comes from the shop's meta, not from 90, the position the abandoned feed walk had reached.
  EXPECT_EQ(cursor(), "120");
  for (const auto& c : connector.calls()) EXPECT_NE(c.rfind("get_products_by_ids", 0), 0u) << c;
}

TEST_F(CatalogSyncTest, AskedFullCopyWinsOverTheFlag) {
  shop.fill(1, 3);
  // Both reasons for a full copy apply here; the report gives the one the user asked for.
  auto r = sync_catalog(connector, *catalog, true, true, record);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->full_reason, std::string(reason_asked));
}

TEST_F(CatalogSyncTest, StuckFeedCursorEndsInAnErrorAndKeepsTheCursor) {
  shop.fill(1, 5);
  seed();
  ChangesPage stuck;
  stuck.changes = {change("product", 2, ChangeOp::upsert)};
  // Says that more is coming but stays at the cursor just asked, so following it would loop for
  // ever.
  stuck.next_cursor = 77;
  stuck.has_more = true;
  shop.feed[77] = stuck;
  auto r = sync_catalog(connector, *catalog, false, false, record);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "journal des changements bloqué au curseur 77");
  // The change on the page had been read, yet nothing moved the stored position, so a later run
  // begins at the same place.
  EXPECT_EQ(cursor(), "77");
}

TEST_F(CatalogSyncTest, OutdatedModuleEndsBeforeAnyWrite) {
  connector.meta = [] {
    vrk::records::ShopMeta m;
    m.module_version = "0.9.0";
    m.api_version = 0;
    return vrk::base::Result<vrk::records::ShopMeta>(m);
  };
  auto r = sync_catalog(connector, *catalog, true, false, record);
  ASSERT_FALSE(r);
  // Only the kind is compared; the two arguments are placeholders for texts that do not matter
  // here.
  EXPECT_EQ(r.error().kind(), vrk::base::AppError::module_outdated("a", "b").kind());
  // The single call is the meta request: neither the tree nor a product page was asked for.
  EXPECT_EQ(connector.calls().size(), 1u);
}

TEST(IsProductDeletion, OnlyAConfirmedDeleteOfAProduct) {
  using vrk::base::Json;
  vrk::records::BulkRow del;
  del.id = 4;
  del.set["create"] = Json{{"delete", true}};
  // The accepted case. Each check below alters one thing, such as the entity, the status or the
  // id, to show that each is required.
  vrk::records::RowResult ok{4, vrk::records::RowStatus::ok, std::nullopt, std::nullopt};
  EXPECT_TRUE(is_product_deletion("product", del, ok));
  EXPECT_FALSE(is_product_deletion("category", del, ok));
  auto conflict = ok;
  conflict.status = vrk::records::RowStatus::conflict;
  EXPECT_FALSE(is_product_deletion("product", del, conflict));
  auto no_id = ok;
  // A result with id 0 names no product, so there is nothing to delete locally.
  no_id.id = 0;
  EXPECT_FALSE(is_product_deletion("product", del, no_id));
  // Only the JSON boolean true counts; the text, a null and the number 1 are refused rather than
  // converted.
  for (const Json& value : {Json("true"), Json(nullptr), Json(1)}) {
    vrk::records::BulkRow row;
    row.set["create"] = Json{{"delete", value}};
    EXPECT_FALSE(is_product_deletion("product", row, ok)) << value.dump();
  }
  // A row with nothing set at all must read as no deletion, not as an error.
  EXPECT_FALSE(is_product_deletion("product", vrk::records::BulkRow{}, ok));
}

}  // namespace
}  // namespace vrk::engine
