#include "accounting/accounting.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/sales_report.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

namespace {

// Orders in such a state are sales: paid, and not closed by a cancellation or a refund.
// A delivered state is closed too, and its orders count.
bool is_sales_state(const vrk::records::OrderState& s) {
  return s.paid && (!s.closed || s.delivery);
}

}  // namespace

Result<vrk::store::SalesReport> report_sales(ShopSession& shop, std::string_view from, std::string_view to) {
  if (!sales_copy_available(shop))
    return fail(
        AppError::validation("rapport indisponible : ouvrez d'abord Commandes pour copier les commandes en "
                             "local (module vrkbridge 0.16 ou plus)"));
  // One state of the cache for the figures, the lists and the time.
  std::lock_guard lock(shop.sales_cache->lock);
  auto& cache = shop.sales_cache->cache;
  VRK_TRY(states, vrk::store::sales_state_list_states(cache));
  std::vector<std::uint64_t> sales_states;
  for (const auto& state : states)
    if (is_sales_state(state)) sales_states.push_back(state.id);
  vrk::store::SalesReport out;
  VRK_TRY(totals, vrk::store::sales_totals(cache, from, to, sales_states));
  VRK_TRY(carriers, vrk::store::sales_state_list_refs(cache, "carriers"));
  VRK_TRY(synced_at, vrk::store::sales_state_get(cache, "synced_at"));
  out.totals = std::move(totals);
  out.states = std::move(states);
  out.carriers = std::move(carriers);
  out.cached_at = read_stored_time(synced_at);
  return out;
}

Result<vrk::records::StockReport> report_stock(ShopSession& shop) {
  std::lock_guard lock(shop.catalog_cache->lock);
  return vrk::store::stock_summary(shop.catalog_cache->cache);
}

}  // namespace vrk::app
