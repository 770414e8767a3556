// The catalog grid on generated caches of 50,000 and 500,000 products (accents, quotes,
// % and _ in names, a tree of 5,000 categories): one page with its JSON for each sort key,
// at the top and at offset 40,000, plain and with a search and two conditions; row ranges
// turned into ids; positions of 50,000 selected ids; the JSON of a 1,000-row page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/grid.hpp"

namespace {

using vrk::base::Decimal;
using vrk::records::GridQuery;
using vrk::records::ProductRow;
namespace fs = std::filesystem;

constexpr std::int64_t sizes[] = {50000, 500000};
const char* const sort_keys[] = {"id",       "reference",      "name",   "category", "price", "priceTtc",
                                 "wholesalePrice", "margin", "quantity", "ean13",    "active"};
constexpr int sort_count = sizeof(sort_keys) / sizeof(sort_keys[0]);

template <class R>
void check(const R& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

Decimal cents(std::uint64_t v) { return *Decimal::from_parts(v, 2, false); }

ProductRow make(std::uint64_t id) {
  static const char* const words[] = {"Bol", "Théière", "Assiette \"plate\"", "Tasse l'été", "Plat 50%",
                                      "Verre_à_pied", "Écuelle", "Carafe"};
  ProductRow p;
  p.id = id;
  p.reference = "REF_" + std::to_string(100000 + id * 7919 % 900000);
  p.name = std::string(words[id % 8]) + " n° " + std::to_string(id * 31 % 1000003) + " coloris " +
           std::to_string(id % 12);
  p.category_id = 2 + id % 5000;
  p.category = "Catégorie " + std::to_string(p.category_id);
  p.price = cents(500 + id * 37 % 90000);
  p.wholesale_price = cents(id % 17 == 0 ? 0 : 200 + id * 13 % 40000);
  p.tax_rate = id % 4 ? *Decimal::parse("20.000") : *Decimal::parse("5.500");
  p.quantity = static_cast<std::int64_t>(id * 7 % 260) - 10;
  p.ean13 = id % 10 ? std::to_string(3760000000000 + id) : "";
  p.weight = *Decimal::from_parts(id % 5000, 3, false);
  p.active = id % 9 != 0;
  p.date_upd = "2026-12-01 08:30:00";
  p.image_id = id % 6 ? id * 3 : 0;
  p.category_ids = {p.category_id, 2 + id * 7 % 5000};
  return p;
}

// A tree of 5,000 nodes under the root 1, eight children a node.
std::vector<vrk::records::CategoryRow> tree() {
  std::vector<vrk::records::CategoryRow> out{{1, 0, "Racine", 0, 0, true, true}};
  std::map<std::uint64_t, std::uint32_t> depth{{1, 0}};
  for (std::uint64_t id = 2; id < 5002; ++id) {
    const std::uint64_t parent = id < 10 ? 1 : (id - 2) / 8 + 1;
    depth[id] = depth[parent] + 1;
    out.push_back({id, parent, "Rayon « " + std::to_string(id) + " »", depth[id],
                   static_cast<std::uint32_t>(id % 8), id % 13 != 0, false});
  }
  return out;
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
  auto opened = vrk::store::open_catalog_cache(f.folder / "cache.db");
  check(opened);
  f.cache = std::make_unique<vrk::store::CatalogCache>(std::move(opened->cache));
  auto& db = f.cache->db();
  check(vrk::store::replace_categories_tx(*f.cache, tree()));
  constexpr std::int64_t page = 5000;
  for (std::int64_t first = 1; first <= size; first += page) {
    std::vector<ProductRow> rows;
    for (std::int64_t id = first; id < first + page && id <= size; ++id) rows.push_back(make(id));
    auto tx = db.begin();
    check(tx);
    check(vrk::store::upsert_products(db, rows, false));
    check(tx->commit());
  }
  check(db.exec("ANALYZE"));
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

void BM_SelectionPositions(benchmark::State& state) {
  auto& cache = cache_of(state.range(0));
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 50000; ++id) ids.push_back(id * 7 % static_cast<std::uint64_t>(state.range(0)) + 1);
  GridQuery q = view(4, false, 0);
  for (auto _ : state) {
    auto pos = vrk::store::selection_positions(cache, q, ids);
    check(pos);
    benchmark::DoNotOptimize(pos->positions.data());
  }
}
BENCHMARK(BM_SelectionPositions)->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond)->MinTime(0.1);

void BM_PageJson(benchmark::State& state) {
  vrk::records::GridPage page{1000, {}};
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    const auto p = make(id);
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
