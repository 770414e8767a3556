#pragma once
// Plans built from a journal action: the undo that writes back what it replaced, and the
// retry that sends again what failed, stayed unsent or met a conflict.

#include <cstdint>

#include "current.hpp"
#include "journal_state.hpp"
#include "plans/plan.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app {

// Only actions of the open profile: another shop's ids mean nothing here.
vrk::base::Result<PlanSummary> undo_preview(JournalState& journal, ShopSession& shop, std::int64_t action_id);
vrk::base::Result<PlanSummary> journal_retry_preview(JournalState& journal, ShopSession& shop,
                                                     std::int64_t action_id, bool force);

}  // namespace vrk::app
