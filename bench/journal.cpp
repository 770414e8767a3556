// The journal on a real settings.db: writing a large run, listing, looking up an action to undo.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "vrk/store/journal.hpp"

namespace {

using namespace vrk::store;
namespace fs = std::filesystem;

using vrk::bench::TempFolder;

Journal open_or_die(const fs::path& p) {
  auto j = open_journal(p);
  if (!j) throw std::runtime_error(j.error().text());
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
  for (std::uint64_t i = 1; i <= 5; ++i) {
    changes.push_back({i, "price", "1.00", "1.05"});
    ok.push_back({"ok", static_cast<std::int64_t>(i), std::nullopt});
  }
  for (int i = 1; i <= 10000; ++i) {
    NewAction a = price_action();
    if (i % 10 == 0) a.undo_of = i - 5;
    auto id = begin_action(j, a, i, changes);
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
  std::optional<Journal> j;
  for (auto _ : state) {
    // A fresh file each round; closing the previous one (its checkpoint) is not timed.
    state.PauseTiming();
    j.reset();
    j.emplace(open_or_die(dir.file("settings-" + std::to_string(round++) + ".db")));
    state.ResumeTiming();
    auto id = begin_action(*j, price_action(), 1700000000, changes);
    if (!id) state.SkipWithError(id.error().text().c_str());
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_BeginActionFiftyThousandChanges)->Unit(benchmark::kMillisecond);

void BM_ListTenThousandActions(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  for (auto _ : state) {
    auto listed = list_actions(j, "shop", 10000);
    if (!listed || listed->size() != 10000) state.SkipWithError("list");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListTenThousandActions)->Unit(benchmark::kMillisecond);

void BM_UndoLookupAmongTenThousand(benchmark::State& state) {
  TempFolder dir;
  Journal j = journal_of_ten_thousand(dir.file("settings.db"));
  for (auto _ : state) {
    auto plan = undo_plan(j, 5);  // the oldest actions are the far end of the list
    if (!plan || plan->changes.size() != 5 || !plan->action.undone_by) state.SkipWithError("undo");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_UndoLookupAmongTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
