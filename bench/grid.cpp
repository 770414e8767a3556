// The catalog grid on generated caches of 50,000 and 500,000 products (accents, quotes,
// % and _ in names, a tree of 5,000 categories): one page with its JSON for each sort key,
// at the top and at offset 40,000, plain and with a search and two conditions; row ranges
// turned into ids; positions of 50,000 selected ids and of every product; a 1,000-row page's JSON.
// Each beside its floor: the plain SELECT of the same columns and rows on the cache's own
// connection, and the page's text by plain appends.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "generated_catalog.hpp"
#include "grid_order.hpp"
#include "plain_rows.hpp"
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
                 std::to_string(rows) + "; floor: BM_PlainPage/" + std::to_string(state.range(0)) + "/" +
                 std::to_string(state.range(1)) + "/" + std::to_string(state.range(2)) + "/" +
                 std::to_string(state.range(3)));
}


// One prepared statement on the cache's connection, stepped to the end with every column
// touched; the ids read are kept to check them against the grid's.
class PlainRead {
 public:
  PlainRead(vrk::store::CatalogCache& cache, const std::string& sql) : db_(cache.db().handle()) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~PlainRead() { sqlite3_finalize(st_); }
  std::size_t run(std::vector<std::uint64_t>* ids = nullptr) {
    std::size_t rows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
      ++rows;
      if (ids) ids->push_back(static_cast<std::uint64_t>(sqlite3_column_int64(st_, 0)));
      vrk::bench::touch_columns(st_);
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(st_);
    return rows;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// args as BM_GridPage. The same page's rows by one SELECT, without the total or the JSON.
// Every generated name holds the word searched, which the grid learns from the text index's
// term counts: the floor leaves the search out and keeps the two conditions.
void BM_PlainPage(benchmark::State& state) {
  auto& cache = cache_of(state.range(0));
  const int sort = static_cast<int>(state.range(1));
  const bool filtered = state.range(3) != 0;
  PlainRead read(cache,
                 "SELECT id, reference, name, category, price, price_ttc, wholesale_price, margin, quantity, "
                 "ean13, active, image_id FROM products" +
                     std::string(filtered ? R"( WHERE (quantity >= 0 OR name LIKE '%\%%' ESCAPE '\'))" : "") +
                     vrk::bench::grid_order_by(sort_keys[sort], false) + " LIMIT 100 OFFSET " +
                     std::to_string(state.range(2)));
  std::vector<std::uint64_t> ids;
  read.run(&ids);
  auto page = vrk::store::grid_page(cache, view(sort, filtered, static_cast<std::uint64_t>(state.range(2))));
  check(page);
  std::vector<std::uint64_t> grid_ids;
  for (const auto& r : page->rows) grid_ids.push_back(r.id);
  if (ids != grid_ids) state.SkipWithError("not the grid's rows");
  for (auto _ : state) benchmark::DoNotOptimize(read.run());
}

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
  state.SetLabel("floor: BM_PlainIds/" + std::to_string(state.range(0)) + "/" +
                 std::to_string(ranges.back().second));
}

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
  state.SetLabel(std::to_string(ids.size()) + " ids, price sort; floor: BM_PlainIds/" + std::to_string(size) +
                 "/0");
}

// args: size, rows (0: all). The ids of the first rows in price order by one SELECT: what
// the ranges and the positions read.
void BM_PlainIds(benchmark::State& state) {
  auto& cache = cache_of(state.range(0));
  PlainRead read(cache, "SELECT id FROM products" + vrk::bench::grid_order_by(sort_keys[4], false) +
                            (state.range(1) ? " LIMIT " + std::to_string(state.range(1)) : std::string()));
  for (auto _ : state) benchmark::DoNotOptimize(read.run());
}

vrk::records::GridPage json_page() {
  vrk::records::GridPage page{1000, {}};
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    const auto p = vrk::bench::generated_product(id);
    page.rows.push_back({p.id, p.reference, p.name, p.category, p.price.to_string(), p.price.to_string(),
                         p.wholesale_price.to_string(), std::optional<std::string>("37.5"), p.quantity, p.ean13,
                         p.active, p.image_id});
  }
  return page;
}

void BM_PageJson(benchmark::State& state) {
  const auto page = json_page();
  for (auto _ : state) {
    auto json = vrk::base::write_json(page);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetLabel("floor: BM_PlainPageJson");
}

// The same text by plain appends: keys as literals, numbers by std::to_chars, texts with
// their quotes, backslashes and control characters escaped. Checked against the writer's
// text once. (nlohmann's dump of the same values takes twice the writer's time.)
void append_text(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
      out += u;
    } else {
      out += c;
    }
  }
  out += '"';
}

template <class N>
void append_number(std::string& out, N n) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

std::string plain_page_json(const vrk::records::GridPage& page) {
  std::string out = "{\"total\":";
  append_number(out, page.total);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < page.rows.size(); ++i) {
    const auto& r = page.rows[i];
    out += i ? ",{\"id\":" : "{\"id\":";
    append_number(out, r.id);
    out += ",\"reference\":";
    append_text(out, r.reference);
    out += ",\"name\":";
    append_text(out, r.name);
    out += ",\"category\":";
    append_text(out, r.category);
    out += ",\"price\":";
    append_text(out, r.price);
    out += ",\"priceTtc\":";
    append_text(out, r.price_ttc);
    out += ",\"wholesalePrice\":";
    append_text(out, r.wholesale_price);
    out += ",\"margin\":";
    if (r.margin)
      append_text(out, *r.margin);
    else
      out += "null";
    out += ",\"quantity\":";
    append_number(out, r.quantity);
    out += ",\"ean13\":";
    append_text(out, r.ean13);
    out += r.active ? ",\"active\":true,\"imageId\":" : ",\"active\":false,\"imageId\":";
    append_number(out, r.image_id);
    out += '}';
  }
  out += "]}";
  return out;
}

void BM_PlainPageJson(benchmark::State& state) {
  const auto page = json_page();
  if (plain_page_json(page) != vrk::base::write_json(page)) state.SkipWithError("not the writer's text");
  for (auto _ : state) {
    auto json = plain_page_json(page);
    benchmark::DoNotOptimize(json.data());
  }
}

// Each run right after the figure it is the floor of, so that both see the same load and
// the same state of the caches.
void register_all() {
  const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->MinTime(0.1); };
  for (const auto size : sizes)
    for (int sort = 0; sort < sort_count; ++sort)
      for (const std::int64_t offset : {0, 40000})
        for (const std::int64_t filtered : {0, 1}) {
          ms(benchmark::RegisterBenchmark("BM_GridPage", BM_GridPage)->Args({size, sort, offset, filtered}));
          ms(benchmark::RegisterBenchmark("BM_PlainPage", BM_PlainPage)
                 ->Args({size, sort, offset, filtered}));
        }
  for (const std::int64_t n : {1, 100, 5000})
    for (const auto size : sizes) {
      ms(benchmark::RegisterBenchmark("BM_GridIds", BM_GridIds)->Args({size, n}));
      ms(benchmark::RegisterBenchmark("BM_PlainIds", BM_PlainIds)
             ->Args({size, n == 1 ? 1000 : 50000 - 50000 / n + 1}));
    }
  for (const auto size : sizes) {
    for (const std::int64_t all : {0, 1})
      ms(benchmark::RegisterBenchmark("BM_SelectionPositions", BM_SelectionPositions)->Args({size, all}));
    ms(benchmark::RegisterBenchmark("BM_PlainIds", BM_PlainIds)->Args({size, 0}));
  }
  benchmark::RegisterBenchmark("BM_PageJson", BM_PageJson)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PlainPageJson", BM_PlainPageJson)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.clear();
  return 0;
}
