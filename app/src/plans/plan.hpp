#pragma once
// Plans: what a preview computed, waiting in the open shop's slot until bulk_apply takes
// it; the plan ids; and the flags of the one bulk run the program allows at a time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/store/journal.hpp"

namespace vrk::app {

struct ShopSession;

// One line: entity id, field key, old and new texts (typed only when applied).
using PlanChange = vrk::store::PlanChange;

struct StoredPlan {
  std::uint64_t plan_id = 0;
  std::string kind;   // "price", "categories", "cells", "undo", "retry", "retry_force", …
  std::string label;  // French; becomes the journal action's and the activity's label
  std::string params;  // JSON text, may be empty
  std::optional<std::uint64_t> undo_of;
  std::vector<PlanChange> lines;  // every line, never cut
  // Entities whose rows go with the force mark: the lines of a forced retry whose conflict
  // left no value to expect instead.
  std::vector<std::uint64_t> forced = {};
};

// A fresh plan id: unique within this run of the program (strictly increasing), mixed
// with the clock, below 2^53 so the page holds it exactly. Thread-safe.
std::uint64_t new_plan_id();

// The journal keys changes by entity and field, so a plan holds at most one line for
// each: of two such lines the later one stays (where it stands) and the earlier goes.
void later_line_wins(std::vector<PlanChange>& lines);

// The open shop's single plan slot.
class PlanSlot {
public:
  // Replaces whatever waits; a plan without an id gets a fresh one. Applies
  // later_line_wins as a last guard (previews call it themselves before counting).
  // Answers the plan id.
  std::uint64_t put(StoredPlan plan);
  // The waiting plan when its id is `plan_id` (the slot is then empty); otherwise
  // nothing, the slot unchanged.
  std::optional<StoredPlan> take(std::uint64_t plan_id);
  // Empties the slot (a preview refused as a whole).
  void clear();
  std::optional<std::uint64_t> waiting_id();

private:
  std::mutex m_;
  std::optional<StoredPlan> plan_;
};

// Stores a plan without params or undoOf under a new id, answering that id.
std::uint64_t store_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                         std::vector<PlanChange> lines);
// The same with the plan's parameters (JSON text, journaled with the action).
std::uint64_t store_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                         std::vector<PlanChange> lines, std::string params);

// Program-wide: one bulk run at a time whatever shop is open, and bulk_cancel reaches it.
// `installing` counts the update installations under way; no run starts while it is not 0.
struct BulkFlags {
  std::atomic<bool> busy{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<unsigned> installing{0};
};

// The stop reason of the actions found running at start-up.
inline constexpr std::string_view interrupted_run_reason = "programme arrêté avant la fin de l'envoi";

// The preview answer {planId, label, lines} (lines: the number of plan lines).
struct PlanSummary {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t lines = 0;
  // What a forced retry writes over, for its confirmation: "{current} remplacé par {planned}"
  // for one line, the count and the first few for more.
  std::optional<std::string> overwrites = std::nullopt;
};
std::string plan_to_json(const PlanSummary& summary);
std::string plan_answer_to_json(const PlanSummary& summary);

}  // namespace vrk::app
