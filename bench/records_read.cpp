// Reading a 2,000-row product page, as a full catalog copy receives it, on each path.
#include <benchmark/benchmark.h>

#include <string>

#include "vrk/base/json.hpp"
#include "vrk/records/product.hpp"

namespace {

constexpr int rows = 2000;

std::string product_page_text() {
  std::string out = R"({"items":[)";
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    if (i > 1) out += ',';
    out += R"({"id":)" + n + R"(,"reference":"REF-)" + n + R"(","name":"Chaise en chêne n°)" + n +
           R"(","categoryId":12,"category":"Chaises","price":")" + std::to_string(i % 500) +
           R"(.90","wholesalePrice":"8.450000","taxRate":"20.000","quantity":)" + std::to_string(i % 97 - 10) +
           R"(,"ean13":"3700000)" + n + R"(","weight":"1.250000","active":true,"dateUpd":"2024-05-01 10:00:00",)"
           R"("imageId":)" + std::to_string(i * 3) + R"(,"categoryIds":[2,12,)" + std::to_string(20 + i % 7) + "]}";
  }
  out += R"(],"nextAfterId":2000,"hasMore":true})";
  return out;
}

const std::string& page() {
  static const std::string text = product_page_text();
  return text;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_ProductPageFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto p = vrk::records::parse_product_page_body(page());
    if (!p || p->items.size() != rows) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(p);
  }
  finish(state);
}
BENCHMARK(BM_ProductPageFromText);

// The value path as the Webservice transport runs it: the body into a value, then the record.
void BM_ProductPageFromValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = vrk::base::parse_json_value_body(page());
    if (!v) state.SkipWithError("body not read");
    auto p = vrk::records::product_page_from_value(std::move(*v));
    if (!p || p->items.size() != rows) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(p);
  }
  finish(state);
}
BENCHMARK(BM_ProductPageFromValue);

}  // namespace

BENCHMARK_MAIN();
