#pragma once
// Bringing a sales cache (orders and customers) up to date with the shop: a delta over the
// change feed, or a full copy in place with up to four ranged fetchers per entity.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::engine {

// A profile's sales cache, shared by every open session of that profile. `lock` guards
// the cache for one group of calls, never across a shop request; `runs` serialises the
// synchronisations of the profile (a waiting one is queued, it holds no thread).
struct SharedSales {
  explicit SharedSales(vrk::store::SalesCache c) : cache(std::move(c)) {}
  std::mutex lock;
  vrk::base::Turns runs;
  vrk::store::SalesCache cache;
};

struct SalesSyncReport {
  SyncMode mode = SyncMode::delta;
  std::uint64_t orders = 0;     // in the cache after the run
  std::uint64_t customers = 0;  // in the cache after the run
  std::uint64_t changed = 0;    // ids refreshed by a delta, rows written by a full copy
};

// The delta's answer: the number of order and customer ids it refreshed, or the feed's
// request for a resynchronisation.
using SalesDeltaOutcome = std::variant<std::uint64_t, ResyncAsked>;

vrk::base::Result<SalesSyncReport> sync_sales(const vrk::shop::ShopConnector& connector, SharedSales& sales,
                                              bool full, const ProgressFn& progress);
vrk::base::Result<SalesDeltaOutcome> sales_delta(const vrk::shop::ShopConnector& connector, SharedSales& sales,
                                                 std::uint64_t cursor);
// Answers the number of rows written, orders and customers together.
vrk::base::Result<std::uint64_t> sales_full_copy(const vrk::shop::ShopConnector& connector, SharedSales& sales,
                                                 const ProgressFn& progress);

std::string write_sales_sync_report(const SalesSyncReport& r);
// "null" for no report.
std::string sales_report_json(const std::optional<SalesSyncReport>& r);

}  // namespace vrk::engine

template <>
struct vrk::base::Members<vrk::engine::SalesSyncReport> {
  using R = vrk::engine::SalesSyncReport;
  static constexpr std::string_view name = "SalesSyncReport";
  static constexpr auto list = std::tuple{member("mode", &R::mode), member("orders", &R::orders),
                                          member("customers", &R::customers), member("changed", &R::changed)};
};
