// From process start to the first grid page on a warm cache of 50,000 products: start
// `kelvaro --serve 0`, wait for its start lines, then catalog_open and the first
// catalog_query of 100 rows over the bridge, as the page sends them. The program's peak
// memory comes from its own resource usage.
// Needs a Secret Service for the profile's key: scripts/bench runs the benchmarks in a
// private D-Bus session with gnome-keyring. Run: scripts/bench open_first_page
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <httplib.h>

#include "platform/credentials.hpp"
#include "profiles/store.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/testing/fake_shop.hpp"

extern char** environ;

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

struct Program {
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Program() { stop(nullptr); }
  // SIGTERM, then the exit; the peak RSS of the program into `rss_mb`.
  void stop(double* rss_mb) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      if (rss_mb) *rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
      pid = -1;
    }
    if (out) std::fclose(out);
    out = nullptr;
  }
};

bool start(Program& p) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  char* argv[] = {const_cast<char*>(KVR_BINARY), const_cast<char*>("--serve"), const_cast<char*>("0"), nullptr};
  const int rc = posix_spawn(&p.pid, KVR_BINARY, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    p.pid = -1;
    return false;
  }
  p.out = fdopen(pipe_fds[0], "r");
  return p.out != nullptr;
}

std::string line_of(FILE* f) {
  char buffer[512];
  if (!std::fgets(buffer, sizeof buffer, f)) return {};
  std::string s(buffer);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The answer's value, or the reason it is none.
bool call(httplib::Client& client, const std::string& token, const std::string& command, const std::string& args,
          std::string& why) {
  auto res = client.Post("/ipc/" + command, {{"X-Kelvaro-Token", token}}, args, "application/json");
  if (!res) {
    why = command + ": no answer";
    return false;
  }
  if (res->status != 200 || !res->body.starts_with("{\"ok\":")) {
    why = command + ": " + res->body.substr(0, 200);
    return false;
  }
  return true;
}

void BM_open_to_first_page(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  double boot_ms = 0, open_ms = 0, query_ms = 0, rss_mb = 0;
  const std::string open_args = std::string("{\"profileId\":\"") + profile_id + "\"}";
  const std::string query_args =
      R"({"query":{"search":"","conditions":[],"any":false,"desc":false,"offset":0,"limit":100}})";
  for (auto _ : state) {
    Program p;
    std::string why;
    const auto t0 = Clock::now();
    if (!start(p)) return state.SkipWithError("kelvaro did not start");
    const std::string address = line_of(p.out), token_line = line_of(p.out);
    const auto t1 = Clock::now();
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || !token_line.starts_with("token="))
      return state.SkipWithError("no start lines from kelvaro --serve");
    httplib::Client client("127.0.0.1", std::atoi(address.c_str() + colon + 1));
    client.set_read_timeout(60, 0);
    const std::string token = token_line.substr(6);
    if (!call(client, token, "catalog_open", open_args, why)) return state.SkipWithError(why.c_str());
    const auto t2 = Clock::now();
    if (!call(client, token, "catalog_query", query_args, why)) return state.SkipWithError(why.c_str());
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
}
BENCHMARK(BM_open_to_first_page)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A data folder of its own with one profile, its key in the Secret Service and a cache
// filled by a full copy from the fake shop.
std::string prepare(const vrk::testing::FakeShop& shop, const std::filesystem::path& share) {
  const auto data = share / "com.tarnwick.kelvaro";
  vrk::app::StoredProfile profile;
  profile.id = profile_id;
  profile.kind = vrk::app::ConnectionKind::Webservice;
  profile.name = "Banc d'essai";
  profile.url = shop.url;
  profile.dev_insecure_tls = true;
  if (!vrk::app::write_profiles(data / "profiles.json", {profile})) return "profiles.json not written";
  vrk::app::SecretServiceStore keyring;
  if (!keyring.open(vrk::app::kCredentialService, profile_id) ||
      !keyring.write(vrk::app::kCredentialService, profile_id, shop.api_key))
    return "no Secret Service for the profile's key (run it through scripts/bench)";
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
  vrk::app::SecretServiceStore keyring;
  (void)keyring.remove(vrk::app::kCredentialService, profile_id);
  return 0;
}
