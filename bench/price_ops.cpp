// A bulk price edit with rounding and a margin floor over a 50,000-product selection, beside
// its floor: the same steps in doubles on the same values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "vrk/core/prices.hpp"

using vrk::base::Decimal;
using namespace vrk::core;

static std::vector<ProductPrice> selection() {
  std::vector<ProductPrice> products;
  products.reserve(50000);
  for (std::uint64_t i = 1; i <= 50000; ++i) {
    const std::string price = std::to_string(5 + i % 400) + "." + std::to_string(100000 + i % 900000).substr(1);
    const std::string cost = std::to_string(2 + i % 300) + ".50";
    products.push_back({i, *Decimal::parse(price), *Decimal::parse(cost), *Decimal::parse(i % 3 ? "20" : "5.5")});
  }
  return products;
}

static void BM_ApplyPriceOp50k(benchmark::State& state) {
  const auto products = selection();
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
  state.SetLabel("floor: BM_PriceArithmetic50k");
}
BENCHMARK(BM_ApplyPriceOp50k)->Unit(benchmark::kMillisecond);

// -12.5 % on the price with tax, up to the next .90, back without tax, raised to the 25 %
// margin floor, then the warnings' tests and the margin and price with tax of the result.
static void BM_PriceArithmetic50k(benchmark::State& state) {
  struct Values {
    double price, cost, tax;
  };
  std::vector<Values> values;
  for (const auto& p : selection())
    values.push_back({std::stod(p.price.to_string()), std::stod(p.wholesale_price.to_string()),
                      std::stod(p.tax_rate.to_string())});
  for (auto _ : state) {
    std::size_t lines = 0;
    double sum = 0;
    for (const auto& v : values) {
      const double changed = v.price * (1 + v.tax / 100) * (1 - 0.125);
      double rounded = std::floor(changed) + 0.90;
      if (rounded < changed) rounded += 1;
      double next = rounded / (1 + v.tax / 100);
      if (v.cost != 0 && next * 75 < v.cost * 100) next = std::ceil(v.cost * 100 / 75 * 100) / 100;
      next = std::round(next * 1e6) / 1e6;
      if (next == v.price) continue;
      ++lines;
      const int warnings = (next <= 0) + (next < v.cost) + (std::fabs(next - v.price) * 2 > v.price);
      sum += warnings + (next - v.cost) * 100 / next + std::round(next * (1 + v.tax / 100) * 1e6) / 1e6;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_PriceArithmetic50k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
