// The sales journal of a busy period: 20,000 invoices and credit slips, then its FEC text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "accounting_period.hpp"
#include "vrk/core/accounting.hpp"

using namespace vrk::core;

namespace {

void BM_SalesJournal20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  const auto s = default_accounting_settings();
  for (auto _ : state) {
    auto j = build_sales_journal(p, s);
    benchmark::DoNotOptimize(j.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_SalesJournal20k)->Unit(benchmark::kMillisecond);

void BM_FecText20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  const auto s = default_accounting_settings();
  const auto j = build_sales_journal(p, s);
  for (auto _ : state) {
    auto text = export_entries(j.entries, Format::Fec, s);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["lines"] = static_cast<double>(j.entries.size());
}
BENCHMARK(BM_FecText20k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
