// The whole apply of a 50,000-product price plan against the loopback fake shop: 100 bulk
// writes of 500 rows, the journal, the cache and the progress events, as bulk_apply runs
// them. Prints rows per second and how the time splits between waiting on the shop (the
// bulk write calls: HTTP, the shop's work, reading its answer) and our own code.
// Run: build/bench/bench-bulk_apply
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "activity.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/price_preview.hpp"
#include "setup.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t products = 50000;

struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000"}};
  vrk::bench::TempFolder folder;
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> ws;
  std::shared_ptr<vrk::shop::FakeConnector> timed = std::make_shared<vrk::shop::FakeConnector>();
  vrk::app::AppHandle app;
  std::shared_ptr<vrk::app::ShopSession> session;
  std::vector<std::uint64_t> ids;
  Clock::duration waiting{};
};
Env* env = nullptr;
double apply_ms = 0, wait_ms = 0;

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_bulk_apply(benchmark::State& state) {
  vrk::records::PriceOp op;
  op.change = vrk::records::PriceChangeKind::Percent;
  op.value = *vrk::base::Decimal::parse("1");
  op.rounding = vrk::records::Rounding::Cent;
  Clock::duration total{}, waiting{};
  for (auto _ : state) {
    state.PauseTiming();
    auto preview = vrk::app::price_preview(*env->session, env->ids, op);
    if (!preview) return state.SkipWithError("preview");
    env->waiting = {};
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto r = vrk::app::apply_plan(*env->app, *env->app->state<vrk::app::BulkFlags>(),
                                  *env->app->state<vrk::app::JournalState>(), env->session, preview->plan_id);
    total += Clock::now() - t0;
    waiting += env->waiting;
    if (!r || r->report.ok + r->report.conflicts != products) state.SkipWithError("apply");
  }
  const double n = static_cast<double>(state.iterations());
  apply_ms = std::chrono::duration<double, std::milli>(total).count() / n;
  wait_ms = std::chrono::duration<double, std::milli>(waiting).count() / n;
  state.counters["peak_rss_MB"] = peak_mb();
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(products) * n, benchmark::Counter::kIsRate);
  state.counters["shop_wait_%"] = apply_ms > 0 ? 100.0 * wait_ms / apply_ms : 0.0;
  state.counters["floor_ms"] = wait_ms;
  state.SetLabel("floor: time inside the bulk write calls (shop_wait_%)");
}

BENCHMARK(BM_bulk_apply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.ws = std::move(*c);
  e.timed->bulk = [&e](const vrk::records::BulkRequest& request) {
    const auto t0 = Clock::now();
    auto answer = e.ws->post_bulk(request);
    e.waiting += Clock::now() - t0;
    return answer;
  };
  e.app = std::make_shared<vrk::app::App>(
      [](std::function<void()> fn) { fn(); },
      [&e]() -> vrk::base::Result<std::filesystem::path> { return e.folder.file("data"); });
  if (!vrk::app::setup_app(e.app)) return 1;
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.session = std::make_shared<vrk::app::ShopSession>();
  e.session->profile.id = "bench";
  e.session->profile.station = "Banc";
  e.session->connector = e.timed;
  e.session->catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  auto meta = e.ws->get_meta();
  if (!meta) return 1;
  auto copied = vrk::engine::catalog_full_copy(*e.ws, *e.session->catalog_cache, {}, *meta, products);
  if (!copied || copied->upserted != products) return 1;
  {
    auto st = e.session->catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id");
    e.ids = st->rows([](vrk::store::Row& r) { return r.get<std::uint64_t>(0); }).value();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("bulk apply of %llu rows: %.0f ms (%.0f rows/s); waiting on the shop %.0f ms (%.0f %%), "
              "our code %.0f ms (%.0f %%)\n",
              static_cast<unsigned long long>(products), apply_ms,
              apply_ms > 0 ? static_cast<double>(products) * 1000.0 / apply_ms : 0.0, wait_ms,
              apply_ms > 0 ? 100.0 * wait_ms / apply_ms : 0.0, apply_ms - wait_ms,
              apply_ms > 0 ? 100.0 * (apply_ms - wait_ms) / apply_ms : 0.0);
  return 0;
}
