// From process start to the first grid page on a warm cache of 50,000 products: start
// `kelvaro --serve 0`, wait for its start lines, then catalog_open and the first
// catalog_query of 100 rows over the bridge, as the page sends them. The program's peak
// memory is the kernel's count just before it is stopped. Its floor: the sqlite3 shell started on the same
// cache file for the same total and page.
// Needs a Secret Service for the profile's key: scripts/bench runs the benchmarks in a
// private D-Bus session with gnome-keyring. Run: scripts/bench open_first_page
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>

#include "serve_program.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"

namespace {

constexpr const char* profile_id = "bench";
constexpr std::uint64_t products = 50000;

struct Env {
  vrk::testing::FakeShop shop{{"--products", std::to_string(products)}};
  vrk::bench::TempFolder folder;
  std::string error;
};
Env* env = nullptr;

using Clock = std::chrono::steady_clock;
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_open_to_first_page(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  double boot_ms = 0, open_ms = 0, query_ms = 0, rss_mb = 0;
  const std::string open_args = std::string("{\"profileId\":\"") + profile_id + "\"}";
  const std::string query_args =
      R"({"query":{"search":"","conditions":[],"any":false,"desc":false,"offset":0,"limit":100}})";
  for (auto _ : state) {
    vrk::bench::Program p;
    std::string why;
    const auto t0 = Clock::now();
    if (!vrk::bench::start(p)) return state.SkipWithError("kelvaro did not start");
    if (!vrk::bench::read_start_lines(p)) return state.SkipWithError("no start lines from kelvaro --serve");
    const auto t1 = Clock::now();
    httplib::Client client("127.0.0.1", p.port);
    client.set_read_timeout(60, 0);
    const std::string& token = p.token;
    if (!vrk::bench::call(client, token, "catalog_open", open_args, why))
      return state.SkipWithError(why.c_str());
    const auto t2 = Clock::now();
    if (!vrk::bench::call(client, token, "catalog_query", query_args, why))
      return state.SkipWithError(why.c_str());
    const auto t3 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
    boot_ms += ms_between(t0, t1);
    open_ms += ms_between(t1, t2);
    query_ms += ms_between(t2, t3);
    double rss = 0;
    p.stop(&rss);
    rss_mb = std::max(rss_mb, rss);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["boot_ms"] = boot_ms / n;
  state.counters["open_ms"] = open_ms / n;
  state.counters["query_ms"] = query_ms / n;
  state.counters["peak_rss_MB"] = rss_mb;
  state.SetLabel("floor: BM_sqlite3_first_page");
}
BENCHMARK(BM_open_to_first_page)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

std::filesystem::path cache_file() {
  return env->folder.file("share") / "com.tarnwick.kelvaro" / "cache" / (std::string(profile_id) + ".db");
}

// One process started, the cache opened read-only, the number of products and the first
// 100 rows in id order written to /dev/null.
void BM_sqlite3_first_page(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  const std::string db = cache_file().string();
  const char* argv[] = {
      "sqlite3", "-readonly", db.c_str(),
      "SELECT COUNT(*) FROM products; SELECT id, reference, name, category, price, price_ttc, "
      "wholesale_price, margin, quantity, ean13, active, image_id FROM products ORDER BY id LIMIT 100",
      nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    if (rc == 0) waitpid(pid, &status, 0);
    const auto t1 = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_sqlite3_first_page)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A data folder of its own with one profile, its key in the Secret Service and a cache
// filled by a full copy from the fake shop.
std::string prepare(const vrk::testing::FakeShop& shop, const std::filesystem::path& share) {
  if (auto why = vrk::bench::prepare_profile(shop, share, profile_id); !why.empty()) return why;
  const auto data = share / "com.tarnwick.kelvaro";
  auto connector = vrk::conn_webservice::WebserviceConnector::create(shop.url, shop.api_key, {});
  if (!connector) return "no connector";
  std::filesystem::create_directories(data / "cache");
  auto opened = vrk::store::open_catalog_cache(data / "cache" / (std::string(profile_id) + ".db"));
  if (!opened) return "cache not opened";
  vrk::engine::SharedCatalog catalog(std::move(opened->cache));
  auto copy = vrk::engine::sync_catalog(**connector, catalog, true, true, {});
  if (!copy || copy->upserted != products) return "full copy failed";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  const auto share = e.folder.file("share");
  e.error = prepare(e.shop, share);
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vrk::bench::forget_profile_key(profile_id);
  return 0;
}
