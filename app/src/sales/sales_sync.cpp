#include "sales/sales_sync.hpp"

#include "activity.hpp"
#include "sales/sales_copy.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

vrk::engine::ProgressFn emit_sales_progress(App& app) {
  return [&app](const vrk::engine::SyncProgress& p) {
    report_activity_progress(app, "sales", p.done, p.total, p.mode == vrk::engine::SyncMode::full);
    app.emit("sales-progress", vrk::engine::write_sync_progress(p));
  };
}

namespace {

Result<std::string> run_sales_sync(App& app, const std::shared_ptr<ShopSession>& shop, bool full) {
  RunTurn turn(shop->sales_sync_busy, shop->sales_cache->runs);
  start_activity(app, "sales", full ? "Commandes et clients · copie complète" : "Commandes et clients");
  auto report = vrk::engine::sync_sales(*shop->connector, *shop->sales_cache, full, emit_sales_progress(app));
  // The activity is finished before the turn passes on, so the next run's record is its own.
  if (!report) {
    finish_activity(app, "sales", ActivityError{vrk::base::app_error_display(report.error())});
    return fail(report.error());
  }
  finish_activity(
      app, "sales",
      ActivitySummary{count_of(report->orders, "commande") + " · " + count_of(report->customers, "client")});
  return vrk::engine::sales_report_json(*report);
}

}  // namespace

void sales_sync(const AppHandle& app, const std::shared_ptr<ShopSession>& shop, bool full,
                RunAnswer<std::string> answer) {
  // A failed meta request is the caller's answer; only a real answer says "no feed".
  auto supported = check_sales_changes(*shop);
  if (!supported) return answer(fail(supported.error()));
  if (!*supported) return answer(vrk::engine::sales_report_json(std::nullopt));
  // Sessions of one profile share the cache file: their runs go one after the other.
  queue_run(app, shop->sales_cache->runs,
            [app, shop, full, answer = std::move(answer)] { answer(run_sales_sync(*app, shop, full)); });
}

}  // namespace vrk::app
