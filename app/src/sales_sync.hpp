#pragma once
// The sales synchronisation of the open shop, with the activity and progress the page follows.

#include <memory>
#include <string>

#include "app.hpp"
#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/engine/sales_sync.hpp"

namespace vrk::app {

// Each progress updates the "sales" activity, then goes out as "sales-progress".
vrk::engine::ProgressFn emit_sales_progress(App& app);

// Waits for a running sales synchronisation of the shop, then runs one; answers the
// report, or null when the module offers no sales change feed.
vrk::base::Result<std::string> sales_sync(App& app, const std::shared_ptr<ShopSession>& shop, bool full);

}  // namespace vrk::app
