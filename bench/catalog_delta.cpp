// An incremental catalog synchronisation of 500 changed products over the change feed
// (feed pages, then by-id refetches of the 500, written to a warm 50,000-product cache),
// against the loopback fake shop, beside its floor: curl sending the same requests, plus the
// same 500 rows' changed values written into the cache by plain SQLite updates (what curl
// leaves out and no copy can: the rows land in the cache's table and its sort indexes).
// Run: build/bench/bench-catalog_delta
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "measure.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

constexpr std::size_t changed = 500;

struct Env {
  vrk::testing::FakeShop shop{{"--products", "50000"}};
  std::unique_ptr<vrk::conn_webservice::WebserviceConnector> connector;
  vrk::bench::TempFolder folder;
  std::unique_ptr<vrk::engine::SharedCatalog> catalog;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> last_targets;  // the requests of the last synchronisation
  std::string catalog_path;
  unsigned round = 0;
};
Env* env = nullptr;

// 500 products spread over the catalog get a new price and stock, in one forced bulk
// write (as from another station), so the feed holds 500 changes.
bool change_products() {
  ++env->round;
  const std::size_t step = env->ids.size() / changed;
  vrk::records::BulkRequest request{"product", {}, "bench"};
  for (std::size_t i = 0; i < changed; ++i) {
    vrk::records::BulkRow row;
    row.id = env->ids[i * step];
    row.set["price"] = std::to_string(10 + env->round) + ".500000";
    row.set["quantity"] = static_cast<int>(env->round + i % 7);
    row.force = true;
    request.rows.push_back(std::move(row));
  }
  auto written = env->connector->post_bulk(request);
  return written.has_value();
}

void BM_delta_500(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!change_products()) return state.SkipWithError("the bulk write of the changes failed");
    env->shop.clear_log();
    state.ResumeTiming();
    auto r = vrk::engine::catalog_delta(*env->connector, *env->catalog, {});
    state.PauseTiming();
    const auto* counts = r ? std::get_if<vrk::engine::DeltaCounts>(&*r) : nullptr;
    if (!counts || counts->upserted != changed) state.SkipWithError("delta did not bring the 500 changes");
    env->last_targets = env->shop.targets();
    state.ResumeTiming();
  }
  state.counters["requests"] = static_cast<double>(env->last_targets.size());
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  state.SetLabel("floor: BM_curl_same_requests + BM_plain_update_same_rows");
}

// The requests of the last synchronisation again, answered the same (no change since).
void BM_curl_same_requests(benchmark::State& state) {
  std::vector<std::string> urls;
  for (const auto& t : env->last_targets) {
    const auto space = t.find(' ');
    if (t.substr(0, space) != "GET") return state.SkipWithError("not a GET request");
    urls.push_back(env->shop.url + t.substr(space + 1));
  }
  const vrk::bench::CurlFloor curl({vrk::bench::CurlFloor::user(env->shop.api_key)}, urls);
  curl.time(state);
}

// The changed columns of the same 500 rows (price, the price with taxes, the margin, the
// quantity, the date) written into the same cache file on a plain connection, one prepared
// update a row in one transaction: each rewrites its row and the sort indexes on those columns.
void BM_plain_update_same_rows(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(env->catalog_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return state.SkipWithError("the cache file did not open");
  sqlite3_stmt* st = nullptr;
  const bool ready =
      sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(
          db,
          "UPDATE products SET price = ?1, price_ttc = ?2, margin = ?3, quantity = ?4, date_upd = ?5 "
          "WHERE id = ?6",
          -1, &st, nullptr) == SQLITE_OK;
  const std::size_t step = env->ids.size() / changed;
  unsigned round = 1000;
  for (auto _ : state) {
    if (!ready) break;
    ++round;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < changed; ++i) {
      const std::string price = std::to_string(round) + ".500000";
      const std::string ttc = std::to_string(round) + ".600000";
      sqlite3_bind_text(st, 1, price.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, ttc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, "41.25", -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(round + i % 7));
      sqlite3_bind_text(st, 5, "2026-12-18 08:00:00", -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 6, static_cast<sqlite3_int64>(env->ids[i * step]));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("the plain updates did not commit");
      break;
    }
  }
  if (!ready) state.SkipWithError("the plain update did not prepare");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

BENCHMARK(BM_delta_500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_curl_same_requests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_plain_update_same_rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  auto c = vrk::conn_webservice::WebserviceConnector::create(e.shop.url, e.shop.api_key, {});
  if (!c) return 1;
  e.connector = std::move(*c);
  e.catalog_path = e.folder.file("catalog.db").string();
  auto opened = vrk::store::open_catalog_cache(e.folder.file("catalog.db"));
  if (!opened) return 1;
  e.catalog = std::make_unique<vrk::engine::SharedCatalog>(std::move(opened->cache));
  // The warm cache: one full copy, with the feed's cursor stored.
  auto full = vrk::engine::sync_catalog(*e.connector, *e.catalog, true, true, {});
  if (!full || full->upserted != 50000) return 1;
  for (std::uint64_t after = 0;;) {
    auto page = e.connector->get_products_range(after, 0, vrk::engine::copy_page_size);
    if (!page) return 1;
    for (const auto& p : page->items) e.ids.push_back(p.id);
    if (!page->has_more.value_or(false) || !page->next_after_id) break;
    after = *page->next_after_id;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
