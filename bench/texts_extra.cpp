// The text preview and the extra-field preview on 10,000 products against the loopback
// fake shop (texts in two languages, 500 products a request), as the commands run them:
// the live reads, the cache read, the rules, the display lines and the stored plan. Each
// prints its total time and how it splits between waiting on the shop (the read calls:
// HTTP, the shop's work, reading its answer) and our own code.
// Run: build/bench/bench-texts_extra
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "current.hpp"
#include "measure.hpp"
#include "plans/extra_preview.hpp"
#include "plans/texts_preview.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Must match the "--products" text that starts the shop below: main exits with 1 unless the cache
// copy takes in exactly this many, and both previews fail on another count.
constexpr std::uint64_t products = 10000;

// Members are destroyed in reverse order, so the session lets go of the cache before the folder
// with its file is removed, and the connector goes before the shop it talks to.
struct Env {
  vrk::testing::FakeShop shop{{"--products", "10000"}};
  vrk::bench::TempFolder folder;
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> ws;
  std::shared_ptr<vrk::shop::FakeConnector> timed = std::make_shared<vrk::shop::FakeConnector>();
  vrk::app::ShopSession session;
  std::vector<std::uint64_t> ids;
  // Time spent inside the read calls since timed_runs last cleared it; the two wrappers set in
  // main add to it.
  Clock::duration waiting{};
};
Env* env = nullptr;

struct Split {
  double total_ms = 0, wait_ms = 0;
};
// The library may call a benchmark several times while it settles the iteration count. Each
// completed call overwrites its split, so main prints the last one.
Split texts_split, extra_split;

// Runs `preview` once per iteration and records the time and the part spent in the shop's calls.
template <class Preview>
void timed_runs(benchmark::State& state, Split& split, Preview preview) {
  Clock::duration total{}, waiting{};
  for (auto _ : state) {
    // Cleared before the clock starts, so that only the calls of this one preview are counted.
    env->waiting = {};
    const auto t0 = Clock::now();
    // Leaving here keeps the split as it was, so a failed run never stores a partial mean.
    if (!preview()) return state.SkipWithError("preview failed");
    total += Clock::now() - t0;
    waiting += env->waiting;
  }
  split.total_ms = vrk::bench::mean_ms(total, state.iterations());
  split.wait_ms = vrk::bench::mean_ms(waiting, state.iterations());
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  // kIsRate divides by the elapsed time: 10 iterations in 2 s give 10,000 × 10 / 2 = 50,000
  // products/s.
  state.counters["products/s"] = benchmark::Counter(
      static_cast<double>(products) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["shop_wait_%"] = split.total_ms > 0 ? 100.0 * split.wait_ms / split.total_ms : 0.0;
  state.counters["floor_ms"] = split.wait_ms;
  state.SetLabel("floor: time inside the shop's read calls (shop_wait_%)");
}

void BM_texts_preview(benchmark::State& state) {
  vrk::records::TextOp op;
  op.fields = {vrk::records::TextField::MetaTitle, vrk::records::TextField::LinkRewrite};
  op.langs = {1, 2};
  op.templates = {{vrk::records::TextField::MetaTitle, "{name} · {manufacturer} · {price}"},
                  {vrk::records::TextField::LinkRewrite, "{name} {reference}"}};
  timed_runs(state, texts_split, [&] {
    auto p = vrk::app::texts_preview(env->session, env->ids, op);
    // A preview that left products out would look fast, so a short count fails the run.
    return p && p->products == products;
  });
}

void BM_extra_preview(benchmark::State& state) {
  timed_runs(state, extra_split, [&] {
    auto p = vrk::app::extra_preview(env->session, env->ids, "width", "12,5", false);
    // Each iteration must find every product changed, so the preview has to leave the shop's
    // widths as they were.
    return p && p->changed == products;
  });
}

// Wall time is used because waiting on the shop costs this process little CPU time.
BENCHMARK(BM_texts_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_extra_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// What is not waiting counts as our code: 500 ms in all with 350 ms waiting prints 150 ms, 70 %
// and 30 %. A benchmark left out by a filter prints zeros.
void print(const char* what, const Split& s) {
  const double ours = s.total_ms - s.wait_ms;
  std::printf(
      "%s of %llu products: %.0f ms; waiting on the shop %.0f ms (%.0f %%), our code %.0f ms (%.0f %%)\n",
      what, static_cast<unsigned long long>(products), s.total_ms, s.wait_ms,
      s.total_ms > 0 ? 100.0 * s.wait_ms / s.total_ms : 0.0, ours,
      s.total_ms > 0 ? 100.0 * ours / s.total_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.ws = std::move(*c);
  // Forwards to the real connector and times the whole call, failed answers included.
  e.timed->texts = [&e](std::vector<std::uint64_t> ids) {
    const auto t0 = Clock::now();
    auto answer = e.ws->get_texts(ids);
    e.waiting += Clock::now() - t0;
    return answer;
  };
  e.timed->product_fields = [&e](std::vector<std::uint64_t> ids, std::vector<std::string> keys) {
    const auto t0 = Clock::now();
    auto answer = e.ws->get_product_fields(ids, keys);
    e.waiting += Clock::now() - t0;
    return answer;
  };
  // The session gets the timing wrapper, not the connector itself; otherwise the waiting time
  // would stay at zero.
  e.session.connector = e.timed;
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.session.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  auto meta = e.ws->get_meta();
  if (!meta) return 1;
  // The copy goes straight through the real connector, so filling the cache adds nothing to the
  // waiting time.
  auto copied = vrk::engine::catalog_full_copy(*e.ws, *e.session.catalog_cache, {}, *meta, products);
  if (!copied || copied->upserted != products) return 1;
  {
    // The ids come from the filled cache, so the previews are asked for products it holds. The
    // block ends the statement before the benchmarks start.
    auto st = e.session.catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id");
    e.ids = st->rows([](vrk::store::Row& r) { return r.get<std::uint64_t>(0); }).value();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print("texts_preview", texts_split);
  print("extra_preview", extra_split);
  return 0;
}
