// The sales journal of a busy period: 20,000 invoices and credit slips, then its FEC text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vrk/core/accounting.hpp"

using namespace vrk::core;
using vrk::records::Document;

namespace {

PeriodData period() {
  PeriodData p;
  p.shop_country = "FR";
  const char* countries[] = {"FR", "FR", "FR", "BE", "DE", "CH"};
  for (std::uint64_t i = 1; i <= 20000; ++i) {
    Document d;
    d.number = "FA" + std::to_string(100000 + i);
    d.sequence = i + i / 997;  // a few gaps
    d.date = "2024-03-" + std::to_string(10 + i % 19) + " 10:00:00";
    d.customer_id = i % 3000;
    d.customer_name = "Client " + std::to_string(i % 3000);
    d.country = countries[i % 6];
    const std::uint64_t cents = 1000 + (i * 7919) % 90000;
    const std::string base = std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1);
    const std::uint64_t tax_cents = (cents * 20 + 50) / 100;
    const std::string tax = std::to_string(tax_cents / 100) + "." + std::to_string(100 + tax_cents % 100).substr(1);
    const std::uint64_t total = cents + tax_cents + 1000 + (i % 5 == 0 ? 3 : 0);
    d.lines = {{"20", base, tax}, {"5.5", "10.00", "0.55"}};
    d.shipping_tax_excl = "8.33";
    d.shipping_tax_incl = "10.00";
    d.total_tax_excl = base;
    d.total_tax_incl = std::to_string((total + 1055 - 1000) / 100) + "." +
                       std::to_string(100 + (total + 1055 - 1000) % 100).substr(1);
    (i % 10 == 0 ? p.slips : p.invoices).push_back(std::move(d));
  }
  return p;
}

void BM_SalesJournal20k(benchmark::State& state) {
  const auto p = period();
  const auto s = default_accounting_settings();
  for (auto _ : state) {
    auto j = build_sales_journal(p, s);
    benchmark::DoNotOptimize(j.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_SalesJournal20k)->Unit(benchmark::kMillisecond);

void BM_FecText20k(benchmark::State& state) {
  const auto p = period();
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
