// Plans applied to the fake shop, then undone and retried from the journal.
#include <gtest/gtest.h>

#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

// Each test runs a whole cycle against a live fake shop: a preview answers a plan id, apply() runs
// that plan, and the journal then serves as the source for an undo or a retry. Results are
// compared in three places, namely the shop itself through its control route, the app's cached
// copy and the journal, so a write that reaches only one of them is noticed.
class JournalBulkTest : public testing::ShopTest {
protected:
  // The base SetUp goes first because open() and first_ids() come from the base fixture. A fatal
  // failure here keeps the test body from running, so the tests can index ids[0] to ids[2]
  // unchecked.
  void SetUp() override {
    ShopTest::SetUp();
    profile = open(fake);
    ids = first_ids(3);
    ASSERT_EQ(ids.size(), 3u);
  }
  // Asks the fake shop directly instead of going through the app, so the answer is what the shop
  // holds even when the cache is behind.
  Json state(std::uint64_t id) {
    return fake.control(vrk::shop::HttpMethod::Get, "state?entity=product&id=" + std::to_string(id));
  }
  std::int64_t quantity(std::uint64_t id) { return state(id)["quantity"].get<std::int64_t>(); }
  // Changes the shop behind the app's back. A plan previewed earlier still expects the old value,
  // which is how these tests bring about conflicts.
  void edit_in_shop(std::uint64_t id, const Json& set) {
    fake.control(vrk::shop::HttpMethod::Post, "edit", {{"entity", "product"}, {"id", id}, {"set", set}});
  }
  // Applies the plan the preview answered; the run's answer.
  Json apply(const Json& preview) { return ok("bulk_apply", {{"planId", preview["planId"]}}); }
  // Only prepares a plan; the shop is untouched until apply() gets the answer. The value is
  // relative: with n = 3, a product at 10 is planned to go to 13.
  Json stock_plus(std::int64_t n, std::vector<std::uint64_t> which) {
    return ok("field_preview", {{"ids", which}, {"op", {{"kind", "stock"}, {"mode", "adjust"}, {"value", n}, {"floorZero", false}}}});
  }
  // Finds the action by scanning the journal list. ASSERT macros cannot be used in a function that
  // returns a value, so a miss is recorded as a failure and a null Json goes back.
  Json action(std::int64_t id) {
    for (const auto& a : ok("journal_list"))
      if (a["id"] == id) return a;
    ADD_FAILURE() << "action " << id << " not listed";
    return Json();
  }
  // Flattens the detail to texts such as "12:ok", in the order the journal gives them, so one
  // comparison checks products, order and outcomes together.
  std::vector<std::string> statuses(std::int64_t id, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& l : ok("journal_detail", {{"actionId", id}, {"kind", kind}}))
      out.push_back(std::to_string(l["productId"].get<std::uint64_t>()) + ":" + l["status"].get<std::string>());
    return out;
  }
  std::string st(std::uint64_t id, const char* status) { return std::to_string(id) + ":" + status; }

  vrk::testing::FakeShop fake;
  std::string profile;
  std::vector<std::uint64_t> ids;
};

TEST_F(JournalBulkTest, StockAdjustedThenUndone) {
  const std::int64_t q0 = quantity(ids[0]), q1 = quantity(ids[1]);
  const Json run = apply(stock_plus(3, {ids[0], ids[1]}));
  const std::int64_t applied = run["actionId"];
  EXPECT_EQ(quantity(ids[0]), q0 + 3);
  EXPECT_EQ(quantity(ids[1]), q1 + 3);
  EXPECT_EQ(action(applied)["status"], "done");
  EXPECT_EQ(action(applied)["ok"], 2);
  EXPECT_EQ(action(applied)["kind"], "stock");
  EXPECT_EQ(cached({ids[0]}).at(0).quantity, q0 + 3);

  // An undo is itself a plan under a new plan id, so it runs through the same bulk_apply as the
  // action it reverses.
  const Json undo = ok("undo_preview", {{"actionId", applied}});
  EXPECT_EQ(undo["label"], "Annuler « Stock +3 »");
  EXPECT_EQ(undo["lines"], 2);
  const std::int64_t undone = apply(undo)["actionId"];
  EXPECT_EQ(quantity(ids[0]), q0);
  EXPECT_EQ(quantity(ids[1]), q1);
  EXPECT_EQ(cached({ids[1]}).at(0).quantity, q1);
  const Json undo_action = action(undone);
  EXPECT_EQ(undo_action["kind"], "undo");
  EXPECT_EQ(undo_action["undoOf"], applied);
  EXPECT_EQ(undo_action["ok"], 2);
  // The link is readable from both ends: the undo names its target in undoOf, and the target names
  // the undo in undoneBy. That second link is also what makes another undo refused below.
  EXPECT_EQ(action(applied)["undoneBy"], undone);
  EXPECT_EQ(refusal("undo_preview", {{"actionId", applied}}), "déjà annulée (action #" + std::to_string(undone) + ")");

  // The plan of a preview runs once.
  const Json again = stock_plus(1, {ids[0]});
  apply(again);
  EXPECT_EQ(refusal("bulk_apply", {{"planId", again["planId"]}}), "aperçu périmé : relancez l'aperçu");
}

TEST_F(JournalBulkTest, RetriedWithoutThenWithForce) {
  const std::int64_t q0 = quantity(ids[0]), q1 = quantity(ids[1]);
  // The plan remembers the quantities seen now. The changes that follow make the second line's
  // expectation stale and leave the third without a product.
  const Json preview = stock_plus(5, {ids[0], ids[1], ids[2]});
  // Meanwhile in the shop: one product changes, another goes away.
  edit_in_shop(ids[1], {{"quantity", 77}});
  fake.control(vrk::shop::HttpMethod::Post, "delete", {{"entity", "product"}, {"id", ids[2]}});
  const std::int64_t first = apply(preview)["actionId"];
  // Outcomes are settled line by line: a conflict or an error does not hold back the first
  // product, which still gets its +5.
  EXPECT_EQ(statuses(first, "stock"), (std::vector<std::string>{st(ids[0], "ok"), st(ids[1], "conflict"),
                                                                 st(ids[2], "error")}));
  EXPECT_EQ(quantity(ids[0]), q0 + 5);
  EXPECT_EQ(quantity(ids[1]), 77);

  // Without force: the error line only, sent again with what it expected.
  const Json retry = ok("journal_retry_preview", {{"actionId", first}, {"force", false}});
  EXPECT_EQ(retry["label"], "Relance de « Stock +5 » (1 ligne)");
  const std::int64_t retried = apply(retry)["actionId"];
  EXPECT_EQ(action(retried)["kind"], "retry");
  // The product is still gone, so the retry ends in the same error. The conflict line is absent
  // because only a forced retry takes it.
  EXPECT_EQ(statuses(retried, "retry"), (std::vector<std::string>{st(ids[2], "error")}));

  // With force: the conflict overwrites what the shop holds.
  const Json forced = ok("journal_retry_preview", {{"actionId", first}, {"force", true}});
  EXPECT_EQ(forced["label"], "Forcer les conflits de « Stock +5 » (1 ligne)");
  const std::int64_t overwritten = apply(forced)["actionId"];
  EXPECT_EQ(action(overwritten)["kind"], "retry_force");
  EXPECT_EQ(statuses(overwritten, "retry_force"), (std::vector<std::string>{st(ids[1], "ok")}));
  // Force writes the value planned at first, not a new +5 on top of the shop's 77: with q1 = 10
  // the result is 15, not 82.
  EXPECT_EQ(quantity(ids[1]), q1 + 5);
}

// A force overwrites the value its conflict met and nothing else; its undo gives that value back.
TEST_F(JournalBulkTest, ForcedConflictThenUndone) {
  struct Case {
    const char* name;
    bool changed_again;  // the shop changes the value once more between conflict and force
  };
  for (const Case& c : {Case{"force then undo", false}, Case{"changed again since", true}}) {
    SCOPED_TRACE(c.name);
    const std::uint64_t id = ids[0];
    // Read again on each pass, since both cases use the same product and the first one leaves it
    // at its own q0 + 70.
    const std::int64_t q0 = quantity(id);
    const Json preview = stock_plus(5, {id});
    edit_in_shop(id, {{"quantity", q0 + 70}});
    const std::int64_t first = apply(preview)["actionId"];
    EXPECT_EQ(statuses(first, "stock"), (std::vector<std::string>{st(id, "conflict")}));
    // The answer's current value is in the grid at once.
    EXPECT_EQ(cached({id}).at(0).quantity, q0 + 70);

    if (c.changed_again) edit_in_shop(id, {{"quantity", q0 + 90}});
    const Json forced = ok("journal_retry_preview", {{"actionId", first}, {"force", true}});
    // The text names the value the conflict met, even if the shop has moved on since. With q0 = 10
    // it reads "80 remplacé par 15", also when the shop already holds 100.
    EXPECT_EQ(forced["overwrites"], std::to_string(q0 + 70) + " remplacé par " + std::to_string(q0 + 5));
    const std::int64_t overwritten = apply(forced)["actionId"];
    // The forced line now expects q0 + 70 but meets q0 + 90, so it ends as a conflict again, and
    // the cache takes over the newer value.
    if (c.changed_again) {
      EXPECT_EQ(statuses(overwritten, "retry_force"), (std::vector<std::string>{st(id, "conflict")}));
      EXPECT_EQ(quantity(id), q0 + 90);
      EXPECT_EQ(cached({id}).at(0).quantity, q0 + 90);
      // Nothing was written, so this case has no overwrite to undo.
      continue;
    }
    EXPECT_EQ(statuses(overwritten, "retry_force"), (std::vector<std::string>{st(id, "ok")}));
    EXPECT_EQ(quantity(id), q0 + 5);
    const Json lines = ok("journal_detail", {{"actionId", overwritten}, {"kind", "retry_force"}});
    ASSERT_EQ(lines.size(), 1u);
    // The recorded old value is the one overwritten, not the q0 of the first preview. The undo
    // below relies on it to bring back q0 + 70.
    EXPECT_EQ(lines[0]["old"], std::to_string(q0 + 70));

    apply(ok("undo_preview", {{"actionId", overwritten}}));
    EXPECT_EQ(quantity(id), q0 + 70);
    EXPECT_EQ(cached({id}).at(0).quantity, q0 + 70);
  }
}

TEST_F(JournalBulkTest, UnsentLinesAreRetried) {
  const std::int64_t q0 = quantity(ids[0]);
  const Json preview = stock_plus(2, {ids[0], ids[1]});
  // A single bulk request is answered with a 500; the retry further down then gets through.
  fake.fault({{"route", "vrk_bulk"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  auto failed = call("bulk_apply", {{"planId", preview["planId"]}});
  const Json listed = ok("journal_list");
  ASSERT_FALSE(listed.empty());
  const std::int64_t stopped = listed[0]["id"];
  EXPECT_EQ(listed[0]["status"], "stopped") << failed.value;
  EXPECT_EQ(quantity(ids[0]), q0);
  // Force picks conflict lines only. These two lines never got an outcome, so the same action has
  // nothing to force but two lines to retry.
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", stopped}, {"force", true}}), "aucune ligne à relancer");
  const Json retry = ok("journal_retry_preview", {{"actionId", stopped}, {"force", false}});
  EXPECT_EQ(retry["lines"], 2);
  EXPECT_EQ(retry["label"], "Relance de « Stock +2 » (2 lignes)");
  const std::int64_t retried = apply(retry)["actionId"];
  EXPECT_EQ(statuses(retried, "retry"), (std::vector<std::string>{st(ids[0], "ok"), st(ids[1], "ok")}));
  EXPECT_EQ(quantity(ids[0]), q0 + 2);
}

TEST_F(JournalBulkTest, CategoriesAddedThenRemoved) {
  std::vector<vrk::records::CategoryNode> tree;
  {
    // The block releases the cache lock before the commands below run; s is declared first so that
    // it outlives the lock on its cache.
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    tree = *vrk::store::category_tree_counts(s->catalog_cache->cache, {});
  }
  const auto before = state(ids[0])["categoryIds"].get<std::vector<std::uint64_t>>();
  // Zero stands for "none found". The loop does not break, so the last category of depth 2 or more
  // that the product lacks is taken.
  std::uint64_t extra = 0;
  for (const auto& node : tree)
    if (node.depth >= 2 && std::find(before.begin(), before.end(), node.id) == before.end()) extra = node.id;
  ASSERT_NE(extra, 0u);

  const Json add = ok("category_preview", {{"ids", {ids[0]}}, {"op", {{"mode", "add"}, {"categories", {extra}}}}});
  EXPECT_EQ(add["added"], 1);
  const std::int64_t added = apply(add)["actionId"];
  EXPECT_EQ(action(added)["ok"], 1);
  auto now = state(ids[0])["categoryIds"].get<std::vector<std::uint64_t>>();
  EXPECT_NE(std::find(now.begin(), now.end(), extra), now.end());
  EXPECT_EQ(cached({ids[0]}).at(0).category_ids.size(), before.size() + 1);
  const Json detail = ok("journal_detail", {{"actionId", added}, {"kind", "categories"}});
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0]["field"], "categories");

  const Json remove = ok("category_preview", {{"ids", {ids[0]}}, {"op", {{"mode", "remove"}, {"categories", {extra}}}}});
  EXPECT_EQ(remove["removed"], 1);
  apply(remove);
  now = state(ids[0])["categoryIds"].get<std::vector<std::uint64_t>>();
  EXPECT_EQ(std::find(now.begin(), now.end(), extra), now.end());
}

TEST_F(JournalBulkTest, CellEditsApplied) {
  // One edit is valid once trimmed, the other is not a whole number. The bad one is counted as an
  // error and listed first, yet the plan can still be applied for the good one.
  const Json preview = ok("cells_preview", {{"edits", {{{"id", ids[0]}, {"column", "name"}, {"value", " Nouveau nom "}},
                                                       {{"id", ids[1]}, {"column", "quantity"}, {"value", "1,5"}}}}});
  EXPECT_EQ(preview["changed"], 1);
  EXPECT_EQ(preview["errors"], 1);
  EXPECT_EQ(preview["lines"][0]["error"], "« 1,5 » : nombre entier attendu");
  const std::int64_t id = apply(preview)["actionId"];
  EXPECT_EQ(state(ids[0])["name"], "Nouveau nom");
  EXPECT_EQ(action(id)["kind"], "cells");
  EXPECT_EQ(cached({ids[0]}).at(0).name, "Nouveau nom");
}

}  // namespace
}  // namespace vrk::app
