// The catalog CSV export of 50,000 generated products, every column, from the cache to
// the written file: the whole command, with the time under the cache's lock and the
// file's size; its floor, `grid_page` reading the same rows in pages of 1,000.
// Run: build/bench/bench-catalog_export
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generated_catalog.hpp"
#include "import/catalog_export.hpp"
#include "measure.hpp"
#include "platform/downloads.hpp"
#include "temp_folder.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/store/grid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t products = 50000;
const std::vector<std::string> every_column = {"id",       "reference", "name",           "category",
                                               "price",    "priceTtc",  "wholesalePrice", "margin",
                                               "quantity", "ean13",     "active"};

struct ExportShop {
  vrk::bench::TempFolder folder;
  vrk::app::AppHandle app;
  vrk::app::ShopSession shop;

  ExportShop() {
    // The export folder lands in the temporary home; nothing is shown.
    ::setenv("HOME", folder.file("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.file("home/.config").c_str(), 1);
    app = std::make_shared<vrk::app::App>(
        [](std::function<void()> fn) { fn(); },
        [this]() -> vrk::base::Result<std::filesystem::path> { return folder.file("data"); });
    app->manage(
        std::make_shared<vrk::app::FileReveal>(vrk::app::FileReveal{[](const std::filesystem::path&) {}}));
    vrk::bench::write_generated_catalog(folder.file("cache.db"), products);
    auto opened = vrk::store::open_catalog_cache(folder.file("cache.db"));
    if (!opened) std::abort();
    shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  }
};

// Dropped at the end of main, before the store's own statics go.
std::unique_ptr<ExportShop> made;

ExportShop& fixture() {
  if (!made) made = std::make_unique<ExportShop>();
  return *made;
}

vrk::records::GridQuery whole_catalog() {
  vrk::records::GridQuery q;
  q.sort = "id";
  return q;
}

void BM_catalog_export(benchmark::State& state) {
  auto& f = fixture();
  const auto query = whole_catalog();
  Clock::duration locked{};
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    auto path = vrk::app::catalog_export(*f.app, f.shop, query, {}, every_column);
    if (!path) {
      state.SkipWithError(path.error().text().c_str());
      return;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(*path);
    // The same reads once more, alone, for the time the cache stays locked: the categories'
    // and the rows'.
    const auto t0 = Clock::now();
    {
      std::lock_guard lock(f.shop.catalog_cache->lock);
      auto links = vrk::app::read_category_links(f.shop.catalog_cache->cache);
      auto rows = vrk::app::catalog_export_rows(f.shop.catalog_cache->cache, query, {});
      if (!links || !rows || rows->size() != products) std::abort();
    }
    locked += Clock::now() - t0;
    state.ResumeTiming();
  }
  state.SetLabel("floor: BM_grid_pages_of_1000");
  state.counters["lock_ms"] = vrk::bench::mean_ms(locked, state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}
BENCHMARK(BM_catalog_export)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_grid_pages_of_1000(benchmark::State& state) {
  auto& f = fixture();
  auto query = whole_catalog();
  for (auto _ : state) {
    std::lock_guard lock(f.shop.catalog_cache->lock);
    std::uint64_t read = 0;
    for (query.offset = 0, query.limit = 1000; query.offset < products; query.offset += 1000) {
      auto page = vrk::store::grid_page(f.shop.catalog_cache->cache, query);
      if (!page) std::abort();
      read += page->rows.size();
      benchmark::DoNotOptimize(page->rows.data());
    }
    if (read != products) std::abort();
  }
}
BENCHMARK(BM_grid_pages_of_1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.reset();
  return 0;
}
