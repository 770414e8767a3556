/*
 * Checks how a batch of planned changes is numbered, reduced, held and reported. An id is drawn
 * for each plan, repeated lines for one cell are cut to the last, and the plan then waits in a
 * slot that holds one at a time. Taking it by its id empties the slot, so a plan can't run twice,
 * and a newer plan makes the older id stale. The JSON summary carries the id that a later take
 * must present.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "current.hpp"
#include "plans/plan.hpp"

namespace vrk::app {
namespace {

TEST(PlanIds, UniqueIncreasingAndExactInJavaScriptAcrossThreads) {
  constexpr int threads = 8, each = 5000;
  // Sized before the threads start, and each thread appends only to its own list, so the lists
  // need no lock and the id source alone is shared.
  std::vector<std::vector<std::uint64_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) got[t].push_back(new_plan_id());
    });
  for (auto& th : pool) th.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : got) {
    // Order is checked within each thread; between threads only uniqueness is, over all 40000 ids.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), std::size_t{threads * each});
  // JavaScript numbers hold each whole number below 2^53 exactly; past that, two ids could read as
  // one.
  EXPECT_LT(*all.rbegin(), std::uint64_t{1} << 53);
  EXPECT_GT(*all.begin(), 0u);
}

TEST(PlanLines, LaterLineWinsPerEntityAndField) {
  struct Case {
    const char* what;
    std::vector<PlanChange> in;
    std::vector<PlanChange> out;
  };
  // A cell is the pair of id and field. In the second row the first line for 5 and "price" is
  // dropped and the last keeps its place, so 6 now comes first.
  const std::vector<Case> cases = {
      {"no repeat keeps order", {{2, "price", "1", "2"}, {1, "price", "3", "4"}, {2, "active", "true", "false"}},
       {{2, "price", "1", "2"}, {1, "price", "3", "4"}, {2, "active", "true", "false"}}},
      {"repeated id and field: the later stays where it stands",
       {{5, "price", "1", "2"}, {6, "price", "1", "3"}, {5, "price", "1", "9"}},
       {{6, "price", "1", "3"}, {5, "price", "1", "9"}}},
      {"three of one cell", {{7, "name", "a", "b"}, {7, "name", "a", "c"}, {7, "name", "a", "d"}},
       {{7, "name", "a", "d"}}},
      {"field names are case-sensitive", {{1, "price", "", "1"}, {1, "Price", "", "2"}},
       {{1, "price", "", "1"}, {1, "Price", "", "2"}}},
      {"empty", {}, {}},
      {"ascending ids, one line each", {{1, "price", "", "1"}, {2, "price", "", "2"}, {9, "price", "", "3"}},
       {{1, "price", "", "1"}, {2, "price", "", "2"}, {9, "price", "", "3"}}},
      {"ascending but for a repeat at the end", {{1, "price", "", "1"}, {2, "price", "", "2"}, {2, "price", "", "3"}},
       {{1, "price", "", "1"}, {2, "price", "", "3"}}},
  };
  // Taken by copy, since later_line_wins changes the list in place and the cases are const.
  for (auto c : cases) {
    later_line_wins(c.in);
    EXPECT_EQ(c.in, c.out) << c.what;
  }
}

TEST(PlanSlot, TakesOnlyTheWaitingIdAndRunsAPlanOnce) {
  PlanSlot slot;
  EXPECT_FALSE(slot.take(1));
  // Both plans go in with id 0; the id to use is the one that put returns.
  const auto first = slot.put(StoredPlan{0, "price", "a", "", std::nullopt, {{1, "price", "1", "2"}}});
  const auto second = slot.put(StoredPlan{0, "price", "a", "", std::nullopt, {{1, "price", "1", "2"}}});
  // Same family, same second, same line count: still two ids; the first is stale.
  EXPECT_NE(first, second);
  // A refused take must leave the waiting plan where it is.
  EXPECT_FALSE(slot.take(first));
  EXPECT_EQ(slot.waiting_id(), second);
  auto taken = slot.take(second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->lines.size(), 1u);
  EXPECT_FALSE(slot.take(second));
  EXPECT_FALSE(slot.waiting_id());
}

TEST(PlanSlot, GuardsAgainstRepeatedLinesAndClears) {
  ShopSession shop;
  // store_plan reduces repeated lines itself, so the slot holds one line, the later one.
  const auto id = store_plan(shop, "category_edit", "Catégories", {{3, "categoryName", "a", "b"}, {3, "categoryName", "a", "c"}});
  auto plan = shop.plan_slot.take(id);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "category_edit");
  EXPECT_EQ(plan->params, "");
  EXPECT_FALSE(plan->undo_of);
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{3, "categoryName", "a", "c"}}));
  const auto empty = store_plan(shop, "price", "x", {});
  shop.plan_slot.clear();
  EXPECT_FALSE(shop.plan_slot.take(empty));
}

TEST(PlanSummary, WritesIdLabelAndLineCount) {
  EXPECT_EQ(plan_to_json({42, "Catégorie « Été »", 0}), R"({"planId":42,"label":"Catégorie « Été »","lines":0})");
  // This id is 2^53 - 1, and it must come out in full digits, with no exponent or rounding.
  EXPECT_EQ(plan_answer_to_json({9007199254740991, "x", 3}), R"({"planId":9007199254740991,"label":"x","lines":3})");
}

}  // namespace
}  // namespace vrk::app
