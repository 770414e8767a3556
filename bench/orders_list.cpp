// The order and customer lists. From a sales cache of 100,000 orders and 50,000 customers:
// `orders_list` for the whole history and for the last 90 days with the open orders, and
// `customers_list`, each beside a plain SQLite scan of the same rows on a connection of
// its own (the floor), and both lists again while a synchronisation writes pages of
// orders under the cache's lock. Then `fetch_recent_orders` over 20,000 recent orders of
// the loopback fake shop (40 pages of 500) beside curl fetching the same 40 pages.
// Run: build/bench/bench-orders_list
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "customers/customers.hpp"
#include "measure.hpp"
#include "orders/orders.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::bench::mean_ms;

// Keep this and `customer_count` multiples of 2,000: CachedShop stores full pages only, so the
// orders go in as 50 pages and the customers as 25, with no remainder to write after the loops.
constexpr std::uint64_t cached_count = 100000;
constexpr std::uint64_t customer_count = 50000;
// Both the number of orders asked of the fake shop and the number BM_fetch_recent_orders insists
// on getting back.
constexpr std::size_t recent_count = 20000;
// Compared as text with the dates of bench_order. The first order past it is id 93590 (day 1708,
// dated 2025-09-04), which leaves 6,411 orders on the recent side.
constexpr const char* recent_since = "2025-09-01";

// Every field follows from the id alone, so SyncWriter can rebuild a row later and write back the
// same content the cache was filled with.
vrk::records::OrderRow bench_order(std::uint64_t id) {
  vrk::records::OrderRow o;
  o.id = id;
  // The product is reduced before the addition, so id 1 gives R1007919. 7919 shares no factor with
  // 900000, so references scatter over the ids yet stay distinct up to 900,000 orders.
  o.reference = "R" + std::to_string(1000000 + id * 7919 % 900000);
  // Runs from 1 to 50,000, so each customer of bench_customer gets exactly two orders: customer 1
  // has orders 50000 and 100000.
  o.customer_id = id % customer_count + 1;
  char date[24];
  // Five years of orders, the newest ids the latest.
  const std::uint64_t day = id * 5 * 365 / cached_count;
  // Order 50000 falls on day 912, which gives 2023-06-14 10:20:00. The second remainder keeps the
  // day of the month between 1 and 28, valid in any month. The text takes 19 characters and its
  // terminator, within the 24 of the buffer.
  std::snprintf(date, sizeof date, "%04llu-%02llu-%02llu 10:%02llu:00",
                static_cast<unsigned long long>(2021 + day / 365),
                static_cast<unsigned long long>(day % 365 / 31 + 1),
                static_cast<unsigned long long>(day % 31 % 28 + 1), static_cast<unsigned long long>(id % 60));
  o.date = date;
  // Nearly every order shipped or closed; one in twenty still open.
  o.state_id = id % 20 == 0 ? 2 : id % 3 + 4;
  o.total_paid = std::to_string(id % 500) + ".900000";
  o.payment = "Carte bancaire";
  o.carrier_id = id % 3 + 1;
  o.firstname = "Hélène";
  o.lastname = "Lefèvre";
  o.email = "client" + std::to_string(o.customer_id) + "@exemple.test";
  o.country = "France";
  // Open orders are in state 2 and so carry no tracking number; the others, in states 4 to 6, have
  // one of 13 characters.
  o.tracking = o.state_id >= 4 ? "6A" + std::to_string(10000000000 + id) : "";
  o.items = static_cast<std::int64_t>(id % 4 + 1);
  o.has_invoice = true;
  // Another name than the station of the sessions below, so one order in fifty is locked by
  // someone else.
  if (id % 50 == 0) o.locked_by = "Entrepôt";
  return o;
}

// The email matches the one bench_order gives for the same customer, but `orders`, `spent` and
// `last_order` are made from the id or fixed, not summed from the cached orders.
vrk::records::CustomerRow bench_customer(std::uint64_t id) {
  vrk::records::CustomerRow c;
  c.id = id;
  c.firstname = "Camille";
  c.lastname = "Durand" + std::to_string(id);
  c.email = "client" + std::to_string(id) + "@exemple.test";
  c.company = id % 7 == 0 ? "Atelier " + std::to_string(id) : "";
  c.active = id % 11 != 0;
  c.newsletter = id % 3 == 0;
  c.default_group_id = 3;
  c.group_ids = id % 5 == 0 ? std::vector<std::uint64_t>{3, 4} : std::vector<std::uint64_t>{3};
  c.orders = id % 9;
  c.spent = std::to_string(id % 900) + ".50";
  c.last_order = "2025-06-01 10:00:00";
  c.since = "2021-01-01 10:00:00";
  return c;
}

// A session on a sales cache filled as a copy leaves it; its module offers the feed.
struct CachedShop {
  // Declared first because `path` is made from it, and so destroyed last, after the session that
  // has the cache open inside it.
  vrk::bench::TempFolder folder;
  vrk::app::ShopSession shop;
  std::filesystem::path path;

  // Any failed step ends the process, so no benchmark can time a cache that is missing or partly
  // filled.
  CachedShop() : path(folder.file("bench-sales.db")) {
    auto fake = std::make_shared<vrk::shop::FakeConnector>();
    fake->meta = [] {
      vrk::records::ShopMeta meta;
      meta.capabilities = {"sales.changes"};
      return vrk::base::Result<vrk::records::ShopMeta>(meta);
    };
    shop.connector = fake;
    shop.profile.station = "Caisse";
    auto cache = vrk::store::open_sales_cache(path);
    if (!cache) std::abort();
    std::vector<vrk::records::OrderState> states;
    for (std::uint64_t id = 1; id <= 9; ++id)
      states.push_back({id, "Statut " + std::to_string(id), "#4169E1", id > 1, id >= 4 && id <= 6, id == 5,
                        true, id >= 5 && id <= 7});
    const std::vector<vrk::records::NamedRef> carriers = {
        {1, "Retrait"}, {2, "Colissimo"}, {3, "Chronopost"}};
    const std::vector<vrk::records::NamedRef> groups = {
        {1, "Visiteur"}, {2, "Invité"}, {3, "Client"}, {4, "Pro"}};
    // `ok` carries the first failure through the rest: both loops test it and stop, the state
    // entries are skipped, and the abort at the end is reached.
    bool ok = static_cast<bool>(vrk::store::store_sales_lists(*cache, states, carriers, groups));
    std::vector<vrk::records::OrderRow> page;
    for (std::uint64_t id = 1; ok && id <= cached_count; ++id) {
      page.push_back(bench_order(id));
      if (page.size() == 2000) {
        ok = static_cast<bool>(vrk::store::upsert_orders(*cache, page));
        page.clear();
      }
    }
    std::vector<vrk::records::CustomerRow> people;
    for (std::uint64_t id = 1; ok && id <= customer_count; ++id) {
      people.push_back(bench_customer(id));
      if (people.size() == 2000) {
        ok = static_cast<bool>(vrk::store::upsert_customers(*cache, people));
        people.clear();
      }
    }
    // Set after all the rows, and only if every page was stored.
    ok = ok && vrk::store::sales_state_set(*cache, "cursor", "1") &&
         vrk::store::sales_state_set(*cache, "synced_at", "1765000000");
    if (!ok) std::abort();
    // The cache moves into the shared object, whose lock SyncWriter takes for its writes; the
    // local `cache` must not be used from here on.
    shop.sales_cache = std::make_shared<vrk::app::SharedSales>(std::move(*cache));
  }
};

// Built on the first call and shared by all the list benchmarks, the plain scans and the writer's
// thread. main makes that first call, so the filling stays out of the timings.
CachedShop& cached() {
  static CachedShop shop;
  return shop;
}

// Mean ms per benchmark name, for the closing lines.
std::map<std::string, double> figures;

// Times `read`, which must return something that tests false on failure and otherwise points to a
// value with size() and data(), as an optional string does.
template <class Read>
void time_answer(benchmark::State& state, const std::string& name, std::uint64_t rows, Read&& read) {
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    // Only the call itself goes into `total`. Checking and freeing the answer fall outside it,
    // though still inside the time the benchmark library reports.
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = read();
    total += std::chrono::steady_clock::now() - t0;
    if (!answer) {
      // Leaves before `figures` is written, so a failure in the first run shows as 0 in the
      // closing lines.
      state.SkipWithError("the list failed");
      return;
    }
    bytes = answer->size();
    benchmark::DoNotOptimize(answer->data());
  }
  // The library may call a benchmark several times with growing iteration counts; each call
  // overwrites the figure, so the last one stays.
  figures[name] = mean_ms(total, state.iterations());
  state.counters["answer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  // The library divides this total by the elapsed time, which is wall time here because of
  // UseRealTime.
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}

// The floor: a connection of its own stepping the same query and touching each row's text.
std::optional<std::string> plain_scan(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_stmt* st = nullptr;
  std::size_t bytes = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text is asked for before its length, so that the length is that of the UTF-8 text
      // SQLite has just produced.
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // time_answer needs a string, so the byte total goes back as digits. For the scans, answer_MB is
  // therefore the length of that number, not the size of the rows read.
  return std::string(std::to_string(bytes));
}

const std::string scan_all = "SELECT row FROM orders ORDER BY id DESC";
// Of the states listed, only 2 occurs in the generated orders. It adds 4,679 older open orders to
// the 6,411 recent ones: 11,090 rows out of 100,000.
const std::string scan_recent = std::string("SELECT row FROM orders WHERE date >= '") + recent_since +
                                "' OR state_id IN (1,2,3,8,9) ORDER BY id DESC";
const std::string scan_customers = "SELECT row FROM customers ORDER BY id DESC";

void BM_orders_list_all(benchmark::State& state) {
  time_answer(state, "orders_all", cached_count,
              [] { return vrk::app::orders_list_json(cached().shop, std::nullopt); });
  state.SetLabel("floor: BM_plain_scan_orders_all");
}
void BM_plain_scan_orders_all(benchmark::State& state) {
  time_answer(state, "scan_all", cached_count, [] { return plain_scan(cached().path, scan_all); });
}
// The row count given is that of the whole cache, here and in the matching scan, so rows/s
// compares between the two but does not count the rows answered.
void BM_orders_list_recent(benchmark::State& state) {
  time_answer(state, "orders_recent", cached_count,
              [] { return vrk::app::orders_list_json(cached().shop, std::string(recent_since)); });
  state.SetLabel("floor: BM_plain_scan_orders_recent");
}
void BM_plain_scan_orders_recent(benchmark::State& state) {
  time_answer(state, "scan_recent", cached_count, [] { return plain_scan(cached().path, scan_recent); });
}
void BM_customers_list(benchmark::State& state) {
  time_answer(state, "customers", customer_count,
              [] { return vrk::app::customers_list_json(cached().shop); });
  state.SetLabel("floor: BM_plain_scan_customers");
}
void BM_plain_scan_customers(benchmark::State& state) {
  time_answer(state, "scan_customers", customer_count,
              [] { return plain_scan(cached().path, scan_customers); });
}

// A synchronisation's writes: pages of 500 orders rewritten under the cache's lock, as the
// copy and the delta write them, until told to stop.
class SyncWriter {
 public:
  SyncWriter() : thread_([this] { run(); }) {}
  // The flag is read between pages, so the join waits for a write in progress. Destroying the
  // thread without joining it would terminate the program.
  ~SyncWriter() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t pages() const { return pages_; }

 private:
  void run() {
    auto& sales = *cached().shop.sales_cache;
    for (std::uint64_t from = 1; !stop_; from = from % cached_count + 500) {
      std::vector<vrk::records::OrderRow> page;
      for (std::uint64_t id = from; id < from + 500 && id <= cached_count; ++id)
        page.push_back(bench_order(id));
      // Taken once the page is built and released at the end of each pass, so other users of the
      // lock wait for the write alone and get a chance between two pages.
      std::lock_guard lock(sales.lock);
      // A failed write ends the thread while the benchmark goes on; `pages_written` then stops
      // growing.
      if (!vrk::store::upsert_orders(sales.cache, page)) return;
      ++pages_;
    }
  }
  // Atomic, like `pages_`, because the benchmark's thread and the writer's both use them without
  // taking the lock.
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> pages_{0};
  // Must stay the last member: members are initialised in order of declaration, and run() reads
  // `stop_` and `pages_` as soon as the thread starts.
  std::thread thread_;
};

void BM_orders_list_all_during_sync(benchmark::State& state) {
  // Writes from before the first timed read until the function returns. Each call by the library
  // has a writer of its own, so `pages_written` starts again from zero.
  SyncWriter writer;
  time_answer(state, "orders_all_sync", cached_count,
              [] { return vrk::app::orders_list_json(cached().shop, std::nullopt); });
  state.SetLabel("floor: BM_plain_scan_orders_all");
  state.counters["pages_written"] = static_cast<double>(writer.pages());
}
void BM_customers_list_during_sync(benchmark::State& state) {
  SyncWriter writer;
  time_answer(state, "customers_sync", customer_count,
              [] { return vrk::app::customers_list_json(cached().shop); });
  state.SetLabel("floor: BM_plain_scan_customers");
  state.counters["pages_written"] = static_cast<double>(writer.pages());
}

// Benchmarks run in the order they are registered, so those with a writer come after every quiet
// list and scan.
BENCHMARK(BM_orders_list_all)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_plain_scan_orders_all)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_orders_list_recent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_plain_scan_orders_recent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_customers_list)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_plain_scan_customers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_orders_list_all_during_sync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_customers_list_during_sync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

struct LiveShop {
  vrk::testing::FakeShop fake{
      {"--products", "200", "--orders", std::to_string(recent_count), "--order-days", "60"}};
  vrk::app::ShopSession shop;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
};
// Points to a local of main, set before the benchmarks run and valid until they have finished; it
// owns nothing.
LiveShop* live = nullptr;
// Both stay 0 when their benchmark is filtered out or fails from the start, which the last closing
// line allows for.
double fetch_ms = 0, curl_ms = 0;

void BM_fetch_recent_orders(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto list = vrk::app::fetch_recent_orders(live->shop);
    total += std::chrono::steady_clock::now() - t0;
    // The count is checked too, since a list cut short would otherwise pass for a fast one.
    if (!list || list->items.size() != recent_count) {
      state.SkipWithError("the live list failed");
      return;
    }
  }
  fetch_ms = mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_curl_same_pages");
  state.counters["orders/s"] =
      benchmark::Counter(static_cast<double>(recent_count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_curl_same_pages(benchmark::State& state) {
  curl_ms = live->curl->time(state);
}

BENCHMARK(BM_fetch_recent_orders)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The cache is filled before any timing, and read once: the first benchmark does not pay
  // for the file's first reading.
  cached();
  // A failure here stops the program before any benchmark has run.
  if (!vrk::app::orders_list_json(cached().shop, std::nullopt) ||
      !vrk::app::customers_list_json(cached().shop))
    return 1;
  LiveShop l;
  live = &l;
  auto c = vrk::conn_webservice::WebserviceConnector::create(l.fake.url, l.fake.api_key, {});
  if (!c) return 1;
  l.shop.profile.station = "Caisse";
  // The addresses of the pages the live list reads, found by walking them once.
  std::vector<std::string> urls;
  // Each page starts after the last id of the one before, beginning at 0; 20,000 orders at 500 a
  // page take 40 passes.
  std::uint64_t after = 0;
  for (;;) {
    auto page = (*c)->get_orders(after, 500, 90);
    if (!page) return 1;
    // The same position, limit and days as the get_orders call above. Change them together, or
    // curl would fetch other pages than those walked.
    auto address =
        (*c)->resolve_base_path("vrk_orders?after_id=" + std::to_string(after) + "&limit=500&days=90");
    if (!address) return 1;
    urls.push_back(*address);
    // A missing next id also ends the walk, since without one the loop could not move forward.
    if (!page->has_more || !page->next_after_id) break;
    after = *page->next_after_id;
  }
  l.curl =
      std::make_unique<vrk::bench::CurlFloor>(std::vector{vrk::bench::CurlFloor::user(l.fake.api_key)}, urls);
  // Moved only now because the walk above still needed the connector; `c` must not be used after
  // this.
  l.shop.connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*c));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Looking up a name that was never timed adds it as 0, so a filtered run prints a ratio of 0.00
  // instead of dividing by zero. The names must match those given to time_answer exactly.
  const auto ratio = [](const char* a, const char* b) {
    return figures[b] > 0 ? figures[a] / figures[b] : 0.0;
  };
  std::printf("orders_list, %llu orders, whole history: %.1f ms; plain scan %.1f ms; ratio %.2f\n",
              static_cast<unsigned long long>(cached_count), figures["orders_all"], figures["scan_all"],
              ratio("orders_all", "scan_all"));
  std::printf("orders_list since %s with the open orders: %.1f ms; plain scan %.1f ms; ratio %.2f\n",
              recent_since, figures["orders_recent"], figures["scan_recent"],
              ratio("orders_recent", "scan_recent"));
  std::printf("customers_list, %llu customers: %.1f ms; plain scan %.1f ms; ratio %.2f\n",
              static_cast<unsigned long long>(customer_count), figures["customers"],
              figures["scan_customers"], ratio("customers", "scan_customers"));
  std::printf("while a synchronisation writes: orders_list %.1f ms, customers_list %.1f ms\n",
              figures["orders_all_sync"], figures["customers_sync"]);
  std::printf("fetch_recent_orders of %zu orders: %.1f ms; curl of the same pages %.1f ms; ratio %.2f\n",
              recent_count, fetch_ms, curl_ms, curl_ms > 0 ? fetch_ms / curl_ms : 0.0);
  return 0;
}
