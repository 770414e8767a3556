#pragma once
// settings.db: the journal of bulk actions and the key/value settings.
// Callers hold the JournalState lock for every call on a Journal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/store/database.hpp"

namespace vrk::store {

// The limits callers pass to the queries.
inline constexpr std::uint32_t journal_list_limit = 200;
inline constexpr std::uint32_t journal_detail_limit = 5000;
inline constexpr std::uint32_t journal_all_changes = 4294967295u;
inline constexpr std::uint32_t product_history_limit = 200;

// The action to open.
struct NewAction {
  std::optional<std::int64_t> undo_of;  // the action this one reverts
  std::string profile_id;
  std::string station;
  std::string kind;
  std::string label;
  std::string params;  // may be empty
  // The run's entity kind ("product", "order", "customer", "group", "cart_rule",
  // "category"), as the bulk rows chose it from the plan's fields; none for actions that
  // touch no entity. An undo given none takes the entity of the action it reverts.
  std::optional<std::string> entity;
};

// One change of a plan.
struct PlanChange {
  std::uint64_t id = 0;  // entity id, kept as a SQLite integer
  std::string field;
  std::string old;
  std::string new_;
  friend bool operator==(const PlanChange&, const PlanChange&) = default;
};

// The outcome of one entity of a batch: "ok", "conflict" or "error".
struct ChangeOutcome {
  std::string status;
  std::int64_t id = 0;
  std::optional<std::string> message;
  // A conflict's current values as the shop answered them (a JSON object's text).
  std::optional<std::string> current = std::nullopt;
};

struct JournalActionEntry {
  std::int64_t id = 0;
  std::string kind;
  std::string label;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string status;  // running | done | stopped
  std::int64_t ok = 0;
  std::int64_t conflicts = 0;
  std::int64_t errors = 0;
  std::optional<std::string> message;  // stop reason
  std::optional<std::int64_t> undo_of;
  std::optional<std::int64_t> undone_by;  // highest id among the actions reverting this one
  std::int64_t pending = 0;               // entities with a change still pending
  friend bool operator==(const JournalActionEntry&, const JournalActionEntry&) = default;
};

struct JournalChange {
  std::int64_t product_id = 0;
  std::string field;
  std::string old;
  std::string new_;
  std::string status;
  std::optional<std::string> message;
  friend bool operator==(const JournalChange&, const JournalChange&) = default;
};

struct ProductHistoryEntry {
  std::int64_t action_id = 0;
  std::string label;
  std::int64_t started_at = 0;
  std::string field;
  std::string old;
  std::string new_;
  std::string status;
  std::optional<std::string> message;
  friend bool operator==(const ProductHistoryEntry&, const ProductHistoryEntry&) = default;
};

// An action and the changes an undo or a retry works from.
struct JournalPlan {
  JournalActionEntry action;
  std::vector<PlanChange> changes;
  std::string profile_id;  // the profile the action was applied to
  // A retry of conflicts: per change, the shop's value the conflict met (a JSON value's
  // text), when its answer carried one; empty for other plans.
  std::vector<std::optional<std::string>> currents = {};
};

// The handle of settings.db: one connection, closed when dropped.
class Journal {
public:
  Database& db() { return db_; }

private:
  friend Result<Journal> open_journal(const std::filesystem::path& path);
  explicit Journal(Database db) : db_(std::move(db)) {}
  Database db_;
};

inline constexpr std::int32_t journal_schema_version = 6;

// Opens the file (created when missing) and brings its schema forward step by step.
Result<Journal> open_journal(const std::filesystem::path& path);
Result<std::optional<std::string>> ui_state_get(Journal& journal, std::string_view key);
Status ui_state_set(Journal& journal, std::string_view key, std::string_view value);
// A complete, consistent copy (write-ahead log included) to `target`, replaced when present.
Status backup_journal(Journal& journal, const std::filesystem::path& target);
// "journal : " followed by the library's message.
AppError journal_error(std::string_view message);

Result<std::int64_t> begin_action(Journal& journal, const NewAction& action, std::int64_t started_at,
                                  std::span<const PlanChange> changes);
// Also clears the rows' in-flight mark.
Status record_outcomes(Journal& journal, std::int64_t action_id, std::span<const ChangeOutcome> outcomes);
// Marks the pending rows of these entities as posted without an answer yet, in one
// transaction; called before the batch goes out.
Status mark_in_flight(Journal& journal, std::int64_t action_id, std::span<const std::int64_t> entity_ids);
// The batch was refused whole (nothing applied): its rows are plain pending again.
Status clear_in_flight(Journal& journal, std::int64_t action_id);
// At start-up, with the data folder to ourselves: every row still marked in flight gets the
// outcome "error" with `message` (the shop may have applied it); the counts of closed
// actions follow. One transaction.
Status settle_in_flight_changes(Journal& journal, std::string_view message);
// The changes of `action_id` that its retry `retry_id` applied, or found applied, become ok
// with the retry's message; the action's counts are taken again.
Status settle_retried_changes(Journal& journal, std::int64_t action_id, std::int64_t retry_id);
Status finish_action(Journal& journal, std::int64_t action_id, std::int64_t finished_at,
                     std::optional<std::string_view> stop_reason);
// Closes as stopped, with `reason` and their counts, the actions an earlier run of the
// program left running (it ended during a bulk run, or could not close the action).
Status stop_running_actions(Journal& journal, std::int64_t finished_at, std::string_view reason);
Result<std::vector<JournalActionEntry>> list_actions(Journal& journal, std::string_view profile_id,
                                                     std::uint32_t limit);
Result<std::vector<JournalChange>> action_changes(Journal& journal, std::int64_t action_id, std::uint32_t limit);
Result<std::vector<ProductHistoryEntry>> product_history(Journal& journal, std::string_view profile_id,
                                                         std::int64_t entity_id, std::uint32_t limit);
// The action and its changes in status "ok"; Validation "action introuvable" when missing.
Result<JournalPlan> undo_plan(Journal& journal, std::int64_t action_id);
// The action and its changes whose status is one of `statuses`, in plan order.
Result<JournalPlan> retry_plan(Journal& journal, std::int64_t action_id, std::span<const std::string> statuses);

namespace detail {
// One schema step: its batch and the statement that records it, run in one transaction.
struct Migration {
  std::string_view batch;
  std::string_view bump;
};
std::span<const Migration> journal_migrations();
}  // namespace detail

}  // namespace vrk::store
