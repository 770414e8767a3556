#include "vrk/store/journal.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>
#include <tuple>

#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/store/import_lookups.hpp"

namespace vrk::store {

using vrk::base::fail;

namespace {

constexpr std::string_view migration_1 = R"(
CREATE TABLE actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id TEXT NOT NULL,
    station TEXT NOT NULL,
    kind TEXT NOT NULL,
    label TEXT NOT NULL,
    params TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    status TEXT NOT NULL,            -- running | done | stopped
    ok INTEGER NOT NULL DEFAULT 0,
    conflicts INTEGER NOT NULL DEFAULT 0,
    errors INTEGER NOT NULL DEFAULT 0,
    message TEXT,
    undo_of INTEGER REFERENCES actions (id)
);
CREATE TABLE changes (
    action_id INTEGER NOT NULL REFERENCES actions (id),
    product_id INTEGER NOT NULL,
    field TEXT NOT NULL,
    old TEXT NOT NULL,
    new TEXT NOT NULL,
    status TEXT NOT NULL,            -- pending | ok | conflict | error
    message TEXT,
    PRIMARY KEY (action_id, product_id, field)
);
)";

constexpr std::string_view migration_2 = R"(
CREATE TABLE ui_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

constexpr std::string_view migration_3 = R"(
CREATE INDEX changes_product ON changes (product_id);
)";

// The entity each action touched, so that the product history leaves out undos and retries
// of orders, customers, groups, cart rules and categories. Older actions get it from their
// change fields, the way the bulk rows choose the run's entity; actions without changes
// keep none. The index serves the undo state of the journal list.
constexpr std::string_view migration_4 = R"(
ALTER TABLE actions ADD COLUMN entity TEXT;
UPDATE actions SET entity = CASE
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id
                 AND c.field IN ('state', 'stateQuiet', 'tracking')) THEN 'order'
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id
                 AND c.field IN ('newsletter', 'groups')) THEN 'customer'
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id
                 AND c.field IN ('groupName', 'groupCreate', 'groupDelete', 'groupReduction',
                                 'groupShowPrices', 'groupTaxIncluded')) THEN 'group'
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id
                 AND c.field = 'cartRuleDelete') THEN 'cart_rule'
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id
                 AND c.field IN ('categoryName', 'categoryTexts', 'categoryImage', 'categoryActive',
                                 'categoryParent', 'categoryCreate', 'categoryPosition')) THEN 'category'
    WHEN EXISTS (SELECT 1 FROM changes c WHERE c.action_id = actions.id) THEN 'product'
END;
CREATE INDEX actions_undo_of ON actions (undo_of);
)";

// Rows of a batch posted and not yet answered: the shop may have applied them. Set before
// the post, cleared with the outcome; rows still set at start-up get an unknown outcome.
constexpr std::string_view migration_5 = R"(
ALTER TABLE changes ADD COLUMN in_flight INTEGER NOT NULL DEFAULT 0;
)";

// The shop's value a conflict met, per change, as the JSON value the shop answered: a force
// expects it (and overwrites nothing else), and journals it as what it replaced.
constexpr std::string_view migration_6 = R"(
ALTER TABLE changes ADD COLUMN current TEXT;
)";

// The version bumps are whole statements of their own: no SQL is built from numbers.
constexpr std::array<detail::Migration, 6> migrations{{
    {migration_1, "PRAGMA user_version = 1"},
    {migration_2, "PRAGMA user_version = 2"},
    {migration_3, "PRAGMA user_version = 3"},
    {migration_4, "PRAGMA user_version = 4"},
    {migration_5, "PRAGMA user_version = 5"},
    {migration_6, "PRAGMA user_version = 6"},
}};
static_assert(migrations.size() == journal_schema_version);

constexpr std::string_view sql_ui_state_get = "SELECT value FROM ui_state WHERE key = ?1";
constexpr std::string_view sql_ui_state_set =
    "INSERT INTO ui_state (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2";

constexpr std::string_view sql_insert_action =
    "INSERT INTO actions (profile_id, station, kind, label, params, started_at, status, undo_of, entity)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'running', ?7,\n"
    "                     COALESCE(?8, (SELECT entity FROM actions WHERE id = ?7)))";
constexpr std::string_view sql_insert_change =
    "INSERT INTO changes (action_id, product_id, field, old, new, status) VALUES (?1, ?2, ?3, ?4, ?5, 'pending')";
// Each change of the entity takes its own field's value from the row's current values (the
// quiet state change is held under "state").
constexpr std::string_view sql_record_outcome =
    "UPDATE changes SET status = ?3, message = ?4, in_flight = 0,\n"
    "       current = CASE WHEN ?5 IS NULL OR NOT json_valid(?5) THEN NULL\n"
    "                      ELSE COALESCE(?5 -> ('$.\"' || field || '\"'),\n"
    "                                    CASE WHEN field = 'stateQuiet' THEN ?5 -> '$.state' END) END\n"
    " WHERE action_id = ?1 AND product_id = ?2";
// A run of alike outcomes, and a batch's in-flight mark, each in one statement over a JSON
// array of ids rather than in one statement per entity, 500 of them a batch.
constexpr std::string_view sql_record_outcome_of_ids =
    "UPDATE changes SET status = ?2, message = NULL, current = NULL, in_flight = 0\n"
    " WHERE action_id = ?1 AND product_id IN (SELECT value FROM json_each(?3))";
constexpr std::string_view sql_mark_in_flight =
    "UPDATE changes SET in_flight = 1\n"
    " WHERE action_id = ?1 AND product_id IN (SELECT value FROM json_each(?2)) AND status = 'pending'";
constexpr std::string_view sql_clear_in_flight = "UPDATE changes SET in_flight = 0 WHERE action_id = ?1";
// Closed actions keep counts taken when they closed: the settled rows join their errors.
// Running ones are counted when they are stopped.
constexpr std::string_view sql_count_settled =
    "UPDATE actions SET errors = errors + (SELECT COUNT(DISTINCT c.product_id) FROM changes c\n"
    "                                       WHERE c.action_id = actions.id AND c.in_flight = 1)\n"
    " WHERE status <> 'running' AND id IN (SELECT action_id FROM changes WHERE in_flight = 1)";
constexpr std::string_view sql_settle_in_flight =
    "UPDATE changes SET status = 'error', message = ?1, in_flight = 0 WHERE in_flight = 1";
// An action counts what its preview counted: each entity once (a product, an order, a
// customer, whatever fields changed), and each combination a creation line brings. A
// combination line creates when its new text is an array whose first element has no id.
#define KVR_COMBINATION_CREATION                                                    \
  "c.field = 'combinations' AND json_valid(c.new) AND json_type(c.new) = 'array'\n" \
  "               AND json_array_length(c.new) > 0 AND json_type(c.new, '$[0].id') IS NULL"
#define KVR_COUNT(status)                                                                             \
  "((SELECT COUNT(DISTINCT c.product_id) FROM changes c WHERE c.action_id = actions.id\n"             \
  "             AND c.status = '" status "' AND NOT (" KVR_COMBINATION_CREATION "))\n"                \
  "  + (SELECT COALESCE(SUM(json_array_length(c.new)), 0) FROM changes c\n"                           \
  "             WHERE c.action_id = actions.id AND c.status = '" status "' AND " KVR_COMBINATION_CREATION \
  "))"
#define KVR_COUNTS \
  "ok = " KVR_COUNT("ok") ",\n  conflicts = " KVR_COUNT("conflict") ",\n  errors = " KVR_COUNT("error")
// The changes of an action that a retry of it applied (or found applied) are settled with the
// retry's outcome; the action's counts are taken again.
constexpr std::string_view sql_settle_retried =
    "UPDATE changes SET status = 'ok', in_flight = 0,\n"
    "       message = COALESCE((SELECT r.message FROM changes r WHERE r.action_id = ?2\n"
    "                            AND r.product_id = changes.product_id AND r.field = changes.field),\n"
    "                          'relancée : action #' || ?2)\n"
    " WHERE action_id = ?1 AND status IN ('error', 'pending', 'conflict')\n"
    "   AND EXISTS (SELECT 1 FROM changes r WHERE r.action_id = ?2 AND r.product_id = changes.product_id\n"
    "               AND r.field = changes.field AND r.new = changes.new AND r.status = 'ok')";
constexpr std::string_view sql_recount_action = "UPDATE actions SET " KVR_COUNTS " WHERE id = ?1";
constexpr std::string_view sql_finish_action =
    "UPDATE actions SET finished_at = ?2, status = ?3, message = ?4,\n  " KVR_COUNTS "\n WHERE id = ?1";
constexpr std::string_view sql_stop_running =
    "UPDATE actions SET finished_at = ?1, status = 'stopped', message = ?2,\n  " KVR_COUNTS
    "\n WHERE status = 'running'";
#undef KVR_COUNTS
#undef KVR_COUNT
#undef KVR_COMBINATION_CREATION

#define KVR_ACTION_COLUMNS                                                                           \
  "SELECT a.id, a.kind, a.label, a.started_at, a.finished_at, a.status, a.ok, a.conflicts, a.errors,\n" \
  "                        a.message, a.undo_of, (SELECT MAX(u.id) FROM actions u WHERE u.undo_of = a.id),\n" \
  "                        (SELECT COUNT(DISTINCT c.product_id) FROM changes c\n"                              \
  "                          WHERE c.action_id = a.id AND c.status = 'pending')\n"
constexpr std::string_view sql_list_actions =
    KVR_ACTION_COLUMNS "                 FROM actions a WHERE a.profile_id = ?1 ORDER BY a.id DESC LIMIT ?2";
// One action by id, whatever its age (undo and retry).
constexpr std::string_view sql_action_by_id =
    KVR_ACTION_COLUMNS "                        , a.profile_id FROM actions a WHERE a.id = ?1";
#undef KVR_ACTION_COLUMNS

constexpr std::string_view sql_action_changes =
    "SELECT product_id, field, old, new, status, message FROM changes WHERE action_id = ?1 ORDER BY rowid LIMIT ?2";
constexpr std::string_view sql_change_currents =
    "SELECT product_id, field, current FROM changes WHERE action_id = ?1 AND status = 'conflict'";
constexpr std::string_view sql_ok_changes =
    "SELECT product_id, field, old, new FROM changes WHERE action_id = ?1 AND status = 'ok'";
constexpr std::string_view sql_applied_image_changes =
    "SELECT c.product_id, c.field, c.old, c.new FROM changes c JOIN actions a ON a.id = c.action_id\n"
    "                 WHERE a.profile_id = ?1 AND c.field IN ('images', 'create') AND c.status = 'ok'\n"
    "                 ORDER BY a.id, c.rowid";
constexpr std::string_view sql_product_history =
    "SELECT a.id, a.label, a.started_at, c.field, c.old, c.new, c.status, c.message\n"
    "                 FROM changes c JOIN actions a ON a.id = c.action_id\n"
    "                 WHERE c.product_id = ?1 AND a.profile_id = ?2\n"
    R"(                   AND a.kind NOT LIKE 'order\_%' ESCAPE '\' AND a.kind NOT LIKE 'customer\_%' ESCAPE '\')"
    "\n"
    R"(                   AND a.kind NOT LIKE 'category\_%' ESCAPE '\' AND a.kind <> 'export')"
    "\n"
    "                   AND COALESCE(a.entity, 'product') = 'product'\n"
    "                 ORDER BY a.id DESC, c.rowid LIMIT ?3";

JournalActionEntry read_action(Row& r) {
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::string>(2),
          r.get<std::int64_t>(3),
          r.get<std::optional<std::int64_t>>(4),
          r.get<std::string>(5),
          r.get<std::int64_t>(6),
          r.get<std::int64_t>(7),
          r.get<std::int64_t>(8),
          r.get<std::optional<std::string>>(9),
          r.get<std::optional<std::int64_t>>(10),
          r.get<std::optional<std::int64_t>>(11),
          r.get<std::int64_t>(12)};
}

JournalChange read_change(Row& r) {
  return {r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
          r.get<std::string>(3),  r.get<std::string>(4), r.get<std::optional<std::string>>(5)};
}

PlanChange read_plan_change(Row& r) {
  return {static_cast<std::uint64_t>(r.get<std::int64_t>(0)), r.get<std::string>(1), r.get<std::string>(2),
          r.get<std::string>(3)};
}

Status migrate(Database& db, std::uint32_t from) {
  for (std::size_t n = from; n < migrations.size(); ++n) {
    // The step and its version bump commit together, so a step cut short is redone whole.
    VRK_TRY(tx, db.begin());
    VRK_CHECK(db.exec(migrations[n].batch));
    VRK_CHECK(db.exec(migrations[n].bump));
    VRK_CHECK(tx.commit());
  }
  return {};
}

// "[5,7,…]": ids as json_each reads them back, each an integer.
template <class Ids>
std::string id_array(const Ids& ids) {
  std::string out = "[";
  for (std::int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  out += ']';
  return out;
}

// The action and its profile, with no change yet.
Result<JournalPlan> action_by_id(Database& db, std::int64_t action_id) {
  VRK_TRY(st, db.cached(sql_action_by_id));
  VRK_CHECK(st.bind(action_id));
  VRK_TRY(entry, st.first([](Row& r) { return JournalPlan{read_action(r), {}, r.get<std::string>(13)}; }));
  if (!entry) return fail(AppError::validation("action introuvable"));
  return std::move(*entry);
}

}  // namespace

std::span<const detail::Migration> detail::journal_migrations() { return migrations; }

AppError journal_error(std::string_view message) { return vrk::base::layer_error(Layer::Journal, message); }

Result<Journal> open_journal(const std::filesystem::path& path) {
  VRK_TRY(db, Database::open(path.string(), Layer::Journal));
  VRK_CHECK(db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
  std::uint32_t version = 0;
  {
    VRK_TRY(st, db.prepare("PRAGMA user_version"));
    VRK_TRY(v, st.first([](Row& r) { return r.get<std::uint32_t>(0); }));
    version = v.value_or(0);
  }
  // A newer program's file (higher version) is used unchanged.
  VRK_CHECK(migrate(db, version));
  return Journal(std::move(db));
}

Result<std::optional<std::string>> ui_state_get(Journal& journal, std::string_view key) {
  VRK_TRY(st, journal.db().prepare(sql_ui_state_get));
  VRK_CHECK(st.bind(key));
  return st.first([](Row& r) { return r.get<std::string>(0); });
}

Status ui_state_set(Journal& journal, std::string_view key, std::string_view value) {
  VRK_TRY(st, journal.db().prepare(sql_ui_state_set));
  return st.execute(key, value);
}

Status backup_journal(Journal& journal, const std::filesystem::path& target) {
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  VRK_TRY(st, journal.db().prepare("VACUUM INTO ?1"));
  return st.execute(vrk::base::utf8_sanitize(target.string()));
}

Result<std::int64_t> begin_action(Journal& journal, const NewAction& action, std::int64_t started_at,
                                  std::span<const PlanChange> changes) {
  Database& db = journal.db();
  VRK_TRY(tx, db.begin());
  {
    VRK_TRY(st, db.cached(sql_insert_action));
    VRK_CHECK(st.execute(action.profile_id, action.station, action.kind, action.label, action.params,
                         started_at, action.undo_of, action.entity));
  }
  const std::int64_t action_id = db.last_insert_rowid();
  if (!changes.empty()) {
    VRK_TRY(st, db.cached(sql_insert_change));
    for (const PlanChange& c : changes) {
      VRK_CHECK(st.execute(action_id, static_cast<std::int64_t>(c.id), c.field, c.old, c.new_));
    }
  }
  VRK_CHECK(tx.commit());
  return action_id;
}

Status record_outcomes(Journal& journal, std::int64_t action_id, std::span<const ChangeOutcome> outcomes) {
  Database& db = journal.db();
  VRK_TRY(tx, db.begin());
  // In their order: a run of outcomes of one status without a message (most of a batch) in
  // one statement, any other outcome in one of its own.
  std::vector<std::int64_t> run;
  for (std::size_t i = 0; i < outcomes.size();) {
    const ChangeOutcome& o = outcomes[i];
    if (o.message || o.current) {
      VRK_TRY(st, db.cached(sql_record_outcome));
      VRK_CHECK(st.execute(action_id, o.id, o.status, o.message, o.current));
      ++i;
      continue;
    }
    run.clear();
    std::size_t end = i;
    for (; end < outcomes.size() && !outcomes[end].message && !outcomes[end].current &&
           outcomes[end].status == o.status;
         ++end)
      run.push_back(outcomes[end].id);
    VRK_TRY(st, db.cached(sql_record_outcome_of_ids));
    VRK_CHECK(st.execute(action_id, o.status, id_array(run)));
    i = end;
  }
  return tx.commit();
}

Status mark_in_flight(Journal& journal, std::int64_t action_id, std::span<const std::int64_t> entity_ids) {
  Database& db = journal.db();
  VRK_TRY(tx, db.begin());
  if (!entity_ids.empty()) {
    VRK_TRY(st, db.cached(sql_mark_in_flight));
    VRK_CHECK(st.execute(action_id, id_array(entity_ids)));
  }
  return tx.commit();
}

Status clear_in_flight(Journal& journal, std::int64_t action_id) {
  VRK_TRY(st, journal.db().prepare(sql_clear_in_flight));
  return st.execute(action_id);
}

Status settle_in_flight_changes(Journal& journal, std::string_view message) {
  Database& db = journal.db();
  VRK_TRY(tx, db.begin());
  VRK_CHECK(db.exec(sql_count_settled));
  VRK_TRY(st, db.prepare(sql_settle_in_flight));
  VRK_CHECK(st.execute(message));
  return tx.commit();
}

Status settle_retried_changes(Journal& journal, std::int64_t action_id, std::int64_t retry_id) {
  Database& db = journal.db();
  VRK_TRY(tx, db.begin());
  VRK_TRY(settle, db.prepare(sql_settle_retried));
  VRK_CHECK(settle.execute(action_id, retry_id));
  VRK_TRY(recount, db.prepare(sql_recount_action));
  VRK_CHECK(recount.execute(action_id));
  return tx.commit();
}

Status finish_action(Journal& journal, std::int64_t action_id, std::int64_t finished_at,
                     std::optional<std::string_view> stop_reason) {
  VRK_TRY(st, journal.db().prepare(sql_finish_action));
  const std::string_view status = stop_reason ? "stopped" : "done";
  return st.execute(action_id, finished_at, status, stop_reason);
}

Status stop_running_actions(Journal& journal, std::int64_t finished_at, std::string_view reason) {
  VRK_TRY(st, journal.db().prepare(sql_stop_running));
  return st.execute(finished_at, reason);
}

Result<std::vector<JournalActionEntry>> list_actions(Journal& journal, std::string_view profile_id,
                                                     std::uint32_t limit) {
  VRK_TRY(st, journal.db().cached(sql_list_actions));
  VRK_CHECK(st.bind(profile_id, limit));
  return st.rows(read_action);
}

Result<std::vector<JournalChange>> action_changes(Journal& journal, std::int64_t action_id, std::uint32_t limit) {
  VRK_TRY(st, journal.db().cached(sql_action_changes));
  VRK_CHECK(st.bind(action_id, limit));
  return st.rows(read_change);
}

Result<std::vector<ProductHistoryEntry>> product_history(Journal& journal, std::string_view profile_id,
                                                         std::int64_t entity_id, std::uint32_t limit) {
  VRK_TRY(st, journal.db().cached(sql_product_history));
  VRK_CHECK(st.bind(entity_id, profile_id, limit));
  return st.rows([](Row& r) {
    return ProductHistoryEntry{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::int64_t>(2),
                               r.get<std::string>(3),  r.get<std::string>(4), r.get<std::string>(5),
                               r.get<std::string>(6),  r.get<std::optional<std::string>>(7)};
  });
}

Result<std::vector<PlanChange>> applied_image_changes(Journal& journal, std::string_view profile_id) {
  VRK_TRY(st, journal.db().cached(sql_applied_image_changes));
  VRK_CHECK(st.bind(profile_id));
  return st.rows(read_plan_change);
}

Result<JournalPlan> undo_plan(Journal& journal, std::int64_t action_id) {
  VRK_TRY(plan, action_by_id(journal.db(), action_id));
  VRK_TRY(st, journal.db().cached(sql_ok_changes));
  VRK_CHECK(st.bind(action_id));
  VRK_TRY(changes, st.rows(read_plan_change));
  plan.changes = std::move(changes);
  return plan;
}

Result<JournalPlan> retry_plan(Journal& journal, std::int64_t action_id, std::span<const std::string> statuses) {
  VRK_TRY(plan, action_by_id(journal.db(), action_id));
  VRK_TRY(all, action_changes(journal, action_id, journal_all_changes));
  for (JournalChange& c : all) {
    if (std::find(statuses.begin(), statuses.end(), c.status) == statuses.end()) continue;
    plan.changes.push_back(
        {static_cast<std::uint64_t>(c.product_id), std::move(c.field), std::move(c.old), std::move(c.new_)});
  }
  if (std::find(statuses.begin(), statuses.end(), "conflict") == statuses.end()) return plan;
  VRK_TRY(st, journal.db().cached(sql_change_currents));
  VRK_CHECK(st.bind(action_id));
  VRK_TRY(rows, st.rows([](Row& r) {
    return std::tuple{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2)};
  }));
  std::map<std::pair<std::int64_t, std::string>, std::string> held;
  for (auto& [id, field, value] : rows)
    if (value) held.emplace(std::pair{id, std::move(field)}, std::move(*value));
  plan.currents.reserve(plan.changes.size());
  for (const PlanChange& c : plan.changes) {
    const auto it = held.find({static_cast<std::int64_t>(c.id), c.field});
    plan.currents.push_back(it == held.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  return plan;
}

}  // namespace vrk::store
