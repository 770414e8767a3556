// The sales report over 200,000 cached orders of 30,000 customers for a month, a quarter,
// a year and every order, each beside one plain read of the same rows; report_sales as the
// page calls it over the same orders, with the longest time it held the sales cache's lock;
// and the full copy that fills the cache with those rows in pages of 2,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispatched_session.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_report.hpp"

namespace {

using namespace vrk::store;

// With pages of 2,000, a full copy writes 100 pages of orders and 15 of customers.
constexpr std::uint64_t order_count = 200000;
constexpr std::uint64_t customer_count = 30000;
constexpr std::size_t page_size = 2000;

// Built once by data() and then read only; both the copy benchmark and the report caches are
// filled from it.
struct Data {
  std::vector<OrderRow> orders;
  std::vector<CustomerRow> customers;
  std::vector<OrderState> states;
  std::vector<NamedRef> carriers;
  std::vector<NamedRef> groups;
};

// Three years of orders, seeded so runs compare.
const Data& data() {
  static const Data d = [] {
    Data out;
    // The values depend on the order of the draws: adding, removing or moving one rng() call
    // changes the orders after it, and timings no longer compare with earlier runs.
    std::mt19937_64 rng(42);
    const char* payments[] = {"Carte bancaire", "PayPal", "Virement bancaire", "Chèque", ""};
    const char* countries[] = {"France", "Belgique", "Suisse", "Luxembourg", "Canada", "Allemagne"};
    for (std::uint64_t id = 1; id <= order_count; ++id) {
      // Spreads the ids evenly over 1095 days, about 183 orders a day: id 1 falls on day 0, id 184
      // on day 1 and id 200,000 on day 1094, the last of 2024's 365.
      const int day = static_cast<int>((id - 1) * 1095 / order_count);
      const int year = 2022 + day / 365, yday = day % 365;
      char date[32];
      // The month is yday / 31 + 1 and the day yday % 28 + 1, so the day stays at 28 or below and
      // the date exists in any month. Dates do not strictly rise with the id: yday 27 gives
      // January 28 and yday 28 gives January 1.
      std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", year, yday / 31 % 12 + 1, yday % 28 + 1,
                    static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
      const std::uint64_t customer = rng() % customer_count + 1;
      // The fields are given by position, so this list must follow the order in OrderRow. Cents
      // run from 10 to 99 and so have two digits; about two orders in three have no tracking
      // number, and one payment in five is empty.
      out.orders.push_back(OrderRow{id, "REF" + std::to_string(id), customer, date, rng() % 12 + 1,
                                    std::to_string(rng() % 400) + "." + std::to_string(10 + rng() % 90),
                                    payments[rng() % 5], rng() % 6 + 1, "Prénom" + std::to_string(customer),
                                    "Nom" + std::to_string(customer), "c" + std::to_string(customer) + "@example.org",
                                    countries[rng() % 6], rng() % 3 ? "" : "6A" + std::to_string(id),
                                    static_cast<std::int64_t>(rng() % 9 + 1), true, rng() % 2 == 0, std::nullopt});
    }
    // Covers every customer id an order can draw. One customer in seven has a company, and each
    // belongs to group 3 and one of the groups 4 to 8.
    for (std::uint64_t id = 1; id <= customer_count; ++id)
      out.customers.push_back(CustomerRow{id, "Prénom" + std::to_string(id), "Nom" + std::to_string(id),
                                          "c" + std::to_string(id) + "@example.org", id % 7 ? "" : "Société",
                                          true, id % 11 == 0, id % 3 == 0, 3, {3, id % 5 + 4}, id % 20,
                                          std::to_string(id % 2000) + ".50", "2024-05-02 10:00:00",
                                          "2021-01-01 00:00:00"});
    // Twelve states and, below, six carriers match the ranges the orders draw from.
    for (std::uint64_t id = 1; id <= 12; ++id)
      out.states.push_back({id, "État " + std::to_string(id), "#32CD32", id % 3 == 0, id % 4 == 0, id == 5, true,
                            id > 10});
    for (std::uint64_t id = 1; id <= 6; ++id) out.carriers.push_back({id, "Transporteur " + std::to_string(id)});
    for (std::uint64_t id = 3; id <= 8; ++id) out.groups.push_back({id, "Groupe " + std::to_string(id)});
    return out;
  }();
  return d;
}

// mkdtemp writes the final name over the X characters, so it needs a buffer it may change. The
// folder is made at the first call, and main removes it at the end.
std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-sales-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// What the sales synchronisation does for a full copy.
void full_copy(SalesCache& cache, const Data& d) {
  // Starting from an empty cache makes repeated copies do the same work. From here ok stops the
  // loops at the first failed write, and the function then aborts.
  bool ok = static_cast<bool>(clear_sales_cache(cache));
  for (std::size_t at = 0; ok && at < d.orders.size(); at += page_size) {
    const auto end = std::min(at + page_size, d.orders.size());
    // The lists are written again with every page, and each page is copied into a vector of its
    // own; both costs are part of the copy's time.
    ok = store_sales_lists(cache, d.states, d.carriers, {}) &&
         upsert_orders(cache, std::vector<OrderRow>(d.orders.begin() + at, d.orders.begin() + end));
  }
  for (std::size_t at = 0; ok && at < d.customers.size(); at += page_size) {
    const auto end = std::min(at + page_size, d.customers.size());
    ok = store_sales_lists(cache, {}, {}, d.groups) &&
         upsert_customers(cache, std::vector<CustomerRow>(d.customers.begin() + at, d.customers.begin() + end));
  }
  // Cursor and time of synchronisation come last, once every row is stored, so they are not set
  // after a failed page.
  ok = ok && sales_state_set(cache, "cursor", "1") && sales_state_set(cache, "synced_at", "1717000000");
  if (!ok) std::abort();
}

// Filled at the first call and shared by the benchmarks that only read. The static is still open
// when main deletes the folder; POSIX lets an open file be unlinked.
SalesCache& filled_cache() {
  static SalesCache cache = [] {
    auto c = open_sales_cache(bench_dir() / "report-sales.db");
    if (!c) std::abort();
    full_copy(*c, data());
    return std::move(*c);
  }();
  return cache;
}

void BM_FullCopy(benchmark::State& state) {
  const Data& d = data();
  // Has a file of its own, because full_copy clears the cache it is given and would otherwise wipe
  // the one the reports read.
  auto cache = open_sales_cache(bench_dir() / "copy-sales.db");
  if (!cache) std::abort();
  for (auto _ : state) full_copy(*cache, d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (order_count + customer_count)));
}
BENCHMARK(BM_FullCopy)->Unit(benchmark::kMillisecond)->Iterations(2);

// The report of one period, beside its floor: one read of the same rows of the covering
// index, every column stepped over and nothing summed.
void BM_SalesReport(benchmark::State& state, std::string period, std::string from, std::string to) {
  // Fetched before the loop, so the first fill does not count as report time.
  SalesCache& cache = filled_cache();
  // Six of the twelve states. States are drawn evenly, so about half the orders of a period carry
  // one of them.
  const std::vector<std::uint64_t> sales_states = {3, 4, 6, 8, 9, 12};
  for (auto _ : state) {
    auto t = sales_totals(cache, from, to, sales_states);
    if (!t) std::abort();
    benchmark::DoNotOptimize(t->revenue);
  }
  state.SetLabel("floor: BM_CoveringScan/" + period);
}

// The unnamed parameter takes the period's name, which lets PERIOD register this benchmark with
// the same arguments as the other two.
void BM_CoveringScan(benchmark::State& state, std::string, std::string from, std::string to) {
  SalesCache& cache = filled_cache();
  auto st = cache.db().prepare(
      "SELECT day, state_id, customer_id, total_paid, payment, country, carrier_id, customer_label FROM orders "
      "WHERE day BETWEEN ?1 AND ?2");
  if (!st) std::abort();
  for (auto _ : state) {
    if (!st->bind(from, to)) std::abort();
    std::int64_t rows = 0;
    for (;;) {
      auto more = st->step();
      if (!more) std::abort();
      if (!*more) break;
      // The 8 must match the number of columns in the SELECT. DoNotOptimize keeps the calls from
      // being dropped as unused.
      for (int c = 0; c < 8; ++c) benchmark::DoNotOptimize(sqlite3_column_type(st->handle(), c));
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
}

// A profile whose sales cache holds the same orders as a first copy leaves them.
vrk::bench::DispatchedSession& dispatched() {
  // The rows come from data(), not from the 10 orders named in the arguments. The callback's cache
  // is a local and is closed when the callback returns.
  static const auto session = [] {
    auto s = std::make_unique<vrk::bench::DispatchedSession>(std::vector<std::string>{"--orders", "10"});
    s->open([](const std::filesystem::path& cache_dir, const std::string& id) {
      auto cache = open_sales_cache(cache_dir / (id + "-sales.db"));
      if (!cache) std::abort();
      full_copy(*cache, data());
    });
    return s;
  }();
  return *session;
}

// The longest stretch during which the lock could not be taken, tried over and over from a
// thread of its own while a call runs.
class LockProbe {
 public:
  // The thread starts here and reads the other members at once. Members are initialised in the
  // order they are declared, so thread_ must stay last.
  explicit LockProbe(std::mutex& lock) : lock_(lock), thread_([this] { run(); }) {}
  ~LockProbe() { stop(); }
  // The result is read after the join, so longest_ needs no lock. The joinable test lets the
  // destructor call this again after an explicit stop.
  double stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return std::chrono::duration<double, std::milli>(longest_).count();
  }

 private:
  // The first failed try starts a stretch and the next success ends it: failures at 3 and 5 ms and
  // a success at 9 ms count as 6 ms. A lock taken here is released at once so as not to hold up
  // the call being measured. A stretch still open at stop is not counted.
  void run() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> held_since;
    while (running_) {
      const auto now = clock::now();
      if (lock_.try_lock()) {
        lock_.unlock();
        if (held_since) longest_ = std::max(longest_, now - *held_since);
        held_since.reset();
      } else if (!held_since) {
        held_since = now;
      }
      std::this_thread::yield();
    }
  }
  std::mutex& lock_;
  std::atomic<bool> running_{true};
  std::chrono::steady_clock::duration longest_{};
  std::thread thread_;
};

void BM_ReportSalesCommand(benchmark::State& state, std::string period, std::string from, std::string to) {
  auto& s = dispatched();
  // A failed setup is reported through error, so the benchmark is skipped with its message.
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto shop = s.session();
  double held_ms = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh probe watches each call and held_ms keeps the largest result. Starting and joining
    // its thread fall within the measured time.
    LockProbe probe(shop->sales_cache->lock);
    auto answer = s.call("report_sales", {{"from", from}, {"to", to}});
    held_ms = std::max(held_ms, probe.stop());
    if (!answer.first) return state.SkipWithError(answer.second.substr(0, 200).c_str());
    bytes = answer.second.size();
  }
  state.SetLabel("floor: BM_SalesReport/" + period);
  state.counters["lock_held_max_ms"] = held_ms;
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1024.0;
}

// Registers the three benchmarks under one period name, so that the floor labels built from it
// match real benchmark names. The last chain has no semicolon; the line that uses the macro
// supplies it.
#define PERIOD(name, from, to)                                                                           \
  BENCHMARK_CAPTURE(BM_SalesReport, name, std::string(#name), std::string(from), std::string(to))        \
      ->Unit(benchmark::kMillisecond);                                                                   \
  BENCHMARK_CAPTURE(BM_CoveringScan, name, std::string(#name), std::string(from), std::string(to))       \
      ->Unit(benchmark::kMillisecond);                                                                   \
  BENCHMARK_CAPTURE(BM_ReportSalesCommand, name, std::string(#name), std::string(from), std::string(to)) \
      ->Unit(benchmark::kMillisecond)                                                                    \
      ->UseRealTime()
// May 2024 covers 31 of the generated days, about 5,660 orders; the year 2023 below covers 365,
// about 66,700.
PERIOD(month, "2024-05-01", "2024-05-31");
PERIOD(quarter, "2024-04-01", "2024-06-30");
PERIOD(year, "2023-01-01", "2023-12-31");
PERIOD(all, "2000-01-01", "2099-12-31");
#undef PERIOD

void BM_CachedOrders(benchmark::State& state) {
  SalesCache& cache = filled_cache();
  for (auto _ : state) {
    // The last 55 generated days, about 10,000 orders, are dated from 2024-11-01 on; about one in
    // six of those is in state 3 or 4.
    auto rows = cached_orders(cache, std::string("2024-11-01"), {3, 4});
    if (!rows) std::abort();
    benchmark::DoNotOptimize(rows->size());
  }
}
BENCHMARK(BM_CachedOrders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail a finished run.
  std::error_code ignored;
  std::filesystem::remove_all(bench_dir(), ignored);
  return 0;
}
