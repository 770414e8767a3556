// promo_preview over 50,000 products against the loopback fake shop: the cache read, the
// shop's existing prices in 100 requests of 500 ids, a specific price for every product
// with its overlap checks, the display lines and the stored plan. Prints how the time
// splits between waiting on the shop (the price requests: HTTP, the shop's work, reading
// its answer) and our own code.
// Run: build/bench/bench-promo_preview
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "current.hpp"
#include "measure.hpp"
#include "plans/promo_preview.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Must agree with the "50000" given to the fake shop below: main stops before measuring unless the
// catalog copy stored exactly this many products.
constexpr std::uint64_t products = 50000;

// The shop is declared first so that it outlives the connector that talks to it. The fields
// waiting and requests have no lock, so their figures rely on the price requests coming one after
// another.
struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000"}};
  vrk::bench::TempFolder folder;
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> ws;
  std::shared_ptr<vrk::shop::FakeConnector> timed = std::make_shared<vrk::shop::FakeConnector>();
  vrk::app::ShopSession session;
  std::vector<std::uint64_t> ids;
  Clock::duration waiting{};
  std::uint64_t requests = 0;
};
Env* env = nullptr;
// Means per preview, left by the benchmark for main to print. They stay 0 when a filter leaves the
// benchmark out, which is why the divisions test for it.
double preview_ms = 0, wait_ms = 0;

void BM_promo_preview(benchmark::State& state) {
  vrk::records::PromoOp op;
  op.campaign = "Soldes d'hiver";
  op.kind = vrk::records::PromoKind::Percent;
  op.value = *vrk::base::Decimal::parse("20");
  op.from = "2025-01-08";
  op.to = "2025-02-04";
  op.from_quantity = 1;
  op.rounding = vrk::records::Rounding::X90;
  op.floor_at_cost = true;
  Clock::duration total{}, waiting{};
  for (auto _ : state) {
    // Reset before each preview, so that the check below sees the requests of one preview: 50,000
    // ids at 500 a request make 100.
    env->waiting = {};
    env->requests = 0;
    const auto t0 = Clock::now();
    auto p = vrk::app::promo_preview(env->session, env->ids, op);
    total += Clock::now() - t0;
    waiting += env->waiting;
    if (!p || p->selected != products || env->requests != 100) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(p);
  }
  const double n = static_cast<double>(state.iterations());
  preview_ms = std::chrono::duration<double, std::milli>(total).count() / n;
  wait_ms = std::chrono::duration<double, std::milli>(waiting).count() / n;
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  state.counters["products/s"] =
      benchmark::Counter(static_cast<double>(products) * n, benchmark::Counter::kIsRate);
  state.counters["shop_wait_%"] = preview_ms > 0 ? 100.0 * wait_ms / preview_ms : 0.0;
  state.counters["floor_ms"] = wait_ms;
  state.SetLabel("floor: time inside the price requests (shop_wait_%)");
}

// A fixed count spares the calibration runs, so the two means cover these five previews.
BENCHMARK(BM_promo_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.ws = std::move(*c);
  // Stands between the session and the real connector: it times get_promos, counts the call and
  // hands the answer back unchanged, errors included.
  e.timed->promos = [&e](const vrk::shop::PromoQuery& query) {
    const auto t0 = Clock::now();
    auto answer = e.ws->get_promos(query);
    e.waiting += Clock::now() - t0;
    ++e.requests;
    return answer;
  };
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.session.connector = e.timed;
  e.session.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  auto meta = e.ws->get_meta();
  if (!meta) return 1;
  // Goes through the real connector directly, so filling the catalog adds nothing to the waiting
  // time.
  auto copied = vrk::engine::catalog_full_copy(*e.ws, *e.session.catalog_cache, {}, *meta, products);
  if (!copied || copied->upserted != products) return 1;
  {
    // The block ends the statement's life before the benchmarks use the same database.
    auto st = e.session.catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id");
    e.ids = st->rows([](vrk::store::Row& r) { return r.get<std::uint64_t>(0); }).value();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Our share is what remains after the wait: a 200 ms preview with 150 ms of waiting prints 75 %
  // and 50 ms (25 %).
  std::printf(
      "promotion preview of %llu products: %.0f ms; waiting on the shop %.0f ms (%.0f %%), "
      "our code %.0f ms (%.0f %%)\n",
      static_cast<unsigned long long>(products), preview_ms, wait_ms,
      preview_ms > 0 ? 100.0 * wait_ms / preview_ms : 0.0, preview_ms - wait_ms,
      preview_ms > 0 ? 100.0 * (preview_ms - wait_ms) / preview_ms : 0.0);
  return 0;
}
