// The bulk edit of combinations on 2,000 products of 50 combinations each, every one
// ticked, over an in-memory connector (the shop's answers built beforehand, handed over
// 500 products a call): the walk with its plan for a stock and a default operation, and
// the 100,000-line answer written for the page (its lines' texts written by the walk, which
// goes on while the next answers are read). The floor is the reads alone (the combinations
// handed over and the cache read).
// Run: build/bench/bench-combos_preview
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "current.hpp"
#include "measure.hpp"
#include "plans/combos.hpp"
#include "plans/previews.hpp"
#include "temp_folder.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t products = 2000;
constexpr std::uint64_t per_product = 50;

struct Env {
  vrk::bench::TempFolder folder;
  std::shared_ptr<vrk::shop::FakeConnector> connector = std::make_shared<vrk::shop::FakeConnector>();
  vrk::app::ShopSession session;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> combo_ids;
  std::vector<vrk::records::AttributeGroup> groups;
  std::vector<std::vector<vrk::records::CombinationRow>> by_product;  // index: product id - 1
};
Env* env = nullptr;

void BM_reads(benchmark::State& state) {
  for (auto _ : state) {
    auto c = vrk::app::fetch_product_combinations(env->session, env->ids);
    auto p = vrk::app::read_selection(env->session, env->ids);
    if (!c || !p || c->combinations.size() != products * per_product)
      return state.SkipWithError("reads failed");
    benchmark::DoNotOptimize(c);
  }
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}

void preview_runs(benchmark::State& state, const vrk::records::ComboOp& op, std::uint64_t changed) {
  Clock::duration walk{}, answer{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto a = vrk::app::combos_preview(env->session, env->ids, env->combo_ids, op);
    const auto t1 = Clock::now();
    if (!a || a->changed != changed) return state.SkipWithError("preview failed");
    const std::string text = vrk::app::combos_plan_to_json(*a);
    answer += Clock::now() - t1;
    walk += t1 - t0;
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["walk_ms"] = vrk::bench::mean_ms(walk, state.iterations());
  state.counters["answer_ms"] = vrk::bench::mean_ms(answer, state.iterations());
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  state.counters["combinations/s"] = benchmark::Counter(
      static_cast<double>(products * per_product) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.SetLabel("floor: BM_reads");
}

void BM_combos_preview_stock(benchmark::State& state) {
  preview_runs(state, vrk::records::StockOp{vrk::records::StockMode::Adjust, -1, false},
               products * per_product);
}

// One change and one demotion per product; every other ticked combination unchanged.
void BM_combos_preview_default(benchmark::State& state) {
  preview_runs(state, vrk::records::DefaultOp{}, products);
}

BENCHMARK(BM_reads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_combos_preview_stock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_combos_preview_default)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  e.groups = {{1, "Taille", false, {}}, {2, "Couleur", true, {}}};
  for (std::uint64_t v = 0; v < 10; ++v) e.groups[0].values.push_back({1 + v, "T" + std::to_string(v), ""});
  for (std::uint64_t v = 0; v < 5; ++v)
    e.groups[1].values.push_back({100 + v, "C" + std::to_string(v), "#000"});
  std::vector<vrk::records::ProductRow> rows;
  std::uint64_t next = 1;
  for (std::uint64_t p = 1; p <= products; ++p) {
    vrk::records::ProductRow row;
    row.id = p;
    row.reference = "P" + std::to_string(p);
    row.name = "Produit " + std::to_string(p);
    row.price = *vrk::base::Decimal::parse("19.90");
    row.tax_rate = vrk::base::Decimal::from_int(20);
    row.category_id = 2;
    row.category_ids = {2};
    rows.push_back(std::move(row));
    e.ids.push_back(p);
    auto& combos = e.by_product.emplace_back();
    for (std::uint64_t i = 0; i < per_product; ++i) {
      // The default one is the third, so each default edit demotes it.
      combos.push_back({next,
                        p,
                        "C" + std::to_string(next),
                        "",
                        "1.5",
                        static_cast<std::int64_t>(i),
                        i == 2,
                        {1 + i % 10, 100 + i / 10},
                        {}});
      e.combo_ids.push_back(next++);
    }
  }
  e.connector->combinations =
      [&e](std::vector<std::uint64_t> ids) -> vrk::base::Result<vrk::records::Combinations> {
    vrk::records::Combinations out;
    out.groups = e.groups;
    for (auto id : ids) {
      const auto& combos = e.by_product[id - 1];
      out.combinations.insert(out.combinations.end(), combos.begin(), combos.end());
    }
    return out;
  };
  e.session.connector = e.connector;
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.session.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  if (!vrk::store::upsert_products_tx(e.session.catalog_cache->cache, rows)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
