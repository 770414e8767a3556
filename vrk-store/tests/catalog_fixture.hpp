/*
 * Builds predictable product rows and gives the catalog tests real cache files to put them in. A
 * row's values follow from its id, so a test can work out expected columns and search hits by
 * arithmetic. SetUp makes the cache folder before a test opens live() in it, and the query helpers
 * read through the cache's own Database, so they see what its writes left.
 */
#pragma once
// Catalog cache tests: real cache files in the test's folder, products built in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::store::testing {

inline vrk::base::Decimal dec(std::string_view text) {
  auto d = vrk::base::Decimal::parse(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(vrk::base::Decimal{});
}

inline vrk::records::ProductRow product(std::uint64_t id, std::string name = {}) {
  vrk::records::ProductRow p;
  p.id = id;
  p.reference = "REF-" + std::to_string(id);
  p.name = name.empty() ? "Produit " + std::to_string(id) : std::move(name);
  p.category_id = 2 + id % 7;
  p.category = "Rayon " + std::to_string(p.category_id);
  p.price = dec("19.90");
  p.wholesale_price = dec("8.25");
  p.tax_rate = dec("20.000");
  // The cast comes before the subtraction because the id is unsigned: id 40 gives -5, not a huge
  // number.
  p.quantity = static_cast<std::int64_t>(id % 40) - 5;
  p.ean13 = id % 3 ? std::to_string(3760000000000 + id) : "";
  p.weight = dec("0.350");
  p.active = id % 5 != 0;
  p.date_upd = "2026-11-30 10:15:00";
  p.image_id = id % 4 ? id * 10 : 0;
  // For multiples of 7 both entries are 2, so such rows carry a repeated link.
  p.category_ids = {p.category_id, 2};
  return p;
}

// Products first..first+count-1, with prices varying like a real shop's.
inline std::vector<vrk::records::ProductRow> products(std::uint64_t first, std::size_t count) {
  std::vector<vrk::records::ProductRow> out;
  out.reserve(count);
  for (std::uint64_t id = first; id < first + count; ++id) {
    auto p = product(id);
    // The modulo applies to id * 37, and the scale of 2 makes cents: id 1 gives 1037, or 10.37.
    p.price = *vrk::base::Decimal::from_parts(1000 + id * 37 % 90000, 2, false);
    p.wholesale_price = *vrk::base::Decimal::from_parts(500 + id * 13 % 40000, 2, false);
    out.push_back(std::move(p));
  }
  return out;
}

class CatalogTest : public StoreTest {
protected:
  std::filesystem::path live() const { return file("cache") / "shop-1.db"; }
  void SetUp() override {
    StoreTest::SetUp();
    std::filesystem::create_directories(file("cache"));
  }
  OpenedCatalogCache open(const std::filesystem::path& path) {
    auto c = open_catalog_cache(path);
    EXPECT_TRUE(c) << error_text(c);
    // There is no cache to return after a failure, so the test is ended by an exception.
    if (!c) throw std::runtime_error("open");
    return std::move(*c);
  }
  CatalogCache open_live() { return std::move(open(live()).cache); }

  // One column of every row of a query, as text (NULL as "NULL").
  static std::vector<std::string> column(Database& db, std::string_view sql, std::string_view param = {}) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << error_text(st);
    if (!st) return {};
    if (!param.empty()) {
      EXPECT_TRUE(st->bind(param));
    }
    auto rows = st->rows([](Row& r) {
      auto v = r.get<std::optional<std::string>>(0);
      return v ? *v : std::string("NULL");
    });
    EXPECT_TRUE(rows) << error_text(rows);
    return rows ? *rows : std::vector<std::string>{};
  }
  static std::vector<std::string> search(CatalogCache& cache, std::string_view match) {
    return column(cache.db(), "SELECT CAST(rowid AS TEXT) FROM products_fts WHERE products_fts MATCH ?1 ORDER BY rowid",
                  match);
  }
  // FTS5's own check of the index against the products table.
  static void expect_fts_consistent(CatalogCache& cache) {
    // The rank of 1 asks FTS5 to compare the index with the content table and not just check its
    // own structure.
    EXPECT_TRUE(cache.db().exec("INSERT INTO products_fts (products_fts, rank) VALUES ('integrity-check', 1)"));
  }
};

}  // namespace vrk::store::testing
