// combinations_generate of 1,000 drafts (three groups of ten chosen values) with a
// 7-digit EAN prefix on a catalog cache of 50,000 products, a third of which hold a
// number of that prefix, so the numbering skips one code in three. The shop's answer
// comes from an in-memory connector. The floor is the cache's lookup of the 1,500 codes
// tried, in one query.
// Run: build/bench/bench-combinations_generate
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "current.hpp"
#include "measure.hpp"
#include "plans/creations.hpp"
#include "temp_folder.hpp"
#include "vrk/core/combos.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace {

constexpr std::uint64_t products = 50000;
constexpr const char* prefix = "3760123";

// Members are destroyed in reverse order, so folder goes last, after session has let go of its
// hold on the cache whose file lies in it.
struct Env {
  vrk::bench::TempFolder folder;
  std::shared_ptr<vrk::shop::FakeConnector> connector = std::make_shared<vrk::shop::FakeConnector>();
  vrk::app::ShopSession session;
  std::vector<std::uint64_t> values;
  std::vector<std::string> tried;
};
// Benchmark functions receive only their State, so main points this at its local Env before the
// runs start; it must not be used once main returns.
Env* env = nullptr;

void BM_ean_lookup(benchmark::State& state) {
  for (auto _ : state) {
    // The cache is reached directly here, so the lookup takes the shared catalog's lock itself.
    std::lock_guard lock(env->session.catalog_cache->lock);
    auto found = vrk::store::find_by_ean13_many(env->session.catalog_cache->cache, env->tried, {});
    if (!found) return state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(found);
  }
}

void BM_combinations_generate(benchmark::State& state) {
  for (auto _ : state) {
    auto drafts =
        vrk::app::combinations_generate(env->session, 1, env->values, "{ref}-{A}-{B}-{C}", 5, prefix);
    // Three groups of ten values give 10 x 10 x 10 = 1,000 drafts; any other count stops the run
    // instead of timing a different workload.
    if (!drafts || drafts->size() != 1000) return state.SkipWithError("generation failed");
    benchmark::DoNotOptimize(drafts);
  }
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  // kIsRate divides the total by elapsed time, which is wall-clock time because the benchmark is
  // registered with UseRealTime.
  state.counters["drafts/s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("floor: BM_ean_lookup");
}

BENCHMARK(BM_ean_lookup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_combinations_generate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  vrk::records::Combinations answer;
  for (std::uint64_t g = 0; g < 3; ++g) {
    // The names come out as "A", "B" and "C", the same letters as the placeholders in the
    // reference pattern.
    vrk::records::AttributeGroup group{g + 1, std::string(1, static_cast<char>('A' + g)), false, {}};
    for (std::uint64_t v = 0; v < 10; ++v) {
      // Each group has its own hundred, so ids never collide: g = 1, v = 4 gives 204, and the
      // groups span 100-109, 200-209 and 300-309.
      const std::uint64_t id = 100 * (g + 1) + v;
      group.values.push_back({id, "v" + std::to_string(v), ""});
      e.values.push_back(id);
    }
    answer.groups.push_back(std::move(group));
  }
  // The requested ids are ignored: each call returns a copy of the same three groups, with no
  // existing combinations.
  e.connector->combinations =
      [answer](std::vector<std::uint64_t>) -> vrk::base::Result<vrk::records::Combinations> {
    return answer;
  };
  std::vector<vrk::records::ProductRow> rows;
  for (std::uint64_t p = 1; p <= products; ++p) {
    vrk::records::ProductRow row;
    row.id = p;
    row.reference = "P" + std::to_string(p);
    row.name = "Produit " + std::to_string(p);
    row.price = vrk::base::Decimal::from_int(10);
    row.tax_rate = vrk::base::Decimal::from_int(20);
    row.category_id = 2;
    row.category_ids = {2};
    // Products 3, 6, ... 4500 take numbers 2, 5, ... 4499. Of numbers 1 to 1500, 500 are therefore
    // taken and exactly 1,000 are free, one for each draft.
    if (p % 3 == 0 && p / 3 <= 1500) row.ean13 = *vrk::core::ean13_from_prefix(prefix, p / 3 * 3 - 1);
    rows.push_back(std::move(row));
  }
  for (std::uint64_t n = 1; n <= 1500; ++n) e.tried.push_back(*vrk::core::ean13_from_prefix(prefix, n));
  e.session.connector = e.connector;
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.session.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  // No lock is taken, as the benchmarks have not started yet.
  if (!vrk::store::upsert_products_tx(e.session.catalog_cache->cache, rows)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
