#pragma once
// Queries over a list of selected product ids (held in the connection's temporary table
// `sel`) and the small lookups of the catalog cache.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/records/results.hpp"
#include "vrk/store/database.hpp"

namespace vrk::store {

class CatalogCache;

struct SelectedProduct {
  std::int64_t id = 0;
  std::string reference;
  std::string name;
  vrk::base::Decimal price;
  vrk::base::Decimal wholesale_price;
  vrk::base::Decimal tax_rate;
  std::int64_t quantity = 0;
  bool active = false;
  std::int64_t category_id = 0;
  std::string ean13;
  std::string weight;
  std::vector<std::uint64_t> category_ids;  // ascending
  friend bool operator==(const SelectedProduct&, const SelectedProduct&) = default;
};

struct EanMatch {
  std::int64_t id = 0;
  std::string reference;
  friend bool operator==(const EanMatch&, const EanMatch&) = default;
};

// A cached decimal text; unreadable or empty texts are 0 (scientific notation accepted).
vrk::base::Decimal decimal_or_zero(std::string_view text);

// Replaces the content of the connection's temporary id table `table` (a fixed name of
// the program: "sel", "fts_hit", "fts_miss") with `ids`, a repeated id kept once, all or
// nothing.
Status fill_id_table(Database& db, std::string_view table, std::span<const std::uint64_t> ids);
// Replaces the content of `sel` with `ids` (a repeated id kept once), all or nothing.
Status set_selection(Database& db, std::span<const std::uint64_t> ids);
// set_selection, then a statement that reads `sel`.
Result<Statement> prepare_on_selection(Database& db, std::span<const std::uint64_t> ids,
                                       std::string_view sql);

Result<std::vector<SelectedProduct>> selected_products(CatalogCache& cache,
                                                       std::span<const std::uint64_t> ids);
// The same products in the same order, handed to `take` in stretches of at most `stretch`
// as they are read, so that a caller can work on one while the next is read. Without
// `categories`, `category_ids` stays empty and the memberships are not read.
Status selected_products_each(CatalogCache& cache, std::span<const std::uint64_t> ids, std::size_t stretch,
                              const std::function<void(std::vector<SelectedProduct>)>& take,
                              bool categories = true);
Result<vrk::records::SelectionStats> selection_totals(CatalogCache& cache,
                                                      std::span<const std::uint64_t> ids);
Result<std::vector<vrk::records::CategoryNode>> category_tree_counts(CatalogCache& cache,
                                                                     std::span<const std::uint64_t> ids);
// The same tree in the same order, without its counts (both 0).
Result<std::vector<vrk::records::CategoryNode>> category_tree(CatalogCache& cache);
// Products whose default category is `category_id`.
Result<std::vector<std::uint64_t>> products_in_category(CatalogCache& cache, std::uint64_t category_id);
// Carriers of `ean13`, without the ids of `leave_out`.
Result<std::vector<EanMatch>> find_by_ean13(CatalogCache& cache, std::string_view ean13,
                                            std::span<const std::uint64_t> leave_out);
// The same for many codes in one query; codes without a carrier are absent from the map.
Result<std::map<std::string, std::vector<EanMatch>, std::less<>>> find_by_ean13_many(
    CatalogCache& cache, std::span<const std::string> codes, std::span<const std::uint64_t> leave_out);
Result<vrk::records::StockReport> stock_summary(CatalogCache& cache);

}  // namespace vrk::store
