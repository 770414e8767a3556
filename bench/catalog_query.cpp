// catalog_query end to end through the dispatcher on a cache of 50,000 products copied
// from the loopback fake shop: the arguments as JSON text in, the answer's JSON text out,
// for every sort key, both ways, with and without a search, on the first page and deep
// in the catalog. Run: build/bench/bench-catalog_query
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "setup.hpp"
#include "temp_folder.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::app::Json;

constexpr std::uint64_t products = 50000;
constexpr int page_rows = 200;  // a screen of rows and its margins

const std::vector<std::string> sort_keys = {"id",     "reference",      "name",   "category", "price", "priceTtc",
                                            "wholesalePrice", "margin", "quantity", "ean13", "active"};

struct Env {
  vrk::testing::FakeShop shop{{"--products", std::to_string(products)}};
  vrk::bench::TempFolder folder;
  vrk::app::AppHandle app;
  std::string error;
};
Env* env = nullptr;

// One call as the page makes it: JSON text in, the answer's text out.
std::pair<bool, std::string> call(const std::string& cmd, const std::string& args) {
  std::promise<std::pair<bool, std::string>> done;
  auto answer = done.get_future();
  vrk::app::Call c{cmd, Json::parse(args), [&done](bool ok, std::string value) { done.set_value({ok, std::move(value)}); }};
  if (!vrk::app::dispatch_command(vrk::app::program_commands(), env->app, std::move(c))) return {false, "unknown"};
  return answer.get();
}

void open_shop() {
  setenv("HOME", env->folder.file("home").c_str(), 1);
  setenv("XDG_DATA_HOME", env->folder.file("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", env->folder.file("config").c_str(), 1);
  const auto data_dir = env->folder.file("data") / "kelvaro";
  env->app = std::make_shared<vrk::app::App>([](std::function<void()> fn) { fn(); },
                                             [data_dir]() -> vrk::base::Result<std::filesystem::path> { return data_dir; });
  if (!vrk::app::setup_app(env->app)) {
    env->error = "setup";
    return;
  }
  env->app->manage<vrk::app::CredentialStore>(std::make_shared<vrk::app::MemoryCredentialStore>());
  const Json input = {{"input",
                       {{"id", nullptr},        {"kind", "webservice"},          {"name", "Banc"}, {"url", env->shop.url},
                        {"clientId", ""},       {"secret", env->shop.api_key},   {"station", "Banc"},
                        {"devInsecureTls", true}, {"httpUser", ""},             {"httpPassword", nullptr}}}};
  auto saved = call("save_profile", input.dump());
  if (!saved.first) {
    env->error = "save_profile: " + saved.second;
    return;
  }
  const std::string id = Json::parse(saved.second).value("id", "");
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"catalog_open", Json{{"profileId", id}}.dump()}, {"catalog_sync", R"({"full":true})"}}) {
    auto r = call(cmd, args);
    if (!r.first) env->error = cmd + ": " + r.second.substr(0, 200);
  }
}

// Arguments: sort key index, descending, search, offset.
void BM_catalog_query(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  const std::string& key = sort_keys.at(static_cast<std::size_t>(state.range(0)));
  const bool desc = state.range(1) != 0, search = state.range(2) != 0;
  const std::string args = Json{{"query",
                                 {{"search", search ? "tas" : ""}, {"sort", key}, {"desc", desc},
                                  {"offset", state.range(3)}, {"limit", page_rows}}}}.dump();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = call("catalog_query", args);
    if (!answer.first) return state.SkipWithError(answer.second.c_str());
    bytes = answer.second.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(key + (desc ? " desc" : "") + (search ? ", search \"tas\"" : "") + ", offset " +
                 std::to_string(state.range(3)));
  state.counters["answer_KB"] = static_cast<double>(bytes) / 1024.0;
}

void sort_keys_both_ways(benchmark::internal::Benchmark* b) {
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(sort_keys.size()); ++k)
    for (std::int64_t desc : {0, 1})
      for (std::int64_t search : {0, 1})
        for (std::int64_t offset : {std::int64_t{0}, std::int64_t{search ? 1000 : 40000}})
          b->Args({k, desc, search, offset});
}
BENCHMARK(BM_catalog_query)->Apply(sort_keys_both_ways)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  open_shop();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  env->app->shutdown();
  return 0;
}
