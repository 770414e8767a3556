// accounting_export through the dispatcher: the sales journal of a month of 20,000 invoices
// and credit slips read from the loopback fake shop, checked, written as FEC and as the
// Sage layout and journaled; floor: the journal build of the same period, and that build
// with the answer's reading and the layout's text.
// Run: build/bench/bench-accounting_export
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "accounting_period.hpp"
#include "dispatched_session.hpp"
#include "measure.hpp"
#include "vrk/base/json.hpp"
#include "vrk/core/accounting.hpp"
#include "vrk/records/accounting_settings.hpp"

namespace {

using vrk::app::Json;

std::unique_ptr<vrk::bench::DispatchedSession> env;
std::string period_body;

void set_up() {
  env = std::make_unique<vrk::bench::DispatchedSession>(std::vector<std::string>{"--orders", "10"});
  env->open();
  period_body = vrk::base::write_json(vrk::bench::busy_period());
  // Every request for a period gets the busy month.
  env->shop.fault({{"route", "vrk_accounting"}, {"status", 200}, {"body", period_body}});
}

void BM_accounting_export(benchmark::State& state, std::string format) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  const Json args = {{"from", "2024-03-01"},
                     {"to", "2024-03-31"},
                     {"settings", Json::object()},
                     {"format", format},
                     {"what", "sales"}};
  for (auto _ : state) {
    auto answer = env->call("accounting_export", args);
    if (!answer.first) return state.SkipWithError(answer.second.substr(0, 200).c_str());
  }
  state.SetLabel("floor: BM_sales_journal");
  state.counters["period_MB"] = static_cast<double>(period_body.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}
// The command runs on the dispatcher's threads: CPU time is the whole process's (the fake
// shop is a process of its own).
BENCHMARK_CAPTURE(BM_accounting_export, fec, std::string("fec"))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_accounting_export, sage, std::string("sage"))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_sales_journal(benchmark::State& state) {
  const auto period = vrk::bench::busy_period();
  const vrk::records::Settings settings;
  for (auto _ : state) {
    auto journal = vrk::core::build_sales_journal(period, settings);
    benchmark::DoNotOptimize(journal.entries.data());
  }
}
BENCHMARK(BM_sales_journal)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the command does besides the request and the file: the answer read, the journal
// built and its text made.
void BM_read_build_write(benchmark::State& state) {
  const vrk::records::Settings settings;
  for (auto _ : state) {
    auto period = vrk::records::parse_period_data_body(period_body);
    if (!period) return state.SkipWithError(period.error().text().c_str());
    auto journal = vrk::core::build_sales_journal(*period, settings);
    auto text = vrk::core::export_entries(journal.entries, vrk::records::Format::Fec, settings);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_read_build_write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  set_up();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  env.reset();
  return 0;
}
