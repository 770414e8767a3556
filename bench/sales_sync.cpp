// A full sales copy of 200,000 orders and 30,000 customers from the loopback fake shop
// (four ranged fetchers per entity into the sales cache), beside its floor: curl fetching
// the same 115 pages, four at once as the fetchers ask them, plus the cache writing the
// same rows. Prints rows per second, peak memory and the ratio.
// Run: build/bench/bench-sales_sync
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measure.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/sales_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::bench::mean_ms;
using vrk::bench::peak_mb;

// The addresses given to curl in main spell out limit=2000, so this value and those strings must
// change together. It gives 100 pages of orders and 15 of customers.
constexpr std::uint32_t page_size = 2000;
constexpr std::uint64_t orders = 200000;
constexpr std::uint64_t customers = 30000;
constexpr std::uint64_t rows = orders + customers;

// The shop is declared first and so is destroyed last, after the connector that talks to it. The
// pages fetched by main stay here for the insert benchmark, and their addresses for curl.
struct Env {
  vrk::testing::FakeShop shop{{"--products", "1000", "--orders", "200000", "--customers", "30000"}};
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> connector;
  std::vector<std::string> urls;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
  std::vector<std::vector<vrk::records::OrderRow>> order_pages;
  std::vector<std::vector<vrk::records::CustomerRow>> customer_pages;
  vrk::bench::TempFolder folder;
};
Env* env = nullptr;
// Left by the benchmarks for main's closing line. A benchmark that did not run leaves its 0, which
// is why main tests before dividing.
double copy_ms = 0, curl_ms = 0, insert_ms = 0, copy_peak_mb = 0;

void BM_full_copy(benchmark::State& state) {
  auto opened = vrk::store::open_sales_cache(env->folder.file("copy-sales.db"));
  if (!opened) {
    state.SkipWithError("cache");
    return;
  }
  // Takes over the opened cache. It is made once, outside the timing, and every iteration copies
  // into the same file.
  vrk::engine::SharedSales sales(std::move(*opened));
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vrk::engine::sales_full_copy(*env->connector, sales, {});
    total += std::chrono::steady_clock::now() - t0;
    // The copy returns its row count, which must be 230,000: orders and customers together.
    if (!r || *r != rows) state.SkipWithError("copy failed");
  }
  copy_ms = mean_ms(total, state.iterations());
  copy_peak_mb = peak_mb();  // taken before the floor's benchmarks hold pages in memory
  state.counters["peak_rss_MB"] = copy_peak_mb;
  state.SetLabel("floor: BM_curl_same_pages + BM_cache_insert");
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The benchmark loop runs inside time(), which also returns the mean that main adds to the floor.
void BM_curl_same_pages(benchmark::State& state) {
  curl_ms = env->curl->time(state);
}

void BM_cache_insert(benchmark::State& state) {
  // A separate file keeps the rows of the full copy out of this measurement.
  auto opened = vrk::store::open_sales_cache(env->folder.file("insert-sales.db"));
  if (!opened) {
    state.SkipWithError("cache");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Without the clear, later iterations would meet rows already stored instead of filling an
    // empty cache. Its time is part of the floor.
    if (!vrk::store::clear_sales_cache(*opened)) state.SkipWithError("clear");
    for (const auto& page : env->order_pages)
      if (!vrk::store::upsert_orders(*opened, page)) state.SkipWithError("orders");
    for (const auto& page : env->customer_pages)
      if (!vrk::store::upsert_customers(*opened, page)) state.SkipWithError("customers");
    total += std::chrono::steady_clock::now() - t0;
  }
  insert_ms = mean_ms(total, state.iterations());
}

// Benchmarks run in the order they are registered, and a process's peak memory does not go down,
// so the copy has to come first for its figure to leave out the other two.
BENCHMARK(BM_full_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_cache_insert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Walks one entity page by page as one fetcher would, keeping its rows and adding each
// page's address to the curl floor's.
template <class Fetch, class Rows>
bool walk(const std::string& resource, const std::string& tail, Fetch&& fetch, Rows& pages) {
  // Pages are chained by id: 0 asks for the first page, and each answer names the id to go on
  // from.
  std::uint64_t after = 0;
  for (;;) {
    auto page = fetch(after);
    if (!page) return false;
    pages.push_back(page->items);
    // Built with the same id the page was just fetched with, so it must come before after moves
    // on. Otherwise curl would skip the first page.
    env->urls.push_back(env->connector->resolve_base_path(resource + std::to_string(after) + tail).value());
    // Either sign ends the walk. Going on without a next id would ask for the same page for ever.
    if (!page->has_more || !page->next_after_id) return true;
    after = *page->next_after_id;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.connector = std::move(*c);
  // The addresses the ranged requests use, without an upper bound.
  if (!walk("vrk_orders?after_id=", "&before=0&limit=2000&days=0",
            [&](std::uint64_t after) { return e.connector->get_orders_range(after, 0, page_size); }, e.order_pages))
    return 1;
  // The customers' address has no days parameter, unlike the orders' one. Its rows go to a list of
  // their own, but its addresses join the same urls.
  if (!walk("vrk_customers?after_id=", "&before=0&limit=2000",
            [&](std::uint64_t after) { return e.connector->get_customers_range(after, 0, page_size); },
            e.customer_pages))
    return 1;
  // Must come after both walks, since it is given the complete list of addresses. The 4 is the
  // number of requests at once.
  e.curl = std::make_unique<vrk::bench::CurlFloor>(std::vector{vrk::bench::CurlFloor::user(e.shop.api_key)},
                                                   e.urls, 4);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The copy is compared with fetching and writing done one after the other: 800 ms of curl and
  // 400 ms of inserts make 1,200 ms, so a copy of 1,500 ms prints a ratio of 1.25. Overlapping the
  // two can bring the ratio below 1.
  const double floor_ms = curl_ms + insert_ms;
  std::printf("full copy of %llu orders and %llu customers: %.1f ms (%.0f rows/s); floor curl %.1f ms + insert "
              "%.1f ms = %.1f ms (%.0f rows/s); ratio %.2f; peak RSS %.1f MB\n",
              static_cast<unsigned long long>(orders), static_cast<unsigned long long>(customers), copy_ms,
              copy_ms > 0 ? static_cast<double>(rows) * 1000.0 / copy_ms : 0.0, curl_ms, insert_ms, floor_ms,
              floor_ms > 0 ? static_cast<double>(rows) * 1000.0 / floor_ms : 0.0,
              floor_ms > 0 ? copy_ms / floor_ms : 0.0, copy_peak_mb);
  return 0;
}
