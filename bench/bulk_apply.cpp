// The whole apply of a 50,000-product price plan against the loopback fake shop: 100 bulk
// writes of 500 rows, the journal, the cache and the progress events, as bulk_apply runs
// them, through the Webservice transport and through the Admin API one over HTTPS. Prints
// rows per second and how the time splits between waiting on the shop (the bulk write
// calls: HTTP, the shop's work, reading its answer) and our own code.
// Run: build/bench/bench-bulk_apply
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "activity.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "measure.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/price_preview.hpp"
#include "setup.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t products = 50000;

// One transport: its shop, its connector, the session whose bulk writes go through it
// (timed), and the figures.
struct Side {
  std::unique_ptr<vrk::testing::FakeShop> shop;
  std::unique_ptr<vrk::shop::ShopConnector> connector;
  std::shared_ptr<vrk::shop::FakeConnector> timed = std::make_shared<vrk::shop::FakeConnector>();
  std::shared_ptr<vrk::app::ShopSession> session;
  std::vector<std::uint64_t> ids;
  Clock::duration waiting{};
  double apply_ms = 0, wait_ms = 0;
};

struct Env {
  vrk::bench::TempFolder folder;
  vrk::app::AppHandle app;
  Side webservice, admin_api;
};
Env* env = nullptr;

void bulk_apply(benchmark::State& state, Side* side) {
  vrk::records::PriceOp op;
  op.change = vrk::records::PriceChangeKind::Percent;
  op.value = *vrk::base::Decimal::parse("1");
  op.rounding = vrk::records::Rounding::Cent;
  Clock::duration total{}, waiting{};
  for (auto _ : state) {
    state.PauseTiming();
    auto preview = vrk::app::price_preview(*side->session, side->ids, op);
    if (!preview) return state.SkipWithError("preview");
    side->waiting = {};
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto r =
        vrk::app::apply_plan(*env->app, *env->app->state<vrk::app::BulkFlags>(),
                             *env->app->state<vrk::app::JournalState>(), side->session, preview->plan_id);
    total += Clock::now() - t0;
    waiting += side->waiting;
    if (!r || r->report.ok + r->report.conflicts != products) state.SkipWithError("apply");
  }
  const double n = static_cast<double>(state.iterations());
  side->apply_ms = std::chrono::duration<double, std::milli>(total).count() / n;
  side->wait_ms = std::chrono::duration<double, std::milli>(waiting).count() / n;
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(products) * n, benchmark::Counter::kIsRate);
  state.counters["shop_wait_%"] = side->apply_ms > 0 ? 100.0 * side->wait_ms / side->apply_ms : 0.0;
  state.counters["floor_ms"] = side->wait_ms;
  state.SetLabel("floor: time inside the bulk write calls (shop_wait_%)");
}

// The side's session: a full copy of its shop in a cache of its own, the bulk writes timed
// on their way to the connector.
bool open_side(Side& side, const std::string& name) {
  auto& connector = *side.connector;
  side.timed->bulk = [&side](const vrk::records::BulkRequest& request) {
    const auto t0 = Clock::now();
    auto answer = side.connector->post_bulk(request);
    side.waiting += Clock::now() - t0;
    return answer;
  };
  auto opened = vrk::store::open_catalog_cache(env->folder.file(name + ".db"));
  if (!opened) return false;
  side.session = std::make_shared<vrk::app::ShopSession>();
  side.session->profile.id = name;
  side.session->profile.station = "Banc";
  side.session->connector = side.timed;
  side.session->catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  auto meta = connector.get_meta();
  if (!meta) return false;
  auto copied = vrk::engine::catalog_full_copy(connector, *side.session->catalog_cache, {}, *meta, products);
  if (!copied || copied->upserted != products) return false;
  auto st = side.session->catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id");
  side.ids = st->rows([](vrk::store::Row& r) { return r.get<std::uint64_t>(0); }).value();
  return true;
}

void print(const char* name, const Side& s) {
  std::printf(
      "%s bulk apply of %llu rows: %.0f ms (%.0f rows/s); waiting on the shop %.0f ms (%.0f %%), "
      "our code %.0f ms (%.0f %%)\n",
      name, static_cast<unsigned long long>(products), s.apply_ms,
      s.apply_ms > 0 ? static_cast<double>(products) * 1000.0 / s.apply_ms : 0.0, s.wait_ms,
      s.apply_ms > 0 ? 100.0 * s.wait_ms / s.apply_ms : 0.0, s.apply_ms - s.wait_ms,
      s.apply_ms > 0 ? 100.0 * (s.apply_ms - s.wait_ms) / s.apply_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  e.app = std::make_shared<vrk::app::App>(
      [](std::function<void()> fn) { fn(); },
      [&e]() -> vrk::base::Result<std::filesystem::path> { return e.folder.file("data"); });
  if (!vrk::app::setup_app(e.app)) return 1;

  e.webservice.shop =
      std::make_unique<vrk::testing::FakeShop>(std::vector<std::string>{"--products", "50000"});
  auto w = vrk::conn_webservice::WebserviceConnector::create(e.webservice.shop->url,
                                                             e.webservice.shop->api_key, {});
  if (!w) return 1;
  e.webservice.connector = std::move(*w);
  if (!open_side(e.webservice, "webservice")) return 1;

  // The fake's certificate is its own, made at start: not checked, as for a development shop.
  e.admin_api.shop =
      std::make_unique<vrk::testing::FakeShop>(std::vector<std::string>{"--products", "50000", "--https"});
  auto a = vrk::conn_ps9::AdminApiConnector::create(e.admin_api.shop->url, e.admin_api.shop->client_id,
                                                    e.admin_api.shop->client_secret, true);
  if (!a) return 1;
  e.admin_api.connector = std::move(*a);
  if (!open_side(e.admin_api, "admin_api")) return 1;

  benchmark::RegisterBenchmark("BM_bulk_apply", bulk_apply, &e.webservice)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("BM_bulk_apply_admin_api", bulk_apply, &e.admin_api)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print("Webservice", e.webservice);
  print("Admin API", e.admin_api);
  return 0;
}
