// A full catalog copy of 50,000 products from the loopback fake shop (four ranged fetchers
// into a side file, swapped in), beside its floor: curl fetching the same 25 pages plus a
// plain SQLite insert of the same rows followed by the text index's rebuild and the cache's
// indexes. Prints products per second, peak memory and the ratio.
// Run: build/bench/bench-catalog_sync
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure.hpp"
#include "plain_catalog.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

constexpr std::uint32_t page_size = 2000;
constexpr std::uint64_t products = 50000;

struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000"}};
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> connector;
  std::string curl_command;
  std::vector<vrk::records::ProductRow> rows;
  vrk::bench::TempFolder folder;
};
Env* env = nullptr;
double copy_ms = 0, curl_ms = 0, insert_ms = 0, copy_peak_mb = 0;

using vrk::bench::mean_ms;
using vrk::bench::peak_mb;

void BM_full_copy(benchmark::State& state) {
  auto opened = vrk::store::open_catalog_cache(env->folder.file("copy.db"));
  if (!opened) {
    state.SkipWithError("cache");
    return;
  }
  vrk::engine::SharedCatalog catalog(std::move(opened->cache));
  auto meta = env->connector->get_meta();
  if (!meta) {
    state.SkipWithError("meta");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vrk::engine::catalog_full_copy(*env->connector, catalog, {}, *meta, products);
    total += std::chrono::steady_clock::now() - t0;
    if (!r || r->upserted != products) state.SkipWithError("copy failed");
  }
  copy_ms = mean_ms(total, state.iterations());
  copy_peak_mb = peak_mb();  // taken before the floor's benchmarks hold pages in memory
  state.counters["peak_rss_MB"] = copy_peak_mb;
  state.SetLabel("floor: BM_curl_same_pages + BM_rebuild_floor");
  state.counters["products/s"] = benchmark::Counter(static_cast<double>(products) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_curl_same_pages(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(env->curl_command.c_str()) != 0) state.SkipWithError("curl failed");
    total += std::chrono::steady_clock::now() - t0;
  }
  curl_ms = mean_ms(total, state.iterations());
}

// Floor (b) of the cache writes on the same rows: a plain insert, the text index's rebuild
// and the cache's indexes.
void BM_rebuild_floor(benchmark::State& state) {
  if (env->rows.empty()) {
    std::uint64_t after = 0;
    for (;;) {
      auto page = env->connector->get_products_range(after, 0, page_size);
      if (!page) return state.SkipWithError("page");
      env->rows.insert(env->rows.end(), page->items.begin(), page->items.end());
      if (!page->has_more.value_or(false) || !page->next_after_id) break;
      after = *page->next_after_id;
    }
  }
  const auto texts = vrk::bench::plain_rows(env->rows);
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    state.PauseTiming();
    {
      vrk::bench::TempFolder dir;
      vrk::bench::PlainCatalog plain(dir.file("plain.db"));
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      plain.insert(texts, page_size);
      plain.index();
      total += std::chrono::steady_clock::now() - t0;
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  insert_ms = mean_ms(total, state.iterations());
}

BENCHMARK(BM_full_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_rebuild_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.connector = std::move(*c);
  e.curl_command = "curl -sf -u '" + e.shop.api_key + ":'";
  std::uint64_t after = 0;
  for (;;) {
    auto page = e.connector->get_products_range(after, 0, page_size);
    if (!page) return 1;
    e.curl_command += " -o /dev/null '" +
                      e.connector
                          ->resolve_base_path("vrk_products?after_id=" + std::to_string(after) +
                                              "&before=0&limit=" + std::to_string(page_size))
                          .value() +
                      "'";
    if (!page->has_more.value_or(false) || !page->next_after_id) break;
    after = *page->next_after_id;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double floor_ms = curl_ms + insert_ms;
  std::printf("full copy: %.1f ms (%.0f products/s); floor curl %.1f ms + plain insert and indexes %.1f ms = %.1f ms; "
              "ratio %.2f (goal at most 1.5); peak RSS %.1f MB (goal under 150)\n",
              copy_ms, copy_ms > 0 ? static_cast<double>(products) * 1000.0 / copy_ms : 0.0, curl_ms, insert_ms,
              floor_ms, floor_ms > 0 ? copy_ms / floor_ms : 0.0, copy_peak_mb);
  return 0;
}
