// A full catalog copy of 50,000 products from the loopback fake shop (four ranged fetchers
// into a side file, swapped in), through the Webservice transport and through the Admin API
// one over HTTPS, each beside its floor: curl fetching the same 25 pages of that transport
// plus a plain SQLite insert of the same rows followed by the text index's rebuild and the
// cache's indexes. Prints products per second, peak memory and the ratios. Then the same copy
// through the Webservice as the page asks it of `kelvaro --serve` (catalog_sync full), with
// the program's own peak memory after it and after three broad searches typed in a row on the
// copied cache ("ref", which begins the reference of 49 products in 50, then "re" and "r";
// two conditions joined by "any", sorted by price, offset 40,000), the first one timed. It
// needs a Secret Service for the profile's key: scripts/bench runs it in a private D-Bus
// session with gnome-keyring.
// Run: scripts/bench catalog_sync
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measure.hpp"
#include "plain_catalog.hpp"
#include "serve_program.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

constexpr std::uint32_t page_size = 2000;
// 50,000, or the scale run's KVR_BENCH_PRODUCTS.
const std::uint64_t products = vrk::bench::bench_products(50000);

// One transport: its shop, its connector, the curl floor of its pages and the figures.
struct Transport {
  std::unique_ptr<vrk::testing::FakeShop> shop;
  std::unique_ptr<vrk::shop::ShopConnector> connector;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
  double copy_ms = 0, curl_ms = 0, peak_mb = 0;
};

struct Env {
  Transport webservice, admin_api;
  std::vector<vrk::records::ProductRow> rows;
  vrk::bench::TempFolder folder;
};
Env* env = nullptr;
double insert_ms = 0;

using vrk::bench::mean_ms;
using vrk::bench::peak_mb;

void full_copy(benchmark::State& state, Transport* t, const std::string& floor) {
  auto opened = vrk::store::open_catalog_cache(env->folder.file("copy.db"));
  if (!opened) {
    state.SkipWithError("cache");
    return;
  }
  vrk::engine::SharedCatalog catalog(std::move(opened->cache));
  auto meta = t->connector->get_meta();
  if (!meta) {
    state.SkipWithError("meta");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vrk::engine::catalog_full_copy(*t->connector, catalog, {}, *meta, products);
    total += std::chrono::steady_clock::now() - t0;
    if (!r || r->upserted != products) state.SkipWithError("copy failed");
  }
  t->copy_ms = mean_ms(total, state.iterations());
  // Taken before the floor's benchmarks hold rows in memory; the process's peak so far.
  t->peak_mb = peak_mb();
  state.counters["peak_rss_MB"] = t->peak_mb;
  state.SetLabel("floor: " + floor + " + BM_rebuild_floor");
  state.counters["products/s"] = benchmark::Counter(
      static_cast<double>(products) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

bool walk(const vrk::shop::ShopConnector& connector, std::vector<std::uint64_t>& afters,
          std::vector<vrk::records::ProductRow>* rows);

constexpr const char* serve_profile = "bench-serve";

// The program started on a data folder holding the Webservice shop's profile, the copy
// asked of it, then the broad search; each run on a new program and an empty cache.
void BM_serve_full_copy(benchmark::State& state) {
  const auto share = env->folder.file("serve-share");
  if (auto why = vrk::bench::prepare_profile(*env->webservice.shop, share, serve_profile); !why.empty())
    return state.SkipWithError(why.c_str());
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  const std::string open_args = std::string("{\"profileId\":\"") + serve_profile + "\"}";
  // Three new broad searches in a row, each beginning more of the references than the one
  // before: what one search keeps must not pile up under the next.
  const auto search_args = [](const char* text) {
    return std::string(R"({"query":{"search":")") + text +
           R"(","sort":"price","desc":false,"offset":40000,"limit":200,)"
           R"("conditions":[{"field":"quantity","op":"gte","value":"0"},{"field":"name","op":"contains","value":"%"}],)"
           R"("any":true}})";
  };
  constexpr std::array<const char*, 3> searches{"ref", "re", "r"};
  double rss_mb = 0, copy_rss_mb = 0, search_ms = 0, anon_mb = 0, file_mb = 0;
  std::array<double, searches.size()> after_search_mb{};
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    std::filesystem::remove_all(share / "com.tarnwick.kelvaro" / "cache");
    vrk::bench::Program p;
    std::string why;
    if (!vrk::bench::start(p) || !vrk::bench::read_start_lines(p))
      return state.SkipWithError("kelvaro --serve did not start");
    httplib::Client client("127.0.0.1", p.port);
    client.set_read_timeout(600, 0);
    if (!vrk::bench::call(client, p.token, "catalog_open", open_args, why))
      return state.SkipWithError(why.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (!vrk::bench::call(client, p.token, "catalog_sync", R"({"full":true})", why))
      return state.SkipWithError(why.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    copy_rss_mb = std::max(copy_rss_mb, vrk::bench::peak_mb_of(p.pid));
    for (std::size_t k = 0; k < searches.size(); ++k) {
      const auto s0 = std::chrono::steady_clock::now();
      if (!vrk::bench::call(client, p.token, "catalog_query", search_args(searches[k]), why))
        return state.SkipWithError(why.c_str());
      if (k == 0)
        search_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
      after_search_mb[k] = std::max(after_search_mb[k], vrk::bench::peak_mb_of(p.pid));
    }
    // What the resident memory is made of at the end: the program's own, and the cache file's
    // pages it maps.
    anon_mb = std::max(anon_mb, vrk::bench::status_mb_of(p.pid, "RssAnon"));
    file_mb = std::max(file_mb, vrk::bench::status_mb_of(p.pid, "RssFile"));
    total += t1 - t0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    double rss = 0;
    p.stop(&rss);
    rss_mb = std::max(rss_mb, rss);
  }
  vrk::bench::forget_profile_key(serve_profile);
  const double n = static_cast<double>(state.iterations());
  state.counters["broad_search_ms"] = search_ms / n;
  state.counters["copy_ms"] = mean_ms(total, state.iterations());
  state.counters["peak_rss_MB"] = rss_mb;
  state.counters["copy_peak_MB"] = copy_rss_mb;  // before the searches
  for (std::size_t k = 0; k < searches.size(); ++k)
    state.counters["peak_after_search_" + std::to_string(k + 1) + "_MB"] = after_search_mb[k];
  state.counters["rss_anon_MB"] = anon_mb;
  state.counters["rss_file_MB"] = file_mb;
  state.SetLabel("floor: BM_curl_same_pages + BM_rebuild_floor");
}

// Floor (b) of the cache writes on the same rows: a plain insert, the text index's rebuild
// and the cache's indexes. The rows are fetched only now, so that the copies' peak memory
// is the copy's own.
void BM_rebuild_floor(benchmark::State& state) {
  if (env->rows.empty()) {
    std::vector<std::uint64_t> afters;
    if (!walk(*env->webservice.connector, afters, &env->rows)) {
      state.SkipWithError("walk");
      return;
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

// Walks the catalog page by page as one fetcher without bounds would, keeping the rows when
// asked; returns each page's after id.
bool walk(const vrk::shop::ShopConnector& connector, std::vector<std::uint64_t>& afters,
          std::vector<vrk::records::ProductRow>* rows) {
  std::uint64_t after = 0;
  for (;;) {
    auto page = connector.get_products_range(after, 0, page_size);
    if (!page) return false;
    afters.push_back(after);
    if (rows) rows->insert(rows->end(), page->items.begin(), page->items.end());
    if (!page->has_more.value_or(false) || !page->next_after_id) return true;
    after = *page->next_after_id;
  }
}

void print(const char* name, const Transport& t) {
  const double floor_ms = t.curl_ms + insert_ms;
  std::printf(
      "%s full copy: %.1f ms (%.0f products/s); floor curl %.1f ms + plain insert and indexes %.1f ms = "
      "%.1f ms; ratio %.2f (goal at most 1.5); peak RSS %.1f MB (goal under 150)\n",
      name, t.copy_ms, t.copy_ms > 0 ? static_cast<double>(products) * 1000.0 / t.copy_ms : 0.0, t.curl_ms,
      insert_ms, floor_ms, floor_ms > 0 ? t.copy_ms / floor_ms : 0.0, t.peak_mb);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto& ws = e.webservice;
  ws.shop = std::make_unique<vrk::testing::FakeShop>(
      std::vector<std::string>{"--products", std::to_string(products)});
  auto w = vrk::conn_webservice::WebserviceConnector::create(ws.shop->url, ws.shop->api_key, {});
  if (!w) return 1;
  std::vector<std::uint64_t> afters;
  if (!walk(**w, afters, nullptr)) return 1;
  std::vector<std::string> urls;
  for (const auto after : afters)
    urls.push_back((*w)->resolve_base_path("vrk_products?after_id=" + std::to_string(after) +
                                           "&before=0&limit=" + std::to_string(page_size))
                       .value());
  ws.curl = std::make_unique<vrk::bench::CurlFloor>(
      std::vector{vrk::bench::CurlFloor::user(ws.shop->api_key)}, urls);
  ws.connector = std::move(*w);

  // The same catalog (same seed) behind the Admin API; its certificate is its own, made at
  // start: not checked, as for a development shop.
  auto& admin = e.admin_api;
  admin.shop = std::make_unique<vrk::testing::FakeShop>(
      std::vector<std::string>{"--products", std::to_string(products), "--https"});
  auto a = vrk::conn_ps9::AdminApiConnector::create(admin.shop->url, admin.shop->client_id,
                                                    admin.shop->client_secret, true);
  if (!a) return 1;
  afters.clear();
  if (!walk(**a, afters, nullptr)) return 1;
  urls.clear();
  for (const auto after : afters)
    urls.push_back((*a)->url_of("vrk/products?afterId=" + std::to_string(after) +
                                "&before=0&limit=" + std::to_string(page_size)));
  const auto token = (*a)->cached_token();
  if (!token) return 1;
  admin.curl = std::make_unique<vrk::bench::CurlFloor>(vrk::bench::CurlFloor::bearer(*token), urls);
  admin.connector = std::move(*a);

  const auto timed = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
  };
  timed(benchmark::RegisterBenchmark("BM_full_copy", full_copy, &ws, "BM_curl_same_pages"));
  timed(benchmark::RegisterBenchmark("BM_full_copy_admin_api", full_copy, &admin,
                                     "BM_curl_same_pages_admin_api"));
  benchmark::RegisterBenchmark("BM_serve_full_copy", BM_serve_full_copy)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinTime(3);
  timed(benchmark::RegisterBenchmark("BM_curl_same_pages",
                                     [&ws](benchmark::State& s) { ws.curl_ms = ws.curl->time(s); }));
  timed(benchmark::RegisterBenchmark("BM_curl_same_pages_admin_api",
                                     [&admin](benchmark::State& s) { admin.curl_ms = admin.curl->time(s); }));
  timed(benchmark::RegisterBenchmark("BM_rebuild_floor", BM_rebuild_floor));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print("Webservice", ws);
  print("Admin API", admin);
  return 0;
}
