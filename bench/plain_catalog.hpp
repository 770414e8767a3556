#pragma once
// The floors of the catalog cache's writes: (a) a plain SQLite insert of the product rows
// into one bare table, in pages of one transaction each, with texts made beforehand; (b)
// the same, followed by the rebuild of a full-text index over it and the indexes the
// cache makes at the end of a full copy. Both on a connection with the cache's settings.
#include <sqlite3.h>

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vrk/records/product.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::bench {

struct PlainRow {
  const vrk::records::ProductRow* row;
  std::string price, wholesale, tax, weight;
};

inline std::vector<PlainRow> plain_rows(std::span<const vrk::records::ProductRow> rows) {
  std::vector<PlainRow> out;
  out.reserve(rows.size());
  for (const auto& p : rows)
    out.push_back({&p, p.price.to_string(), p.wholesale_price.to_string(), p.tax_rate.to_string(),
                   p.weight.to_string()});
  return out;
}

class PlainCatalog {
 public:
  explicit PlainCatalog(const std::filesystem::path& path) {
    auto db = vrk::store::open_catalog_connection(path);
    if (!db) throw std::runtime_error(db.error().text());
    db_.emplace(std::move(*db));
    exec(
        "CREATE TABLE products (id INTEGER PRIMARY KEY, reference TEXT NOT NULL, name TEXT NOT NULL, "
        "category_id "
        "INTEGER NOT NULL, category TEXT NOT NULL, price TEXT NOT NULL, price_ttc TEXT NOT NULL, "
        "wholesale_price "
        "TEXT NOT NULL, tax_rate TEXT NOT NULL, margin TEXT, quantity INTEGER NOT NULL, ean13 TEXT NOT NULL, "
        "weight "
        "TEXT NOT NULL, active INTEGER NOT NULL, date_upd TEXT NOT NULL, image_id INTEGER NOT NULL DEFAULT "
        "0);"
        "CREATE VIRTUAL TABLE products_fts USING fts5 (name, reference, ean13, content = 'products', "
        "content_rowid = 'id');");
  }

  // Floor (a).
  void insert(const std::vector<PlainRow>& rows, std::size_t page_rows) {
    sqlite3* db = db_->handle();
    sqlite3_stmt* st = nullptr;
    ok(sqlite3_prepare_v2(
        db,
        "INSERT INTO products VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15, ?16)",
        -1, &st, nullptr));
    for (std::size_t first = 0; first < rows.size(); first += page_rows) {
      exec("BEGIN DEFERRED");
      for (std::size_t i = first; i < std::min(rows.size(), first + page_rows); ++i) {
        const auto& t = rows[i];
        const auto& p = *t.row;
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
        ok(sqlite3_step(st));
        sqlite3_reset(st);
      }
      exec("COMMIT");
    }
    sqlite3_finalize(st);
  }

  // What floor (b) adds: the full-text rebuild and the cache's CREATE INDEX statements on
  // the products (written out again here: the cache keeps its schema to itself).
  void index() {
    exec(
        "BEGIN;"
        "INSERT INTO products_fts (products_fts) VALUES ('rebuild');"
        "CREATE INDEX products_reference ON products (reference);"
        "CREATE INDEX products_category ON products (category_id);"
        "CREATE INDEX products_active ON products (active);"
        "CREATE INDEX products_sort_name ON products (name COLLATE NOCASE);"
        "CREATE INDEX products_sort_category ON products (category COLLATE NOCASE);"
        "CREATE INDEX products_sort_price ON products (CAST(price AS REAL));"
        "CREATE INDEX products_sort_price_ttc ON products (CAST(price_ttc AS REAL));"
        "CREATE INDEX products_sort_wholesale_price ON products (CAST(wholesale_price AS REAL));"
        "CREATE INDEX products_sort_margin ON products (CAST(margin AS REAL));"
        "CREATE INDEX products_sort_quantity ON products (quantity);"
        "CREATE INDEX products_sort_ean13 ON products (ean13);"
        "COMMIT;");
  }

 private:
  void exec(const char* sql) { ok(sqlite3_exec(db_->handle(), sql, nullptr, nullptr, nullptr)); }
  void ok(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error(sqlite3_errmsg(db_->handle()));
  }
  std::optional<vrk::store::Database> db_;
};

}  // namespace vrk::bench
