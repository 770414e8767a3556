// A full catalog copy into the rebuild file: 50,000 products (or the scale run's count) in pages of 2,000,
// one transaction each, and its end (text index, indexes, statistics, swap), beside two floors: (a) a plain
// SQLite insert of the same rows without full-text index, derived values or memberships; (b) that insert
// followed by the text index's rebuild and the same indexes. Prints the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure.hpp"
#include "plain_catalog.hpp"
#include "temp_folder.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace {

using vrk::base::Decimal;
using vrk::records::ProductRow;
namespace fs = std::filesystem;

// 50,000, or the scale run's KVR_BENCH_PRODUCTS.
const std::size_t total_rows = vrk::bench::bench_products(50000);
constexpr std::size_t page_rows = 2000;

using vrk::bench::TempFolder;

Decimal cents(std::uint64_t v) { return *Decimal::from_parts(v, 2, false); }

const std::vector<ProductRow>& catalog() {
  static const std::vector<ProductRow> rows = [] {
    std::vector<ProductRow> out;
    out.reserve(total_rows);
    for (std::uint64_t id = 1; id <= total_rows; ++id) {
      ProductRow p;
      p.id = id;
      p.reference = "REF-" + std::to_string(100000 + id);
      p.name = "Produit de démonstration n° " + std::to_string(id) + " coloris " + std::to_string(id % 12);
      p.category_id = 3 + id % 40;
      p.category = "Catégorie " + std::to_string(p.category_id);
      p.price = cents(500 + id * 37 % 90000);
      p.wholesale_price = cents(200 + id * 13 % 40000);
      p.tax_rate = id % 4 ? *Decimal::parse("20.000") : *Decimal::parse("5.500");
      p.quantity = static_cast<std::int64_t>(id % 250);
      p.ean13 = std::to_string(3760000000000 + id);
      p.weight = *Decimal::from_parts(id % 5000, 3, false);
      p.active = id % 9 != 0;
      p.date_upd = "2026-12-01 08:30:00";
      p.image_id = id * 3;
      p.category_ids = {2, p.category_id, 50 + id % 8};
      out.push_back(std::move(p));
    }
    return out;
  }();
  return rows;
}

template <class R>
void check(const R& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The whole rebuild: every page written into the side file, then finish_full_sync (text
// index, indexes, trigger, statistics, checkpoint, swap).
void BM_RebuildFullCopy(benchmark::State& state) {
  const auto& rows = catalog();
  for (auto _ : state) {
    state.PauseTiming();
    {
      TempFolder dir;
      auto live = vrk::store::open_catalog_cache(dir.file("shop.db"));
      check(live);
      auto rebuild = vrk::store::begin_full_sync(live->cache);
      check(rebuild);
      state.ResumeTiming();
      for (std::size_t first = 0; first < rows.size(); first += page_rows)
        check(vrk::store::write_products_page(*rebuild, std::span(rows).subspan(first, page_rows)));
      check(vrk::store::finish_full_sync(std::move(*rebuild), live->cache, 1, "0"));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
  state.SetLabel("floor: BM_PlainInsertIndexFloor");
}

// Floors (a) and (b), on the same rows, with texts made beforehand.
void plain_floor(benchmark::State& state, bool indexed) {
  const auto& rows = catalog();
  const auto texts = vrk::bench::plain_rows(rows);
  for (auto _ : state) {
    state.PauseTiming();
    {
      TempFolder dir;
      vrk::bench::PlainCatalog plain(dir.file("plain.db"));
      state.ResumeTiming();
      plain.insert(texts, page_rows);
      if (indexed) plain.index();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
void BM_PlainInsertFloor(benchmark::State& state) { plain_floor(state, false); }
void BM_PlainInsertIndexFloor(benchmark::State& state) { plain_floor(state, true); }

BENCHMARK(BM_RebuildFullCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainInsertFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainInsertIndexFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's rate to print the ratio at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& name) {
    for (const auto& [run, value] : reporter.rates)
      if (run.rfind(name, 0) == 0) return value;
    return 0.0;
  };
  const double copy = rate("BM_RebuildFullCopy"), plain = rate("BM_PlainInsertFloor"),
               indexed = rate("BM_PlainInsertIndexFloor");
  if (copy > 0 && plain > 0 && indexed > 0)
    std::printf("full copy into the rebuild, swap included: %.0f rows/s; (a) plain insert: %.0f rows/s; (b) plain "
                "insert, text index and indexes: %.0f rows/s; ratio to (a) %.2f, to (b) %.2f (goal at most 1.3)\n",
                copy, plain, indexed, plain / copy, indexed / copy);
  benchmark::Shutdown();
  return 0;
}
