#pragma once
// The sales synchronisation of the open shop, with the activity and progress the page follows.

#include <memory>
#include <string>

#include "app.hpp"
#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/engine/sales_sync.hpp"

namespace vrk::app {

// The "sales-progress" payload: the sync progress, with, for a full copy, the part being
// copied ("orders" or "customers") and its own "partDone" and "partTotal".
std::string sales_progress_json(const vrk::engine::SyncProgress& p);
// Each progress updates the "sales" activity, then goes out as "sales-progress".
vrk::engine::ProgressFn emit_sales_progress(App& app);

// Runs a sales synchronisation of the shop once the runs queued before it on the profile's
// cache are done (waiting, it holds no worker); answers the report through `answer`, or
// null at once when the module offers no sales change feed.
void sales_sync(const AppHandle& app, const std::shared_ptr<ShopSession>& shop, bool full,
                RunAnswer<std::string> answer);

}  // namespace vrk::app
