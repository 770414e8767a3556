// A full catalog copy into the rebuild file: 50,000 products in pages of 2,000, one
// transaction each, beside a plain SQLite insert of the same rows without full-text index,
// derived values or memberships (the floor). Prints the ratio of the two rates.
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

#include "temp_folder.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace {

using vrk::base::Decimal;
using vrk::records::ProductRow;
namespace fs = std::filesystem;

constexpr std::size_t total_rows = 50000;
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
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
  state.SetLabel("floor: BM_PlainInsertFloor");
}

void sqlite_ok(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_PlainInsertFloor(benchmark::State& state) {
  const auto& rows = catalog();
  // The texts are ready beforehand: only the insert is measured.
  struct Texts {
    std::string price, wholesale, tax, weight;
  };
  std::vector<Texts> texts;
  for (const auto& p : rows)
    texts.push_back({p.price.to_string(), p.wholesale_price.to_string(), p.tax_rate.to_string(), p.weight.to_string()});
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempFolder>();
    sqlite3* db = nullptr;
    sqlite_ok(db, sqlite3_open(dir->file("plain.db").c_str(), &db));
    sqlite_ok(db, sqlite3_exec(db,
                               "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                               "CREATE TABLE products (id INTEGER PRIMARY KEY, reference TEXT NOT NULL, name TEXT NOT "
                               "NULL, category_id INTEGER NOT NULL, category TEXT NOT NULL, price TEXT NOT NULL, "
                               "price_ttc TEXT NOT NULL, wholesale_price TEXT NOT NULL, tax_rate TEXT NOT NULL, margin "
                               "TEXT, quantity INTEGER NOT NULL, ean13 TEXT NOT NULL, weight TEXT NOT NULL, active "
                               "INTEGER NOT NULL, date_upd TEXT NOT NULL, image_id INTEGER NOT NULL DEFAULT 0);",
                               nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    sqlite_ok(db, sqlite3_prepare_v2(db,
                                     "INSERT INTO products VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                                     "?13, ?14, ?15, ?16)",
                                     -1, &st, nullptr));
    state.ResumeTiming();
    for (std::size_t first = 0; first < rows.size(); first += page_rows) {
      sqlite_ok(db, sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr));
      for (std::size_t i = first; i < first + page_rows; ++i) {
        const auto& p = rows[i];
        const auto& t = texts[i];
        auto text = [&](int n, const std::string& s) {
          sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        };
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(p.id));
        text(2, p.reference);
        text(3, p.name);
        sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(p.category_id));
        text(5, p.category);
        text(6, t.price);
        text(7, t.price);
        text(8, t.wholesale);
        text(9, t.tax);
        text(10, t.price);
        sqlite3_bind_int64(st, 11, p.quantity);
        text(12, p.ean13);
        text(13, t.weight);
        sqlite3_bind_int(st, 14, p.active ? 1 : 0);
        text(15, p.date_upd);
        sqlite3_bind_int64(st, 16, static_cast<sqlite3_int64>(p.image_id));
        sqlite_ok(db, sqlite3_step(st));
        sqlite3_reset(st);
      }
      sqlite_ok(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    }
    state.PauseTiming();
    sqlite3_finalize(st);
    sqlite3_close(db);
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

BENCHMARK(BM_RebuildFullCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainInsertFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
  const double copy = rate("BM_RebuildFullCopy"), floor = rate("BM_PlainInsertFloor");
  if (copy > 0 && floor > 0)
    std::printf("full copy into the rebuild: %.0f rows/s; plain insert without full-text index: %.0f rows/s; "
                "ratio %.2f\n",
                copy, floor, copy / floor);
  benchmark::Shutdown();
  return 0;
}
