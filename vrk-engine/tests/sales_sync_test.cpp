// The sales synchronisation over an in-memory shop and a real sales cache file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "store_fixture.hpp"
#include "vrk/engine/sales_sync.hpp"
#include "vrk/shop/fake_connector.hpp"

namespace vrk::engine {
namespace {

using vrk::base::Result;
using vrk::records::Change;
using vrk::records::ChangeOp;
using vrk::records::ChangesPage;
using vrk::records::CustomerRow;
using vrk::records::CustomersPage;
using vrk::records::NamedRef;
using vrk::records::OrderRow;
using vrk::records::OrdersPage;
using vrk::records::OrderState;
using vrk::store::testing::error_text;

OrderRow order(std::uint64_t id, std::uint64_t customer) {
  OrderRow o;
  o.id = id;
  o.reference = "REF" + std::to_string(id);
  o.customer_id = customer;
  o.date = "2026-11-30 10:15:00";
  o.state_id = 2;
  o.total_paid = "10.000000";
  return o;
}

// The last name is the part that tests vary, to tell a refreshed row from the one copied earlier.
CustomerRow customer(std::uint64_t id, std::string lastname = "Martin") {
  CustomerRow c;
  c.id = id;
  c.firstname = "Jeanne";
  c.lastname = std::move(lastname);
  c.email = "c" + std::to_string(id) + "@exemple.test";
  c.default_group_id = 3;
  c.group_ids = {3};
  return c;
}

// Every change is an upsert, even for rows the shop no longer has. The delta has to discover a
// deletion from the row missing in the answer by ids.
Change change(std::string entity, std::uint64_t id) { return Change{0, std::move(entity), id, ChangeOp::upsert}; }

// Both bounds are exclusive, and a before of 0 means no upper bound. With ids 1 to 3000 and a
// limit of 2000, after 0 gives 1 to 2000 with more set, and after 2000 gives the last 1000 with
// more cleared.
template <class Row>
std::vector<Row> range_of(const std::map<std::uint64_t, Row>& rows, std::uint64_t after, std::uint64_t before,
                          std::uint32_t limit, bool& more) {
  std::vector<Row> out;
  more = false;
  for (auto it = rows.upper_bound(after); it != rows.end() && (before == 0 || it->first < before); ++it) {
    // The test comes before the push, so more is set only when a further row really exists within
    // the bounds. A range holding exactly limit rows ends without an extra empty page.
    if (out.size() == limit) {
      more = true;
      break;
    }
    out.push_back(it->second);
  }
  return out;
}

// A shop holding orders and customers by id, answering like the module.
struct SalesShop {
  // The maps must stay ordered by id: paging walks them upwards and meta takes the highest id from
  // their last element.
  std::map<std::uint64_t, OrderRow> orders;
  std::map<std::uint64_t, CustomerRow> customers;
  std::uint64_t cursor = 300;
  // When false, the meta leaves out "pages.before" and the copy walks each entity as one open
  // range.
  bool ranged = true;
  std::optional<std::uint64_t> order_count, customer_count;  // else the real counts
  std::map<std::uint64_t, ChangesPage> feed;                 // by cursor asked
  std::vector<OrderState> states = {OrderState{2, "Paiement accepté", "#32CD32", true, false, false, false, false}};
  std::vector<NamedRef> carriers = {NamedRef{1, "Colissimo"}};
  std::vector<NamedRef> groups = {NamedRef{3, "Client"}};
  // Returning true makes that page request fail with a network error; an empty function means no
  // failures. It may be called by several fetchers at once, so it should only read what it
  // captures.
  std::function<bool(std::string_view entity, std::uint64_t after, std::uint64_t before)> fail_page;
  // Atomic because parallel fetchers increment it. Failed page requests are counted too.
  std::atomic<int> pages{0};

  // Orders are spread over the customers as 1 + id % customers_to: with 20 customers, order 7
  // belongs to 8 and order 20 to 1. Without customers the owner is 0, which also avoids a division
  // by zero. A second call overwrites or adds rows but removes none.
  void fill(std::uint64_t orders_to, std::uint64_t customers_to) {
    for (std::uint64_t id = 1; id <= customers_to; ++id) customers[id] = customer(id);
    for (std::uint64_t id = 1; id <= orders_to; ++id) orders[id] = order(id, customers_to ? 1 + id % customers_to : 0);
  }
  // The announced counts can be made to differ from the real ones, while the highest ids always
  // come from the rows. An empty map gets no highest id, since it has no last element to read.
  vrk::records::ShopMeta meta() const {
    vrk::records::ShopMeta m;
    m.module_version = "1.4.0";
    m.api_version = 1;
    m.capabilities = {"sales.changes"};
    if (ranged) m.capabilities.push_back("pages.before");
    m.counts["order"] = order_count.value_or(orders.size());
    m.counts["customer"] = customer_count.value_or(customers.size());
    m.change_cursor = cursor;
    if (!orders.empty()) m.max_ids["order"] = orders.rbegin()->first;
    if (!customers.empty()) m.max_ids["customer"] = customers.rbegin()->first;
    return m;
  }
  // The handlers keep a pointer to this shop and read it when called. Tests can therefore change
  // rows, lists or the feed after wiring, but the shop must stay in place as long as the connector
  // is used.
  void wire(vrk::shop::FakeConnector& c) {
    c.meta = [this] { return Result<vrk::records::ShopMeta>(meta()); };
    c.orders_range = [this](std::uint64_t after, std::uint64_t before, std::uint32_t limit) -> Result<OrdersPage> {
      ++pages;
      if (fail_page && fail_page("order", after, before)) return vrk::base::fail(vrk::base::AppError::network("coupure"));
      OrdersPage p;
      p.items = range_of(orders, after, before, limit, p.has_more);
      if (!p.items.empty()) p.next_after_id = p.items.back().id;
      p.states = states;
      p.carriers = carriers;
      return p;
    };
    c.customers_range = [this](std::uint64_t after, std::uint64_t before,
                               std::uint32_t limit) -> Result<CustomersPage> {
      ++pages;
      if (fail_page && fail_page("customer", after, before))
        return vrk::base::fail(vrk::base::AppError::network("coupure"));
      CustomersPage p;
      p.items = range_of(customers, after, before, limit, p.has_more);
      if (!p.items.empty()) p.next_after_id = p.items.back().id;
      p.groups = groups;
      return p;
    };
    // Answers with the lists alone and no orders, which is enough for a delta that refreshes
    // states and carriers.
    c.orders = [this]() -> Result<OrdersPage> {
      OrdersPage p;
      p.states = states;
      p.carriers = carriers;
      return p;
    };
    // Ids the shop does not hold are left out of the answer without an error, which is how a
    // deleted order shows itself.
    c.orders_by_ids = [this](std::vector<std::uint64_t> ids) -> Result<std::vector<OrderRow>> {
      std::vector<OrderRow> out;
      for (auto id : ids)
        if (auto it = orders.find(id); it != orders.end()) out.push_back(it->second);
      return out;
    };
    c.customers_by_ids = [this](std::vector<std::uint64_t> ids) -> Result<std::vector<CustomerRow>> {
      std::vector<CustomerRow> out;
      for (auto id : ids)
        if (auto it = customers.find(id); it != customers.end()) out.push_back(it->second);
      return out;
    };
    // A cursor without a prepared page gets an empty one whose next cursor is the one asked, so
    // the feed is at its end there.
    c.changes = [this](std::uint64_t from, std::uint32_t) -> Result<ChangesPage> {
      if (auto it = feed.find(from); it != feed.end()) return it->second;
      ChangesPage empty;
      empty.next_cursor = from;
      return empty;
    };
  }
};

// The shop is declared before the connector that points to it, so it is destroyed after it.
class SalesSyncTest : public vrk::store::testing::StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto opened = vrk::store::open_sales_cache(file("p-sales.db"));
    ASSERT_TRUE(opened) << error_text(opened);
    sales = std::make_unique<SharedSales>(std::move(*opened));
    fresh_connector();
  }
  // A new connector starts with an empty call log and drops handlers a test has replaced. The
  // shop's rows and the cache are untouched.
  void fresh_connector() {
    conn = std::make_unique<vrk::shop::FakeConnector>();
    shop.wire(*conn);
  }
  Result<SalesSyncReport> run(bool full) { return sync_sales(*conn, *sales, full, record); }
  // A completed first copy, with the calls and progress it made forgotten.
  void seed() {
    auto r = run(true);
    ASSERT_TRUE(r) << error_text(r);
    progress.clear();
    fresh_connector();
  }
  std::string state(std::string_view key) {
    std::lock_guard lock(sales->lock);
    return vrk::store::sales_state_get(sales->cache, key)->value_or("(absent)");
  }
  void set_state(std::string_view key, std::string_view value) {
    std::lock_guard lock(sales->lock);
    ASSERT_TRUE(vrk::store::sales_state_set(sales->cache, key, value));
  }
  // Searching at position 0 only makes this a prefix test, so "get_orders_range" does not also
  // pick up other calls that merely contain it.
  std::vector<std::string> calls_starting(std::string_view head) {
    std::vector<std::string> out;
    for (const auto& c : conn->calls())
      if (c.rfind(head, 0) == 0) out.push_back(c);
    return out;
  }
  std::string cached_lastname(std::uint64_t id) {
    std::lock_guard lock(sales->lock);
    auto rows = vrk::store::cached_customers(sales->cache);
    for (const auto& c : *rows)
      if (c.id == id) return c.lastname;
    return "(absent)";
  }
  bool has_order(std::uint64_t id) {
    std::lock_guard lock(sales->lock);
    auto rows = vrk::store::cached_orders(sales->cache, std::nullopt, {});
    return std::any_of(rows->begin(), rows->end(), [id](const OrderRow& o) { return o.id == id; });
  }

  SalesShop shop;
  std::unique_ptr<vrk::shop::FakeConnector> conn;
  std::unique_ptr<SharedSales> sales;
  std::mutex progress_mutex;
  std::vector<SyncProgress> progress;
  // Copies report progress from their fetchers, so the entry is added under its own mutex,
  // separate from the lock of the cache.
  ProgressFn record = [this](const SyncProgress& p) {
    std::lock_guard lock(progress_mutex);
    progress.push_back(p);
  };
};

// The largest 64-bit value is accepted and the next one is refused, so a cursor too big to hold
// never wraps into a small, valid-looking one.
TEST(ParseCursor, DigitsWithOneOptionalPlus) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-5", std::nullopt},
      {"12a", std::nullopt},        {"+7", 7},          {"0", 0},            {"++7", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_cursor(text), value) << text.value_or("(absent)");
}

TEST_F(SalesSyncTest, UnreadableCursorMeansAFullCopy) {
  shop.fill(20, 5);
  seed();
  // Each full copy replaces the bad cursor with the shop's 300, so every round has to plant its
  // own. The last value has twenty nines and is refused for exceeding 64 bits.
  for (const char* stored : {"", "+", "-5", "12a", "99999999999999999999"}) {
    set_state("cursor", stored);
    auto r = run(false);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->mode, SyncMode::full) << stored;
    EXPECT_EQ(state("cursor"), "300") << stored;
  }
  // The log is emptied here so that the checks below see only the calls of the delta.
  fresh_connector();
  set_state("cursor", "+7");
  auto r = run(false);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->mode, SyncMode::delta);
  EXPECT_EQ(calls_starting("get_changes"), std::vector<std::string>{"get_changes(7,5000)"});
  EXPECT_TRUE(calls_starting("get_meta").empty());
}

// The shop announces 3000 orders and 480 customers but holds 500 customers. The total starts at
// 3480 and must grow to 3500 once the rows done pass it, so progress never exceeds its total.
TEST_F(SalesSyncTest, FullCopyStoresRowsListsCursorAndTime) {
  shop.fill(3000, 500);
  // With a single range the requests run one after another, which lets the test compare progress
  // and calls in exact order.
  shop.ranged = false;
  shop.customer_count = 480;
  auto r = run(false);  // no cursor yet
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(write_sales_sync_report(*r), R"({"mode":"full","orders":3000,"customers":500,"changed":3500})");
  EXPECT_EQ(state("cursor"), "300");
  EXPECT_NE(state("synced_at"), "(absent)");
  EXPECT_EQ(state("states"), vrk::store::order_states_to_json(shop.states));
  EXPECT_EQ(state("carriers"), R"([{"id":1,"name":"Colissimo"}])");
  EXPECT_EQ(state("groups"), R"([{"id":3,"name":"Client"}])");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(write_sync_progress(progress[0]), R"({"mode":"full","done":2000,"total":3480})");
  EXPECT_EQ(write_sync_progress(progress[1]), R"({"mode":"full","done":3000,"total":3480})");
  EXPECT_EQ(write_sync_progress(progress[2]), R"({"mode":"full","done":3500,"total":3500})");
  // Each part within its own rows, the customers past the count the shop announced.
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> parts;
  for (const auto& p : progress) parts.emplace_back(std::string(p.part), p.part_done, p.part_total);
  EXPECT_EQ(parts, (std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>{
                       {"orders", 2000, 3000}, {"orders", 3000, 3000}, {"customers", 500, 500}}));
  // The second order page starts after 2000, the last id of the first page, and no third is asked
  // because that page reports nothing more.
  EXPECT_EQ(conn->calls(),
            (std::vector<std::string>{"get_meta()", "get_orders_range(0,0,2000)", "get_orders_range(2000,0,2000)",
                                      "get_customers_range(0,0,2000)"}));
}

// The highest id is split in four: 10001 gives steps of 2500 and 9000 gives steps of 2250. As
// bounds are exclusive, the range ending before 2501 and the one starting after 2500 meet without
// gap or overlap. The last range has no upper bound, so it also takes order 10001.
TEST_F(SalesSyncTest, LargeIdsCopyWithFourFetchersAndListsFromTheFirstPageOnly) {
  shop.fill(10001, 9000);
  // Lists answered by the other pages must not overwrite those of the first page.
  auto plain = conn->orders_range;
  // The original handler was copied first, so the replacement can call it without calling itself.
  // Every page not starting at 0 answers another carrier, including the first pages of the later
  // ranges.
  conn->orders_range = [&](std::uint64_t after, std::uint64_t before, std::uint32_t limit) {
    auto page = plain(after, before, limit);
    if (page && after != 0) page->carriers = {NamedRef{9, "Autre"}};
    return page;
  };
  auto r = run(true);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->orders, 10001u);
  EXPECT_EQ(r->customers, 9000u);
  EXPECT_EQ(r->changed, 19001u);
  EXPECT_EQ(state("carriers"), R"([{"id":1,"name":"Colissimo"}])");
  const auto calls = conn->calls();
  for (const char* first : {"get_orders_range(0,2501,2000)", "get_orders_range(2500,5001,2000)",
                            "get_orders_range(5000,7501,2000)", "get_orders_range(7500,0,2000)",
                            "get_customers_range(0,2251,2000)", "get_customers_range(6750,0,2000)"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), first), calls.end()) << first;
  // Orders first, customers after every order fetcher has finished.
  const auto last_order = std::find_if(calls.rbegin(), calls.rend(),
                                       [](const std::string& c) { return c.rfind("get_orders_range", 0) == 0; });
  const auto first_customer = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("get_customers_range", 0) == 0;
  });
  // base() points one past the last order call, hence the + 1 on the other side. With order calls
  // at positions 1 to 8 and the first customer call at 9, the test is 9 < 10; an order call after
  // a customer call would break it.
  EXPECT_LT(std::distance(calls.begin(), last_order.base()), std::distance(calls.begin(), first_customer) + 1);
  std::uint64_t most = 0;
  for (const auto& p : progress) most = std::max(most, p.done);
  EXPECT_EQ(most, 19001u);
}

// The orders are fetched in full before the customers fail, yet none may show in the cache. A full
// copy replaces the earlier one only when every part has arrived.
TEST_F(SalesSyncTest, FailedCustomersPageKeepsThePreviousCopyWhole) {
  shop.fill(30, 10);
  seed();
  shop.fill(12000, 10);
  shop.fail_page = [](std::string_view entity, std::uint64_t, std::uint64_t) { return entity == "customer"; };
  auto r = run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), vrk::base::AppError::network("coupure").text() + " ; la copie précédente reste en place");
  // Neither the new orders nor a cleared customer: the copy is the one before the run.
  EXPECT_EQ(state("cursor"), "300");
  // Order 12000 was added to the shop after the seed, so finding it would mean that the failed run
  // left rows behind.
  EXPECT_FALSE(has_order(12000));
  EXPECT_EQ(cached_lastname(1), "Martin");
  // The next ordinary run goes on from that copy's cursor.
  shop.fail_page = nullptr;
  // The forced run failed without touching cursor 300, so an ordinary run can continue as a delta.
  auto again = run(false);
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(again->mode, SyncMode::delta);
}

TEST_F(SalesSyncTest, FailedOrderFetcherStopsTheOthersAndSkipsTheCustomers) {
  shop.fill(40000, 10);
  // The second range fails on its second page.
  shop.fail_page = [](std::string_view entity, std::uint64_t after, std::uint64_t before) {
    return entity == "order" && before == 20001 && after > 10000;
  };
  auto r = run(true);
  ASSERT_FALSE(r);
  // A complete order copy takes 20 pages, four ranges of 10000 rows at 2000 a page, so the run
  // must end with fewer.
  EXPECT_LT(shop.pages.load(), 20);
  EXPECT_TRUE(calls_starting("get_customers_range").empty());
  EXPECT_EQ(state("cursor"), "(absent)");
}

// The feed is read to its end first, then orders are refreshed, then customers, because a
// refreshed order can name a customer the feed did not mention. Ids are merged, so order 7, named
// three times, is fetched once, and the product is ignored.
TEST_F(SalesSyncTest, DeltaRefreshesWhatTheFeedNamesOnce) {
  shop.fill(50, 20);
  seed();
  shop.cursor = 999;  // a delta never reads the meta
  ChangesPage first;
  first.changes = {change("order", 7),      change("customer", 12), change("order", 7),
                   change("product", 3),    change("order", 7),     change("order", 60),
                   change("order", 8),      change("order", 41)};
  // The second page is asked at 310 and answers 305. The stored cursor must not go backwards, or
  // changes already handled would be read again.
  first.next_cursor = 310;
  first.has_more = true;
  ChangesPage second;
  second.changes = {change("customer", 15), change("customer", 99)};
  second.next_cursor = 305;  // behind: the cursor stays at 310
  shop.feed[300] = first;
  shop.feed[310] = second;
  shop.orders[7] = order(7, 12);
  shop.orders[8] = order(8, 0);
  // Customer 16 is absent from the feed and is refreshed only because order 41 now belongs to it.
  shop.orders[41] = order(41, 16);
  shop.orders.erase(60);  // never existed
  shop.customers[12] = customer(12, "Dupont");
  shop.customers[16] = customer(16, "Durand");
  shop.customers[15] = customer(15, "Petit");
  shop.orders.erase(8);  // deleted in the shop since
  auto r = run(false);
  ASSERT_TRUE(r) << error_text(r);
  // Orders 7, 8, 41, 60; customers 12, 15, 99 and 16 from order 41.
  EXPECT_EQ(write_sales_sync_report(*r), R"({"mode":"delta","orders":49,"customers":20,"changed":8})");
  EXPECT_EQ(state("cursor"), "310");
  EXPECT_EQ(calls_starting("get_orders_by_ids"), std::vector<std::string>{"get_orders_by_ids(7,8,41,60)"});
  EXPECT_EQ(calls_starting("get_customers_by_ids"), std::vector<std::string>{"get_customers_by_ids(12,15,16,99)"});
  EXPECT_FALSE(has_order(8));
  EXPECT_EQ(cached_lastname(12), "Dupont");
  EXPECT_EQ(cached_lastname(16), "Durand");
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(calls_starting("get_meta").empty());
}

TEST_F(SalesSyncTest, ByIdRequestsHoldAtMost500AscendingIds) {
  shop.fill(1300, 1);
  seed();
  ChangesPage page;
  // The feed names ids 1300 down to 101, in descending order, so the ascending requests show that
  // the ids are sorted before being cut. The 1200 ids make chunks of 500, 500 and 200.
  for (std::uint64_t id = 1300; id > 100; --id) page.changes.push_back(change("order", id));
  page.next_cursor = 301;
  shop.feed[300] = page;
  std::vector<std::vector<std::uint64_t>> asked;
  // The handler is copied before it is replaced, so the recording version can pass the request on.
  auto inner = conn->orders_by_ids;
  conn->orders_by_ids = [&](std::vector<std::uint64_t> ids) {
    asked.push_back(ids);
    return inner(ids);
  };
  auto r = run(false);
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].size(), 500u);
  EXPECT_EQ(asked[1].size(), 500u);
  EXPECT_EQ(asked[2].size(), 200u);
  EXPECT_EQ(asked[0].front(), 101u);
  EXPECT_EQ(asked[2].back(), 1300u);
  for (const auto& a : asked) EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_EQ(r->changed, 1201u);  // 1200 orders and their one customer
}

// With no change to fetch, the run still makes two one-row requests: one for states and carriers,
// one for groups.
TEST_F(SalesSyncTest, EmptyFeedStillRefreshesTheListsAndStoresTheCursor) {
  shop.fill(5, 2);
  seed();
  // A recognisable old value, so that the check at the end can tell whether the time was written
  // again.
  set_state("synced_at", "1");
  shop.states.clear();  // an empty answer leaves the stored states
  shop.groups = {NamedRef{3, "Client"}, NamedRef{4, "Pro"}};
  auto r = run(false);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(write_sales_sync_report(*r), R"({"mode":"delta","orders":5,"customers":2,"changed":0})");
  EXPECT_EQ(conn->calls(), (std::vector<std::string>{"get_changes(300,5000)", "get_orders(0,1,1)",
                                                         "get_customers_range(0,0,1)"}));
  EXPECT_EQ(state("cursor"), "300");
  EXPECT_NE(state("synced_at"), "1");
  // The shop answered no states this time, and the list stored by the seed must survive that.
  EXPECT_NE(state("states"), "(absent)");
  EXPECT_EQ(state("groups"), R"([{"id":3,"name":"Client"},{"id":4,"name":"Pro"}])");
}

// The resync flag outweighs the rest of the page: the change to order 1 is not fetched by id. The
// new cursor is 500, from the shop's meta and not from the feed, and the 13 changes are all 10
// orders and 3 customers.
TEST_F(SalesSyncTest, ResyncAskedByTheFeedRunsTheFullCopy) {
  shop.fill(10, 3);
  seed();
  set_state("cursor", "42");
  ChangesPage purged;
  purged.resync = true;
  purged.changes = {change("order", 1)};
  shop.feed[42] = purged;
  shop.cursor = 500;
  auto r = run(false);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->mode, SyncMode::full);
  EXPECT_EQ(r->changed, 13u);
  EXPECT_EQ(state("cursor"), "500");
  EXPECT_TRUE(calls_starting("get_orders_by_ids").empty());
  EXPECT_FALSE(progress.empty());
}

// The cursor moves only when the whole delta has succeeded. After a failure it stays at 300, so
// the next run reads the same page of changes again and none is lost.
TEST_F(SalesSyncTest, FailedDeltaKeepsTheCursorAndTheWrittenChunks) {
  shop.fill(10, 3);
  seed();
  ChangesPage page;
  page.changes = {change("order", 2), change("customer", 1)};
  page.next_cursor = 320;
  shop.feed[300] = page;
  shop.customers[1] = customer(1, "Nouveau");
  shop.orders[2] = order(2, 3);
  conn->customers_by_ids = [](std::vector<std::uint64_t>) -> Result<std::vector<CustomerRow>> {
    return vrk::base::fail(vrk::base::AppError::network("coupure"));
  };
  auto r = run(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(state("cursor"), "300");
  {
    std::lock_guard lock(sales->lock);
    auto rows = vrk::store::cached_orders(sales->cache, std::nullopt, {});
    auto it = std::find_if(rows->begin(), rows->end(), [](const OrderRow& o) { return o.id == 2; });
    ASSERT_NE(it, rows->end());
    EXPECT_EQ(it->customer_id, 3u);
  }
  // The new name was never delivered, so the customer keeps the one from the seed.
  EXPECT_EQ(cached_lastname(1), "Martin");
}

// A page that promises more but repeats the cursor asked would be read forever. The run ends in an
// error naming that cursor, before any row is requested, and leaves the stored cursor alone.
TEST_F(SalesSyncTest, StuckFeedCursorEndsInAnError) {
  shop.fill(3, 1);
  seed();
  ChangesPage stuck;
  stuck.changes = {change("order", 2)};
  stuck.next_cursor = 300;
  stuck.has_more = true;
  shop.feed[300] = stuck;
  auto r = run(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "journal des changements bloqué au curseur 300");
  EXPECT_TRUE(calls_starting("get_orders_by_ids").empty());
  EXPECT_EQ(state("cursor"), "300");
}

// A missing report is the JSON null, not an empty text, and the keys follow the order of the
// record instead of being sorted.
TEST(SalesReportJson, NullOrTheRecordInOrder) {
  EXPECT_EQ(sales_report_json(std::nullopt), "null");
  SalesSyncReport r{SyncMode::delta, 1520, 830, 12};
  EXPECT_EQ(sales_report_json(r), R"({"mode":"delta","orders":1520,"customers":830,"changed":12})");
  // 2^60 must be written with all its digits as an integer, not in floating-point form.
  r.changed = std::uint64_t{1} << 60;
  EXPECT_EQ(sales_report_json(r), R"({"mode":"delta","orders":1520,"customers":830,"changed":1152921504606846976})");
}

}  // namespace
}  // namespace vrk::engine
