// The catalog grid on generated caches of 50,000 and 500,000 products (accents, quotes,
// % and _ in names, a tree of 5,000 categories): one page with its JSON for each sort key,
// at the top and at offset 40,000, plain and with a search and two conditions; row ranges
// turned into ids; positions of 50,000 selected ids and of every product; a 1,000-row page's JSON.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "generated_catalog.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/grid.hpp"

namespace {

using vrk::records::GridQuery;
namespace fs = std::filesystem;

constexpr std::int64_t sizes[] = {50000, 500000};
const char* const sort_keys[] = {"id",       "reference",      "name",   "category", "price", "priceTtc",
                                 "wholesalePrice", "margin", "quantity", "ean13",    "active"};
constexpr int sort_count = sizeof(sort_keys) / sizeof(sort_keys[0]);

template <class R>
void check(const R& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

struct Fixture {
  fs::path folder;
  std::unique_ptr<vrk::store::CatalogCache> cache;
  Fixture(fs::path f) : folder(std::move(f)) {}
  Fixture(Fixture&& other) noexcept : folder(std::exchange(other.folder, {})), cache(std::move(other.cache)) {}
  ~Fixture() {
    cache.reset();
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

// Emptied at the end of main, before the store's own statics go.
std::map<std::int64_t, Fixture> made;

vrk::store::CatalogCache& cache_of(std::int64_t size) {
  auto it = made.find(size);
  if (it != made.end()) return *it->second.cache;
  std::string pattern = (fs::temp_directory_path() / "kvr-bench-grid-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  Fixture f{fs::path(pattern)};
  vrk::bench::write_generated_catalog(f.folder / "cache.db", static_cast<std::uint64_t>(size));
  auto opened = vrk::store::open_catalog_cache(f.folder / "cache.db");
  check(opened);
  f.cache = std::make_unique<vrk::store::CatalogCache>(std::move(opened->cache));
  return *made.emplace(size, std::move(f)).first->second.cache;
}

GridQuery view(int sort, bool filtered, std::uint64_t offset) {
  GridQuery q;
  q.sort = sort_keys[sort];
  q.offset = offset;
  q.limit = 100;
  if (filtered) {
    q.search = "coloris";
    q.conditions = {{"quantity", "gte", "0"}, {"name", "contains", "%"}};
    q.any = true;
  }
  return q;
}

// args: size, sort key, offset, filtered
void BM_GridPage(benchmark::State& state) {
  auto& cache = cache_of(state.range(0));
  const auto q = view(static_cast<int>(state.range(1)), state.range(3) != 0, static_cast<std::uint64_t>(state.range(2)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = vrk::store::grid_page(cache, q);
    check(page);
    auto json = vrk::base::write_json(*page);
    benchmark::DoNotOptimize(json);
    rows = page->rows.size();
  }
  state.SetLabel(std::string(sort_keys[state.range(1)]) + (state.range(3) ? " search+2" : "") + " rows " +
                 std::to_string(rows));
}

void page_args(benchmark::internal::Benchmark* b) {
  for (const auto size : sizes)
    for (int sort = 0; sort < sort_count; ++sort)
      for (const std::int64_t offset : {0, 40000})
        for (const std::int64_t filtered : {0, 1}) b->Args({size, sort, offset, filtered});
}
BENCHMARK(BM_GridPage)->Apply(page_args)->Unit(benchmark::kMillisecond)->MinTime(0.1);

// args: size, number of ranges; one-row ranges spread over the first 50,000 rows, price sort
void BM_GridIds(benchmark::State& state) {
  auto& cache = cache_of(state.range(0));
  const auto n = static_cast<std::uint64_t>(state.range(1));
  vrk::records::RowRanges ranges;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t from = n == 1 ? 0 : i * (50000 / n);
    ranges.emplace_back(from, n == 1 ? 1000 : from + 1);
  }
  GridQuery q = view(4, false, 0);
  for (auto _ : state) {
    auto ids = vrk::store::grid_ids(cache, q, ranges);
    check(ids);
    benchmark::DoNotOptimize(ids->data());
  }
}
BENCHMARK(BM_GridIds)
    ->ArgsProduct({{sizes[0], sizes[1]}, {1, 100, 5000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.1);

// args: size, selected (0: 50,000 spread ids; 1: every product, in descending id order)
void BM_SelectionPositions(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  auto& cache = cache_of(state.range(0));
  std::vector<std::uint64_t> ids;
  if (state.range(1) != 0)
    for (std::uint64_t id = size; id >= 1; --id) ids.push_back(id);
  else
    for (std::uint64_t id = 1; id <= 50000; ++id) ids.push_back(id * 7 % size + 1);
  GridQuery q = view(4, false, 0);
  for (auto _ : state) {
    auto pos = vrk::store::selection_positions(cache, q, ids);
    check(pos);
    benchmark::DoNotOptimize(pos->positions.data());
  }
  state.SetLabel(std::to_string(ids.size()) + " ids, price sort");
}
BENCHMARK(BM_SelectionPositions)
    ->ArgsProduct({{sizes[0], sizes[1]}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.1);

void BM_PageJson(benchmark::State& state) {
  vrk::records::GridPage page{1000, {}};
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    const auto p = vrk::bench::generated_product(id);
    page.rows.push_back({p.id, p.reference, p.name, p.category, p.price.to_string(), p.price.to_string(),
                         p.wholesale_price.to_string(), std::optional<std::string>("37.5"), p.quantity, p.ean13,
                         p.active, p.image_id});
  }
  for (auto _ : state) {
    auto json = vrk::base::write_json(page);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_PageJson)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.clear();
  return 0;
}
