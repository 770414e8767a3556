/*
 * Collects the result shapes handed to the page: grid rows, selections, category nodes, stock
 * figures, cache states and running activities. The structs hold data and compute nothing, so the
 * code that fills them must keep totals, counts and lists in step. Money appears in two forms:
 * decimal text in the grid and the selection, double in the stock report. An optional marks
 * something that may not exist, such as a synchronisation time, where a zero would look like a
 * real value.
 */
#pragma once
// Answers of the catalog, statistics and overview commands. Written with
// vrk::base::write_json; the member tables give the page's key order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// Decimal members are the cache's texts, passed on untouched.
struct GridRow {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::string category;
  std::string price;
  // Price with tax, held beside the plain price as a text of its own; nothing here derives one
  // from the other, so both must be filled together.
  std::string price_ttc;
  std::string wholesale_price;
  // No value says that there is no margin to give, which a text "0" could not express.
  std::optional<std::string> margin;
  // Signed, unlike the ids and counts around it, because stock can fall below zero.
  std::int64_t quantity = 0;
  std::string ean13;
  bool active = false;
  std::uint64_t image_id = 0;
  bool no_category = false;  // in no category: the shop answers its page with 403
  friend bool operator==(const GridRow&, const GridRow&) = default;
};

// The total is stored on its own and not taken from rows.size(), so a page may carry fewer rows
// than the total says.
struct GridPage {
  std::uint64_t total = 0;
  std::vector<GridRow> rows;
  friend bool operator==(const GridPage&, const GridPage&) = default;
};

// The sums start as the text "0", not as empty text: an empty selection then still gives the page
// a readable decimal.
struct SelectionStats {
  std::uint64_t count = 0;
  std::string sum_price = "0";
  std::string avg_price = "0";
  // Signed for the same reason as a row's quantity: negative stocks can pull the sum below zero.
  std::int64_t sum_stock = 0;
  friend bool operator==(const SelectionStats&, const SelectionStats&) = default;
};

// The stats are not recomputed when ids changes; the code that changes the list must refresh them
// too. There is no comparison operator here, unlike SelectionStats itself.
struct CatalogSelection {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> hidden;
  SelectionStats stats;
};

// Two independent lists: their lengths may differ, and an index in one says nothing about the
// other.
struct CatalogPositions {
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> hidden;
  friend bool operator==(const CatalogPositions&, const CatalogPositions&) = default;
};

// A tree flattened into records: parent_id names the id of the node above, and depth is stored so
// that a reader need not walk the parents to find it. Moving a node therefore touches both, and
// the depth of its descendants as well.
struct CategoryNode {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::string name;
  std::uint32_t depth = 0;
  std::uint32_t position = 0;
  bool active = false;
  bool is_root = false;
  std::uint64_t selected = 0;
  std::uint64_t products = 0;
  friend bool operator==(const CategoryNode&, const CategoryNode&) = default;
};

// Serves both as the grand total and as one category's line in StockReport, which is why the label
// is free text and there is no category id.
struct StockRow {
  std::string label;
  std::uint64_t products = 0;
  std::uint64_t active = 0;
  std::int64_t units = 0;
  // The two values are binary floating point, so the equality below is exact to the last bit: a
  // sum 0.1 + 0.2 does not equal 0.3. Compare rows with care when their values were added up in a
  // different order.
  double value_cost = 0;
  double value_retail = 0;
  std::uint64_t out_of_stock = 0;
  // Counts products, not units, so it is unsigned although the stocks behind it are below zero.
  std::uint64_t negative = 0;
  std::uint64_t no_cost = 0;
  friend bool operator==(const StockRow&, const StockRow&) = default;
};

// The total is a row of its own and is not derived here from by_category. A product counted in
// several categories would make the lines add up to more than the total.
struct StockReport {
  StockRow total;
  std::vector<StockRow> by_category;
  friend bool operator==(const StockReport&, const StockReport&) = default;
};

struct CatalogStatus {
  std::string profile_id;
  std::string name;
  std::string url;
  std::string station;
  std::uint64_t count = 0;
  // No value stands for a synchronisation that has not happened, while 0 would be a point in time.
  std::optional<std::int64_t> last_sync_at;
  bool needs_full_sync = false;
};

// Sits as an optional in ActivityOverview: no summary at all is a different answer from a summary
// with zero orders and zero customers.
struct SalesCacheSummary {
  std::uint64_t orders = 0;
  std::uint64_t customers = 0;
  std::optional<std::int64_t> synced_at;
};

// One long activity of the registry (a synchronisation, a bulk run); times in Unix ms.
struct Activity {
  std::string kind;
  std::string label;
  // Stored apart from finished_at, and the type does not tie them together: code that ends an
  // activity has to clear this flag and set the time.
  bool running = false;
  bool full = false;
  // Both counters start at 0, so a progress fraction must first check that total is not zero. With
  // done 50 and total 200 a quarter of the work is over.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  // The summary and the error are separate optionals; nothing in the type stops both, or neither,
  // from being set.
  std::optional<std::string> summary;
  std::optional<std::string> error;
  friend bool operator==(const Activity&, const Activity&) = default;
};

// Gathers the activities with the state of the catalog and sales caches, so that one answer
// carries them together.
struct ActivityOverview {
  std::vector<Activity> activities;
  std::uint64_t products = 0;
  std::optional<std::int64_t> catalog_synced_at;
  std::optional<SalesCacheSummary> sales;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::GridRow> {
  using T = vrk::records::GridRow;
  static constexpr std::string_view name = "GridRow";
  // The order here is the order of the keys the page receives. The last entry alone carries a
  // marker, Default; the others are bare.
  static constexpr auto list = std::tuple{
      member("id", &T::id),           member("reference", &T::reference),
      member("name", &T::name),       member("category", &T::category),
      member("price", &T::price),     member("priceTtc", &T::price_ttc),
      member("wholesalePrice", &T::wholesale_price), member("margin", &T::margin),
      member("quantity", &T::quantity), member("ean13", &T::ean13),
      member("active", &T::active),   member("imageId", &T::image_id),
      member("noCategory", &T::no_category, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::GridPage> {
  using T = vrk::records::GridPage;
  static constexpr std::string_view name = "GridPage";
  static constexpr auto list = std::tuple{member("total", &T::total), member("rows", &T::rows)};
};

template <>
struct vrk::base::Members<vrk::records::SelectionStats> {
  using T = vrk::records::SelectionStats;
  static constexpr std::string_view name = "SelectionStats";
  static constexpr auto list = std::tuple{member("count", &T::count), member("sumPrice", &T::sum_price),
                                          member("avgPrice", &T::avg_price), member("sumStock", &T::sum_stock)};
};

template <>
struct vrk::base::Members<vrk::records::CatalogSelection> {
  using T = vrk::records::CatalogSelection;
  static constexpr std::string_view name = "CatalogSelection";
  static constexpr auto list =
      std::tuple{member("ids", &T::ids), member("hidden", &T::hidden), member("stats", &T::stats)};
};

template <>
struct vrk::base::Members<vrk::records::CatalogPositions> {
  using T = vrk::records::CatalogPositions;
  static constexpr std::string_view name = "CatalogPositions";
  static constexpr auto list = std::tuple{member("positions", &T::positions), member("hidden", &T::hidden)};
};

template <>
struct vrk::base::Members<vrk::records::CategoryNode> {
  using T = vrk::records::CategoryNode;
  static constexpr std::string_view name = "CategoryNode";
  // The table follows its own order, not that of the struct: "position" comes after "selected"
  // although the field is declared before active. Reordering the struct leaves the JSON as it is;
  // reordering these entries does not.
  static constexpr auto list = std::tuple{
      member("id", &T::id),         member("parentId", &T::parent_id), member("name", &T::name),
      member("depth", &T::depth),   member("active", &T::active),      member("isRoot", &T::is_root),
      member("selected", &T::selected), member("position", &T::position), member("products", &T::products)};
};

template <>
struct vrk::base::Members<vrk::records::StockRow> {
  using T = vrk::records::StockRow;
  static constexpr std::string_view name = "StockRow";
  static constexpr auto list = std::tuple{
      member("label", &T::label),           member("products", &T::products),
      member("active", &T::active),         member("units", &T::units),
      member("valueCost", &T::value_cost),  member("valueRetail", &T::value_retail),
      member("outOfStock", &T::out_of_stock), member("negative", &T::negative),
      member("noCost", &T::no_cost)};
};

template <>
struct vrk::base::Members<vrk::records::StockReport> {
  using T = vrk::records::StockReport;
  static constexpr std::string_view name = "StockReport";
  static constexpr auto list = std::tuple{member("total", &T::total), member("byCategory", &T::by_category)};
};

template <>
struct vrk::base::Members<vrk::records::CatalogStatus> {
  using T = vrk::records::CatalogStatus;
  static constexpr std::string_view name = "CatalogStatus";
  static constexpr auto list = std::tuple{
      member("profileId", &T::profile_id), member("name", &T::name),   member("url", &T::url),
      member("station", &T::station),      member("count", &T::count), member("lastSyncAt", &T::last_sync_at),
      member("needsFullSync", &T::needs_full_sync)};
};

template <>
struct vrk::base::Members<vrk::records::SalesCacheSummary> {
  using T = vrk::records::SalesCacheSummary;
  static constexpr std::string_view name = "SalesCacheSummary";
  static constexpr auto list = std::tuple{member("orders", &T::orders), member("customers", &T::customers),
                                          member("syncedAt", &T::synced_at)};
};

template <>
struct vrk::base::Members<vrk::records::Activity> {
  using A = vrk::records::Activity;
  static constexpr std::string_view name = "Activity";
  // The three optionals are marked Optional here, whereas "lastSyncAt" in CatalogStatus and
  // "syncedAt" in SalesCacheSummary are optionals without the marker. Keep that difference when
  // copying an entry from one table to another.
  static constexpr auto list = std::tuple{
      member("kind", &A::kind),           member("label", &A::label),
      member("running", &A::running),     member("full", &A::full),
      member("done", &A::done),           member("total", &A::total),
      member("startedAt", &A::started_at), member("finishedAt", &A::finished_at, Optional),
      member("summary", &A::summary, Optional), member("error", &A::error, Optional)};
};

template <>
struct vrk::base::Members<vrk::records::ActivityOverview> {
  using T = vrk::records::ActivityOverview;
  static constexpr std::string_view name = "ActivityOverview";
  static constexpr auto list =
      std::tuple{member("activities", &T::activities), member("products", &T::products),
                 member("catalogSyncedAt", &T::catalog_synced_at), member("sales", &T::sales)};
};
