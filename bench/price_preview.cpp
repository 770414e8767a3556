// price_preview over a 50,000-product selection read from a real catalog cache: the cache
// read, the price rule on every product, the display lines and the stored plan. Goal: under
// 300 ms. BM_cache_read alone shows how much of it is the cache.
// Run: build/bench/bench-price_preview
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <mutex>
#include <string>
#include <vector>

#include "current.hpp"
#include "plans/price_preview.hpp"
#include "temp_folder.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/selection.hpp"

namespace {

// One number sets how many products main writes, the count passed to the cache read and the size
// both benchmarks check, so a partial result shows as an error and not as a fast time.
constexpr std::uint64_t products = 50000;

// Lives on main's stack and is reached through env. Members are destroyed in reverse order, so
// shop goes before the folder its catalog file lies in.
struct Env {
  vrk::bench::TempFolder folder;
  vrk::app::ShopSession shop;
  std::vector<std::uint64_t> ids;
  vrk::records::PriceOp op;
};
Env* env = nullptr;

// Linux gives ru_maxrss in kilobytes. It is a high-water mark for the whole process, so it
// includes the rows main built while filling the cache.
double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_price_preview(benchmark::State& state) {
  for (auto _ : state) {
    auto p = vrk::app::price_preview(env->shop, env->ids, env->op);
    // SkipWithError marks the run as failed but does not leave the loop body; the loop ends at its
    // next test.
    if (!p || p->selected != products) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(p);
  }
  state.counters["peak_rss_MB"] = peak_mb();
  state.SetLabel("floor: BM_cache_read");
  state.counters["products/s"] = benchmark::Counter(static_cast<double>(products) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The same products read from the cache as the preview reads them (without categories).
void BM_cache_read(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard lock(env->shop.catalog_cache->lock);
    std::vector<vrk::store::SelectedProduct> rows;
    // The callback replaces rows and does not append, so the size check passes only when the last
    // part holds all 50,000 products.
    auto read = vrk::store::selected_products_each(
        env->shop.catalog_cache->cache, env->ids, products,
        [&](std::vector<vrk::store::SelectedProduct> part) { rows = std::move(part); }, false);
    if (!read || rows.size() != products) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_price_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_cache_read)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  std::vector<vrk::records::ProductRow> rows;
  for (std::uint64_t i = 1; i <= products; ++i) {
    vrk::records::ProductRow p;
    p.id = i;
    p.reference = "REF-" + std::to_string(i);
    p.name = "Produit " + std::to_string(i);
    // Adding 100000 and dropping the first digit pads the decimals to five places: id 1 costs
    // 6.00001 and id 400 costs 5.00400.
    p.price = *vrk::base::Decimal::parse(std::to_string(5 + i % 400) + "." + std::to_string(100000 + i % 900000).substr(1));
    // Costs repeat every 300 ids and prices every 400, so some products cost more than they sell
    // for: id 400 has a cost of 102.50.
    p.wholesale_price = *vrk::base::Decimal::parse(std::to_string(2 + i % 300) + ".50");
    p.tax_rate = *vrk::base::Decimal::parse(i % 3 ? "20" : "5.5");
    p.category_id = 2;
    p.category_ids = {2};
    rows.push_back(std::move(p));
    e.ids.push_back(i);
  }
  if (!vrk::store::upsert_products_tx(e.shop.catalog_cache->cache, rows)) return 1;
  // The operation is set once here and read unchanged by every iteration.
  e.op.change = vrk::records::PriceChangeKind::Percent;
  e.op.value = *vrk::base::Decimal::parse("10");
  e.op.base = vrk::records::PriceBase::Ttc;
  e.op.rounding = vrk::records::Rounding::X90;
  e.op.margin_floor.value = *vrk::base::Decimal::parse("25");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
