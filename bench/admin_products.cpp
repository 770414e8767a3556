// The 25 pages of a 50,000-product catalog read through the Admin API connector over HTTPS
// by four concurrent get_products_range fetchers, as the full copy runs them, beside curl
// fetching the same 25 targets with the same token, four at a time, against the loopback
// fake shop. Prints both times, their ratio and the number of token requests.
// Run: build/bench/bench-admin_products
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

constexpr std::uint32_t page_size = 2000;
constexpr int pages = 25;
constexpr int fetchers = 4;

// One page: the ids after `after` and below `before` (0 for the last page).
struct Range {
  std::uint64_t after = 0;
  std::uint64_t before = 0;
};

struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000", "--https"}};
  std::unique_ptr<vrk::conn_ps9::AdminApiConnector> connector;
  std::vector<Range> ranges;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
};
Env* env = nullptr;
double ours_ms = 0, curl_ms = 0;

void BM_four_range_fetchers(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::atomic<std::size_t> rows{0};
    std::atomic<bool> failed{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < fetchers; ++t)
      threads.emplace_back([&] {
        for (int i = next++; i < pages; i = next++) {
          const auto& r = env->ranges[static_cast<std::size_t>(i)];
          auto page = env->connector->get_products_range(r.after, r.before, page_size);
          if (!page) {
            failed = true;
            return;
          }
          rows += page->items.size();
          benchmark::DoNotOptimize(page);
        }
      });
    threads.clear();
    total += std::chrono::steady_clock::now() - t0;
    if (failed) {
      state.SkipWithError("a page failed");
      return;
    }
    if (rows != 50000) state.SkipWithError("not 50,000 rows");
  }
  ours_ms = vrk::bench::mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_curl_same_targets");
}

void BM_curl_same_targets(benchmark::State& state) {
  curl_ms = env->curl->time(state);
}

BENCHMARK(BM_four_range_fetchers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_targets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

std::size_t token_requests(const vrk::testing::FakeShop& shop) {
  std::size_t n = 0;
  for (const auto& e : shop.log())
    if (e["target"] == "/admin-api/access_token") ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  // The fake's certificate is its own, made at start: not checked, as for a development shop.
  auto c = vrk::conn_ps9::AdminApiConnector::create(e.shop.url, e.shop.client_id, e.shop.client_secret, true);
  if (!c) return 1;
  e.connector = std::move(*c);
  // The 25 page bounds, walked once.
  std::vector<std::uint64_t> afters = {0};
  for (int i = 1; i < pages; ++i) {
    auto page = e.connector->get_products(afters.back(), page_size);
    if (!page || !page->next_after_id) return 1;
    afters.push_back(*page->next_after_id);
  }
  std::vector<std::string> urls;
  for (int i = 0; i < pages; ++i) {
    const std::uint64_t before = i + 1 < pages ? afters[static_cast<std::size_t>(i) + 1] + 1 : 0;
    e.ranges.push_back({afters[static_cast<std::size_t>(i)], before});
    urls.push_back(e.connector->url_of("vrk/products?afterId=" + std::to_string(e.ranges.back().after) +
                                       "&before=" + std::to_string(before) + "&limit=" + std::to_string(page_size)));
  }
  const auto token = e.connector->cached_token();
  if (!token) return 1;
  e.curl = std::make_unique<vrk::bench::CurlFloor>(vrk::bench::CurlFloor::bearer(*token), urls, fetchers);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::size_t tokens = token_requests(e.shop);
  std::printf("four get_products_range fetchers: %.1f ms for 25 pages; curl, four at a time: %.1f ms; "
              "ratio %.2f (goal at most 1.5); token requests in the log: %zu\n",
              ours_ms, curl_ms, curl_ms > 0 ? ours_ms / curl_ms : 0.0, tokens);
  return tokens == 1 ? 0 : 1;
}
