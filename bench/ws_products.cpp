// Fetching and reading the 25 pages of a 50,000-product catalog through walk_products_range
// (the next page asked while one is read) and through get_products one page after the other,
// beside the curl command fetching the same 25 pages over one connection, all against the
// loopback fake shop. Prints the times and their ratios. Run: build/bench/bench-ws_products
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

// 25 pages of 2,000 make the 50,000 products the shop is started with and the row checks expect;
// these numbers have to change together.
constexpr std::uint32_t page_size = 2000;
constexpr int pages = 25;

// The shop is declared first and so destroyed last, after the connector that talks to it.
struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000"}};
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> connector;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
  // Filled once by main, in page order, with one body for each URL; the benchmarks only read them.
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
};
Env* env = nullptr;
// Means per iteration, left here for the summary main prints; one stays at zero when its benchmark
// did not run.
double walk_ms = 0, one_by_one_ms = 0, curl_ms = 0;

using vrk::bench::mean_ms;

// Each request needs the last id of the page before it, so no two can overlap: fetching and
// reading add up in full.
void BM_get_products(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t after = 0;
    std::size_t rows = 0;
    for (int i = 0; i < pages; ++i) {
      auto page = env->connector->get_products(after, page_size);
      // The id is required even on the 25th page, where it is no longer used for a request.
      if (!page || !page->next_after_id) {
        state.SkipWithError("a page failed");
        return;
      }
      rows += page->items.size();
      after = *page->next_after_id;
      benchmark::DoNotOptimize(page);
    }
    total += std::chrono::steady_clock::now() - t0;
    if (rows != 50000) state.SkipWithError("not 50,000 rows");
  }
  one_by_one_ms = mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_curl_same_pages");
}

// Same pages and same row check as BM_get_products, so the gap between the two means is what
// asking ahead gains.
void BM_walk_products_range(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t rows = 0;
    int seen = 0;
    const vrk::shop::PageTake<vrk::records::ProductPage> take =
        [&](const vrk::records::ProductPage& page) -> vrk::base::Result<bool> {
      rows += page.items.size();
      benchmark::DoNotOptimize(page);
      // True for pages 1 to 24 and false on the 25th, which ends the walk at the same page as the
      // other benchmarks.
      return ++seen < pages;
    };
    const auto done = env->connector->walk_products_range(0, 0, page_size, take);
    total += std::chrono::steady_clock::now() - t0;
    // A failed or short walk returns before the mean is stored, so it cannot enter the printed
    // ratio.
    if (!done || rows != 50000) {
      state.SkipWithError("not 50,000 rows");
      return;
    }
  }
  walk_ms = mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_curl_same_pages");
}

// The same requests through the connector's HTTP client without reading the records.
void BM_client_fetch_only(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& url : env->urls) {
      vrk::shop::HttpRequest r;
      r.url = url;
      // The request is built by hand from a saved URL, so the key has to be set here, as the
      // basic-auth user name.
      r.basic_user = env->shop.api_key;
      auto a = env->connector->http().send(r);
      if (!a || a->status != 200) state.SkipWithError("fetch failed");
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetLabel("floor: BM_curl_same_pages");
}

// Reading the 25 fetched bodies, without the requests.
void BM_read_only(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& body : env->bodies) {
      // Parses a body main saved, so the time holds no network wait and shows the reading share of
      // the other benchmarks.
      auto page = vrk::records::parse_product_page_body(body);
      if (!page) state.SkipWithError("a body did not read");
      benchmark::DoNotOptimize(page);
    }
  }
}

void BM_curl_same_pages(benchmark::State& state) {
  // The curl helper does its own timing; its result is kept as the divisor of both ratios.
  curl_ms = env->curl->time(state);
}

// Wall time, since much of a fetch is spent waiting rather than on this process's CPU.
BENCHMARK(BM_walk_products_range)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_get_products)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_client_fetch_only)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_read_only)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.connector = std::move(*c);
  // The same 25 targets, walked once to learn each page's after id.
  std::uint64_t after = 0;
  for (int i = 0; i < pages; ++i) {
    auto page = e.connector->get_products(after, page_size);
    if (!page || !page->next_after_id) return 1;
    // Built with the id that starts this page, so it must come before `after` moves on at the end
    // of the loop.
    e.urls.push_back(e.connector
                         ->resolve_base_path("vrk_products?after_id=" + std::to_string(after) +
                                             "&before=0&limit=" + std::to_string(page_size))
                         .value());
    // Drops everything up to and including "/api/" (5 characters), which leaves a resource such as
    // vrk_products?after_id=0&before=0&limit=2000.
    auto body = e.connector->get_body(e.urls.back().substr(e.urls.back().find("/api/") + 5));
    if (!body) return 1;
    e.bodies.push_back(std::move(*body));
    after = *page->next_after_id;
  }
  // Made only once all 25 URLs are known, and before any benchmark can use it.
  e.curl = std::make_unique<vrk::bench::CurlFloor>(
      std::vector<std::string>{vrk::bench::CurlFloor::user(e.shop.api_key)}, e.urls);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A walk of 240 ms against 200 ms for curl gives 1.20, just on the goal. Without a curl time the
  // ratio is 0 instead of a division by zero.
  const auto ratio = [](double ms) { return curl_ms > 0 ? ms / curl_ms : 0.0; };
  std::printf(
      "25 pages: walk_products_range %.1f ms (ratio %.2f, goal at most 1.2), get_products one by one "
      "%.1f ms (ratio %.2f); curl %.1f ms\n",
      walk_ms, ratio(walk_ms), one_by_one_ms, ratio(one_by_one_ms), curl_ms);
  return 0;
}
