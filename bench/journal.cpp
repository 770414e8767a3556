// The journal on a real settings.db: writing a large run, listing, looking up an action to undo,
// each beside its floor: plain prepared SQLite statements on the same schema and rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plain_rows.hpp"
#include "temp_folder.hpp"
#include "vrk/store/journal.hpp"

namespace {

using namespace vrk::store;
namespace fs = std::filesystem;

using vrk::bench::TempFolder;

// Times begin_action with 50,000 changes, list_actions and undo_plan, and pairs each with a
// benchmark that does the matching work through the SQLite C API. The insert pair begins every
// iteration on a new database file, prepared while the timer is paused. The list and undo pairs
// each build the same 10,000-action journal first, and their plain halves run on the journal's own
// connection, so both sides read the same content. Failed set-up throws, and a wrong row count or
// result marks the run as skipped with an error.
Journal open_or_die(const fs::path& p) {
  auto j = open_journal(p);
  if (!j) throw std::runtime_error(j.error().text());
  // *j is an lvalue, so without the move the return would ask for a copy of the Journal.
  return std::move(*j);
}

NewAction price_action() {
  NewAction a;
  a.profile_id = "shop";
  a.station = "poste-1";
  a.kind = "price";
  a.label = "Prix +5 %";
  a.params = R"({"change":"percent","value":"5"})";
  a.entity = "product";
  return a;
}

// 10,000 actions of one profile, one in ten reverting an earlier one, each with 5 applied changes.
Journal journal_of_ten_thousand(const fs::path& p) {
  Journal j = open_or_die(p);
  // Set-up only: 30,000 commits need not each wait for the disk.
  (void)j.db().exec("PRAGMA synchronous = OFF");
  std::vector<PlanChange> changes;
  std::vector<ChangeOutcome> ok;
  // Every action reuses these five changes and outcomes, so the finished journal holds 10,000 x 5
  // = 50,000 change rows.
  for (std::uint64_t i = 1; i <= 5; ++i) {
    changes.push_back({i, "price", "1.00", "1.05"});
    ok.push_back({"ok", static_cast<std::int64_t>(i), std::nullopt});
  }
  for (int i = 1; i <= 10000; ++i) {
    NewAction a = price_action();
    // Actions 10, 20, up to 10000 revert 5, 15, up to 9995: 1,000 reverts, none aimed at the same
    // action twice. This relies on a new file numbering its actions from 1 in order. The undo
    // benchmarks depend on action 5 being reverted, here by action 10.
    if (i % 10 == 0) a.undo_of = i - 5;
    auto id = begin_action(j, a, i, changes);
    // The order matters: the id must be checked before it is dereferenced, and the outcomes are
    // recorded before the action is finished.
    if (!id || !record_outcomes(j, *id, ok) || !finish_action(j, *id, i, std::nullopt))
      throw std::runtime_error("journal set-up failed");
  }
  (void)j.db().exec("PRAGMA synchronous = FULL");
  return j;
}

void BM_BeginActionFiftyThousandChanges(benchmark::State& state) {
  TempFolder dir;
  std::vector<PlanChange> changes;
  for (std::uint64_t i = 1; i <= 50000; ++i)
    changes.push_back({i, "price", std::to_string(i) + ".00", std::to_string(i) + ".50"});
  int round = 0;
  // Declared after dir, so it is destroyed first and the last database is closed before the
  // folder's destructor runs.
  std::optional<Journal> j;
  for (auto _ : state) {
    // A fresh file each round; closing the previous one (its checkpoint) is not timed.
    state.PauseTiming();
    // emplace alone would open the new file before destroying the old journal; the reset keeps one
    // open at a time.
    j.reset();
    j.emplace(open_or_die(dir.file("settings-" + std::to_string(round++) + ".db")));
    state.ResumeTiming();
    auto id = begin_action(*j, price_action(), 1700000000, changes);
    if (!id) state.SkipWithError(id.error().text().c_str());
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
  state.SetLabel("floor: BM_PlainInsertFiftyThousandChanges");
}
BENCHMARK(BM_BeginActionFiftyThousandChanges)->Unit(benchmark::kMillisecond);

// Lets through the result codes that are not failures: OK from prepare and exec, ROW and DONE from
// step. Call it directly after the SQLite call it checks, because sqlite3_errmsg describes the
// connection's most recent call.
void ok(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A statement of its own on the journal's connection, stepped to the end.
void step_all(sqlite3* db, sqlite3_stmt* st, std::size_t expected, benchmark::State& state) {
  std::size_t rows = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    vrk::bench::touch_columns(st);
  }
  // The loop ends on anything but SQLITE_ROW. SQLITE_DONE passes here, while a real error throws
  // instead of looking like a short result.
  ok(db, rc);
  // Rewinds the statement so the next iteration can step it again without paying for another
  // prepare.
  sqlite3_reset(st);
  // Keeps a query that matched too little from being reported as a fast one.
  if (rows != expected) state.SkipWithError("rows");
}

// The same 50,000 rows in one transaction into a table of the journal's schema (its primary
// key and product index), by one prepared INSERT, on a fresh WAL file.
void BM_PlainInsertFiftyThousandChanges(benchmark::State& state) {
  TempFolder dir;
  std::vector<PlanChange> changes;
  for (std::uint64_t i = 1; i <= 50000; ++i)
    changes.push_back({i, "price", std::to_string(i) + ".00", std::to_string(i) + ".50"});
  int round = 0;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  // Also runs before the first database is opened, when both pointers are null and both calls do
  // nothing. The statement goes first, since sqlite3_close refuses to close a connection that
  // still has an unfinalized statement.
  auto close = [&] {
    sqlite3_finalize(st);
    sqlite3_close(db);
    st = nullptr;
    db = nullptr;
  };
  for (auto _ : state) {
    state.PauseTiming();
    close();
    ok(db, sqlite3_open(dir.file("plain-" + std::to_string(round++) + ".db").c_str(), &db));
    ok(db, sqlite3_exec(db,
                        "PRAGMA journal_mode = WAL;"
                        "CREATE TABLE changes (action_id INTEGER NOT NULL, product_id INTEGER NOT NULL, "
                        "field TEXT NOT NULL, old TEXT NOT NULL, new TEXT NOT NULL, status TEXT NOT NULL, "
                        "message TEXT, in_flight INTEGER NOT NULL DEFAULT 0, "
                        "PRIMARY KEY (action_id, product_id, field));"
                        "CREATE INDEX changes_product ON changes (product_id);",
                        nullptr, nullptr, nullptr));
    ok(db, sqlite3_prepare_v2(db,
                              "INSERT INTO changes (action_id, product_id, field, old, new, status) "
                              "VALUES (1, ?1, ?2, ?3, ?4, 'pending')",
                              -1, &st, nullptr));
    state.ResumeTiming();
    // Without an explicit transaction every INSERT would commit by itself, giving 50,000 commits
    // instead of one.
    ok(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    for (const PlanChange& c : changes) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(c.id));
      // SQLITE_STATIC makes SQLite keep the pointer rather than copy the text, so the strings must
      // stay unchanged while bound; changes is not modified after it is filled and outlives the
      // statement.
      sqlite3_bind_text(st, 2, c.field.data(), static_cast<int>(c.field.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 3, c.old.data(), static_cast<int>(c.old.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 4, c.new_.data(), static_cast<int>(c.new_.size()), SQLITE_STATIC);
      ok(db, sqlite3_step(st));
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    ok(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  // The loop closes only the previous round's database, so the last one is closed here, before dir
  // is destroyed.
  close();
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_PlainInsertFiftyThousandChanges)->Unit(benchmark::kMillisecond);

void BM_ListTenThousandActions(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  for (auto _ : state) {
    auto listed = list_actions(j, "shop", 10000);
    if (!listed || listed->size() != 10000) state.SkipWithError("list");
    benchmark::DoNotOptimize(listed);
  }
  state.SetLabel("floor: BM_PlainListTenThousandActions");
}
BENCHMARK(BM_ListTenThousandActions)->Unit(benchmark::kMillisecond);

// The same columns and rows by one prepared SELECT, the undo state included.
void BM_PlainListTenThousandActions(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  // Borrowed from j, which keeps ownership: finalize statements made on it, but do not close it.
  sqlite3* db = j.db().handle();
  sqlite3_stmt* st = nullptr;
  // The subquery yields the latest action reverting each row, or NULL if there is none: 10 for
  // action 5, NULL for action 6.
  ok(db, sqlite3_prepare_v2(db,
                            "SELECT a.id, a.kind, a.label, a.started_at, a.finished_at, a.status, a.ok, "
                            "a.conflicts, a.errors, a.message, a.undo_of, "
                            "(SELECT MAX(u.id) FROM actions u WHERE u.undo_of = a.id) "
                            "FROM actions a WHERE a.profile_id = 'shop' ORDER BY a.id DESC LIMIT 10000",
                            -1, &st, nullptr));
  for (auto _ : state) step_all(db, st, 10000, state);
  sqlite3_finalize(st);
}
BENCHMARK(BM_PlainListTenThousandActions)->Unit(benchmark::kMillisecond);

void BM_UndoLookupAmongTenThousand(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  for (auto _ : state) {
    auto plan = undo_plan(j, 5);  // the oldest actions are the far end of the list
    // Action 5 has five applied changes and was reverted by action 10, so a plan without undone_by
    // means the lookup missed the revert.
    if (!plan || plan->changes.size() != 5 || !plan->action.undone_by) state.SkipWithError("undo");
    benchmark::DoNotOptimize(plan);
  }
  state.SetLabel("floor: BM_PlainUndoLookupAmongTenThousand");
}
BENCHMARK(BM_UndoLookupAmongTenThousand)->Unit(benchmark::kMillisecond);

// The action's row with its undo state, then its applied changes: two prepared SELECTs.
void BM_PlainUndoLookupAmongTenThousand(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  sqlite3* db = j.db().handle();
  sqlite3_stmt* action = nullptr;
  sqlite3_stmt* changes = nullptr;
  ok(db, sqlite3_prepare_v2(db,
                            "SELECT a.id, a.kind, a.label, a.started_at, a.finished_at, a.status, a.ok, "
                            "a.conflicts, a.errors, a.message, a.undo_of, "
                            "(SELECT MAX(u.id) FROM actions u WHERE u.undo_of = a.id), a.profile_id "
                            "FROM actions a WHERE a.id = 5",
                            -1, &action, nullptr));
  ok(db, sqlite3_prepare_v2(
             db, "SELECT product_id, field, old, new FROM changes WHERE action_id = 5 AND status = 'ok'", -1,
             &changes, nullptr));
  for (auto _ : state) {
    // The id is unique, so one action row is expected, then its five changes with status ok.
    step_all(db, action, 1, state);
    step_all(db, changes, 5, state);
  }
  sqlite3_finalize(action);
  sqlite3_finalize(changes);
}
BENCHMARK(BM_PlainUndoLookupAmongTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
