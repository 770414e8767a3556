// A bulk price edit with rounding and a margin floor over a 50,000-product selection.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vrk/core/prices.hpp"

using vrk::base::Decimal;
using namespace vrk::core;

static void BM_ApplyPriceOp50k(benchmark::State& state) {
  std::vector<ProductPrice> products;
  products.reserve(50000);
  for (std::uint64_t i = 1; i <= 50000; ++i) {
    const std::string price = std::to_string(5 + i % 400) + "." + std::to_string(100000 + i % 900000).substr(1);
    const std::string cost = std::to_string(2 + i % 300) + ".50";
    products.push_back({i, *Decimal::parse(price), *Decimal::parse(cost), *Decimal::parse(i % 3 ? "20" : "5.5")});
  }
  PriceOp op;
  op.change = vrk::records::PriceChangeKind::Percent;
  op.value = *Decimal::parse("-12.5");
  op.base = vrk::records::PriceBase::Ttc;
  op.rounding = vrk::records::Rounding::X90;
  op.margin_floor.value = *Decimal::parse("25");
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const auto& p : products) {
      auto r = apply_price_op(p, op);
      lines += r && *r ? 1 : 0;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(products.size()));
}
BENCHMARK(BM_ApplyPriceOp50k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
