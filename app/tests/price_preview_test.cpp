/*
 * Checks how a price rule, given as JSON, becomes a French label, a plan of before and after
 * prices, and the answer shown to the user. The pure steps are tested first on hand-built
 * products: the label, compute_price_plan, the answer's JSON text and the parsing of selected ids.
 * The last two tests run price_preview against a real catalog cache in a temporary directory, then
 * fetch the stored plan from the shop's plan_slot by its id. The final one uses compute_price_plan
 * as the reference that price_preview must match.
 */
#include <gtest/gtest.h>

#include "current.hpp"
#include "plans/price_preview.hpp"
#include "test_support.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::app {
namespace {

using vrk::base::Decimal;
using vrk::records::PriceOp;

// Dereferences the parse result unchecked, so pass only literals that are valid decimals.
Decimal d(std::string_view t) { return *Decimal::parse(t); }

// The reference and name derive from the id, so a product can be told apart by id alone. The
// default cost of 0 keeps a product out of the below-cost count unless a test sets a cost.
vrk::store::SelectedProduct sp(std::int64_t id, std::string_view price, std::string_view wholesale = "0",
                               std::string_view rate = "20") {
  vrk::store::SelectedProduct p;
  p.id = id;
  p.reference = "R" + std::to_string(id);
  p.name = "P" + std::to_string(id);
  p.price = d(price);
  p.wholesale_price = d(wholesale);
  p.tax_rate = d(rate);
  return p;
}

// Goes through price_op_arg, so each rule in these tests is also a check that its JSON is
// accepted. A refused rule would be dereferenced here without a test failure message.
PriceOp op(const char* json) { return *vrk::records::price_op_arg(Json::parse(json)); }

TEST(PriceRule, Labels) {
  struct Case {
    const char* op;
    const char* label;
  };
  // Values lose their trailing zeros (19.90 gives 19.9) but the rounding names keep theirs (x,90).
  // A percent or an amount carries its sign, even +0, while a set price uses "=" instead. The
  // floor part appears only when the rule has a floor.
  const Case cases[] = {
      {R"({"change":"percent","value":"10","base":"ht","rounding":"x90","marginFloor":"25"})",
       "Prix +10 % HT · arrondi x,90 · plancher 25 %"},
      {R"({"change":"set","value":"19.90","base":"ttc","rounding":"x99"})", "Prix = 19.9 € TTC · arrondi x,99"},
      {R"({"change":"amount","value":"-2.50","base":"ht","rounding":"cent","marginFloor":""})",
       "Prix -2.5 € HT · arrondi centime"},
      {R"({"change":"percent","value":"0","base":"ttc","rounding":"cent","marginFloor":"12.50"})",
       "Prix +0 % TTC · arrondi centime · plancher 12.5 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(price_rule_description(op(c.op)), c.label) << c.op;
}

TEST(PricePlan, CountersAverageAndPlanLines) {
  const std::vector<vrk::store::SelectedProduct> products = {
      sp(1, "10"),         // +10 %: 11
      sp(2, "0"),          // before 0: enters the plan, adds nothing to the average
      sp(3, "20", "30"),   // below cost
      sp(4, "12.499"),     // rounding alone changes it... not under +10 %
  };
  // The second argument is the size of the selection, passed apart from the products found. Here 5
  // were selected and 4 are priced, so changed 3 plus unchanged 1 falls one short of selected.
  auto plan = compute_price_plan(products, 5, op(R"({"change":"percent","value":"10","base":"ht","rounding":"cent"})"));
  ASSERT_TRUE(plan);
  const auto& a = plan->answer;
  EXPECT_EQ(std::tuple(a.selected, a.changed, a.unchanged, a.blocked, a.below_cost, a.big_change),
            std::tuple(5u, 3u, 1u, 0u, 1u, 0u));  // product 2 stays at 0
  // (10 + 10) / 3 lines... product 2: 0 × 1.1 = 0 is unchanged; lines 1, 3, 4.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{1, "price", "10.000000", "11.000000"},
                                                  {3, "price", "20.000000", "22.000000"},
                                                  {4, "price", "12.499000", "13.750000"}}));
  // Product 4 goes from 12.499 to 13.7489, rounded to 13.75, a rise of about 10.009 %. The mean of
  // the three changed lines is about 10.003 %, which one decimal turns into 10.0, written without
  // its zero.
  EXPECT_EQ(a.avg_change, "10");
  ASSERT_EQ(a.lines.size(), 3u);
  EXPECT_EQ(a.lines[0].id, 3u);  // alerts first
  EXPECT_EQ(a.lines[0].alerts, std::vector<std::string>{"below_cost"});
  EXPECT_EQ(a.lines[0].wholesale_price, "30");
  // After the alerted line, the others keep the order of the selection.
  EXPECT_EQ(a.lines[1].id, 1u);
}

TEST(PricePlan, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<vrk::store::SelectedProduct> products;
    const char* op;
    std::uint64_t changed, blocked, big_change, plan_lines;
    const char* avg;
  };
  // The average is the mean of each line's own percentage, not a ratio of totals: 3 to 4 is 33.33
  // % and 7 to 8 is 14.29 %, giving 23.8. A line starting from 0 has no percentage and counts as
  // 0, so 0 to 15 with 10 to 15 gives (0 + 50) / 2 = 25. Rounding 12.499 to 12.50 counts as a
  // change, though its 0.008 % shows as 0.
  const std::vector<Case> cases = {
      {"average with one decimal", {sp(1, "3"), sp(2, "7")},
       R"({"change":"amount","value":"1","base":"ht","rounding":"cent"})", 2, 0, 0, 2, "23.8"},
      {"empty selection", {}, R"({"change":"percent","value":"10","base":"ht","rounding":"cent"})", 0, 0, 0, 0, "0"},
      {"nothing changes", {sp(1, "10.50"), sp(2, "3.99")},
       R"({"change":"amount","value":"0","base":"ht","rounding":"cent"})", 0, 0, 0, 0, "0"},
      {"rounding alone", {sp(1, "12.499")}, R"({"change":"amount","value":"0","base":"ht","rounding":"cent"})", 1, 0,
       0, 1, "0"},
      {"not positive: shown, blocked, out of plan and average", {sp(1, "10"), sp(2, "4")},
       R"({"change":"amount","value":"-5","base":"ht","rounding":"cent"})", 2, 1, 1, 1, "-50"},
      {"exactly 50 %: no big change", {sp(1, "10")}, R"({"change":"percent","value":"50","base":"ht","rounding":"cent"})",
       1, 0, 0, 1, "50"},
      {"from 0 to a price: no big change, average pulled to 0", {sp(1, "0"), sp(2, "10")},
       R"({"change":"set","value":"15","base":"ht","rounding":"cent"})", 2, 0, 0, 2, "25"},
  };
  for (const auto& c : cases) {
    auto plan = compute_price_plan(c.products, c.products.size(), op(c.op));
    ASSERT_TRUE(plan) << c.what;
    const auto& a = plan->answer;
    EXPECT_EQ(a.changed, c.changed) << c.what;
    // A blocked line still counts as changed: with -5, product 2 would go from 4 to -1, so changed
    // is 2 and unchanged is 0 while the plan holds one line.
    EXPECT_EQ(a.unchanged, c.products.size() - c.changed) << c.what;
    EXPECT_EQ(a.blocked, c.blocked) << c.what;
    EXPECT_EQ(a.big_change, c.big_change) << c.what;
    EXPECT_EQ(plan->lines.size(), c.plan_lines) << c.what;
    EXPECT_EQ(a.avg_change, c.avg) << c.what;
  }
}

TEST(PricePlan, DisplayLinesAreCutThePlanIsNot) {
  std::vector<vrk::store::SelectedProduct> products;
  // Only products 1000 and 2000 cost more than the new price of 11, so they alone carry an alert
  // and must lead the display.
  for (int id = 1; id <= 2500; ++id) products.push_back(sp(id, "10", id % 1000 == 0 ? "50" : "0"));
  auto plan = compute_price_plan(products, 2500, op(R"({"change":"percent","value":"10","base":"ht","rounding":"cent"})"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->answer.changed, 2500u);
  EXPECT_EQ(plan->lines.size(), 2500u);
  ASSERT_EQ(plan->answer.lines.size(), 2000u);
  EXPECT_EQ(plan->answer.lines[0].id, 1000u);
  EXPECT_EQ(plan->answer.lines[1].id, 2000u);
  EXPECT_EQ(plan->answer.lines[2].id, 1u);
}

TEST(PricePlan, AnswerText) {
  PricePreview p;
  p.plan_id = 77;
  p.label = "Prix +10 % HT · arrondi centime";
  p.selected = 1;
  p.changed = 1;
  p.avg_change = "10.0";
  // The alert says big_change while the counter stays 0: the text writes the fields as they are
  // and recomputes nothing. Empty optionals come out as null, and ids and counters as numbers, but
  // prices as strings.
  p.lines = {{5, "R5", "Nom", "4.5", "10.000000", "11.000000", "13.200000", std::nullopt, {"big_change"}, std::nullopt}};
  EXPECT_EQ(price_plan_to_json(p),
            R"({"planId":77,"label":"Prix +10 % HT · arrondi centime","selected":1,"changed":1,"unchanged":0,)"
            R"("blocked":0,"belowCost":0,"bigChange":0,"raisedToFloor":0,"avgChange":"10.0","lines":[)"
            R"({"id":5,"reference":"R5","name":"Nom","wholesalePrice":"4.5","before":"10.000000","after":"11.000000",)"
            R"("afterTtc":"13.200000","margin":null,"alerts":["big_change"],"defaultAfterTtc":null}]})");
}

// The ids as a list or as a text of ids and inclusive ranges; a bad text is refused and says why.
TEST(SelectedIds, ListAndTextForms) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    const char* json;
    Ids ids;
    const char* error;  // empty: accepted
  };
  // Order and repeats survive in both forms. The range ending at 18446744073709551615 matters
  // because a loop testing id <= last would wrap to 0 there and never end. The limit covers the
  // whole text, not each range: 1-5000000 gives 5000000 ids and 6000000-11000000 gives 5000001,
  // one too many together.
  const Case cases[] = {
      {"[]", {}, ""},
      {"[5,3,5]", {5, 3, 5}, ""},
      {R"("")", {}, ""},
      {R"("7")", {7}, ""},
      {R"("1-4")", {1, 2, 3, 4}, ""},
      {R"("9-9,2,5-6,2")", {9, 2, 5, 6, 2}, ""},
      {R"("0,18446744073709551614-18446744073709551615")", {0, 18446744073709551614u, 18446744073709551615u}, ""},
      {R"("4-1")", {}, "plage « 4-1 » à l'envers"},
      {R"("1,,2")", {}, "«  » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("1,")", {}, "«  » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("1-")", {}, "« 1- » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("-3")", {}, "« -3 » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("1-2-3")", {}, "« 1-2-3 » n'est ni un numéro de produit ni une plage début-fin"},
      {R"(" 1")", {}, "«  1 » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("+1")", {}, "« +1 » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("1a")", {}, "« 1a » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("18446744073709551616")", {}, "« 18446744073709551616 » n'est ni un numéro de produit ni une plage début-fin"},
      {R"("1-10000001")", {}, "plus de 10000000 produits dans la liste"},
      {R"("1-5000000,6000000-11000000")", {}, "plus de 10000000 produits dans la liste"},
      {R"([-1])", {}, "invalid"},
      {R"({"ids":[1]})", {}, "invalid"},
  };
  for (const auto& c : cases) {
    auto got = selected_ids_arg(Json::parse(c.json));
    if (*c.error == 0) {
      ASSERT_TRUE(got) << c.json << ": " << got.error().text();
      EXPECT_EQ(*got, c.ids) << c.json;
    } else {
      ASSERT_FALSE(got) << c.json;
      // Looks for the expected words anywhere in the error, so the text around them may change
      // freely.
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.json << ": " << got.error().text();
    }
  }
  // The largest text accepted.
  auto most = selected_ids_arg(Json("1-10000000"));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), selected_ids_max);
}

TEST(PricePreviewStore, StoresThePlanWithItsParameters) {
  // Declared first so that it is destroyed last, after the cache whose file lives in its
  // directory.
  testing::TempHome home;
  auto opened = vrk::store::open_catalog_cache(home.root() / "c.db");
  ASSERT_TRUE(opened);
  ShopSession shop;
  shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  vrk::records::ProductRow row;
  row.id = 8;
  row.price = d("10");
  row.tax_rate = d("20");
  ASSERT_TRUE(vrk::store::upsert_products_tx(shop.catalog_cache->cache, std::vector{row}));
  const std::vector<std::uint64_t> ids{8, 8, 9};
  auto preview = price_preview(shop, ids, op(R"({"change":"percent","value":"10.50","base":"ht","rounding":"x90"})"));
  ASSERT_TRUE(preview);
  // The repeated 8 is priced once, and 9, absent from the cache, is neither changed nor unchanged.
  // Both still count in selected, which is the length of the id list.
  EXPECT_EQ(std::tuple(preview->selected, preview->changed, preview->unchanged), std::tuple(3u, 1u, 0u));
  auto plan = shop.plan_slot.take(preview->plan_id);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "price");
  EXPECT_EQ(plan->label, "Prix +10.5 % HT · arrondi x,90");
  // The parameters keep the value as received, 10.50, where the label shows 10.5. An absent floor
  // is written as null.
  EXPECT_EQ(plan->params, R"({"change":"percent","value":"10.50","base":"ht","rounding":"x90","marginFloor":null})");
  // 10 × 1.105 is 11.05, which x90 takes up to 11.90 although 10.90 is nearer.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{8, "price", "10.000000", "11.900000"}}));
}

// The preview prices stretches of the selection while the cache reads the next ones: its
// figures, shown lines and stored plan are those of one pass over the whole selection.
TEST(PricePreviewStore, StretchesPricedWhileReadingGiveTheOnePassAnswer) {
  testing::TempHome home;
  auto opened = vrk::store::open_catalog_cache(home.root() / "c.db");
  ASSERT_TRUE(opened);
  ShopSession shop;
  shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  std::vector<vrk::records::ProductRow> rows;
  for (std::uint64_t id = 1; id <= 10000; ++id) {
    vrk::records::ProductRow row;
    // Stored ids are the multiples of 3 up to 30000, which leaves gaps for the selection to hit.
    row.id = id * 3;
    row.reference = "R" + std::to_string(id);
    row.name = "P" + std::to_string(id);
    // Prices run from 1.00 to 90.99, and every 53rd is 0 to cover lines without a percentage.
    row.price = *Decimal::from_parts(id % 53 == 0 ? 0 : 100 + id * 37 % 9000, 2, false);
    // every seventh below cost, so alerted lines come from every stretch
    row.wholesale_price = *Decimal::from_parts(id % 7 == 0 ? 20000 : id % 900, 2, false);
    row.tax_rate = d(id % 3 ? "20" : "5.5");
    rows.push_back(std::move(row));
  }
  ASSERT_TRUE(vrk::store::upsert_products_tx(shop.catalog_cache->cache, rows));
  std::vector<std::uint64_t> ids;
  // Descending, so the selection order differs from the order of insertion. The unsigned counter
  // stops safely at 0 because the test is id >= 1.
  for (std::uint64_t id = 30003; id >= 1; --id) ids.push_back(id);  // missing ids too
  ids.push_back(300);                                               // a repeat
  std::vector<vrk::store::SelectedProduct> products;
  {
    // The block releases the lock before price_preview works on the same shared cache.
    std::lock_guard lock(shop.catalog_cache->lock);
    auto read = vrk::store::selected_products(shop.catalog_cache->cache, ids);
    ASSERT_TRUE(read);
    products = std::move(*read);
  }
  for (const char* rule :
       {R"({"change":"percent","value":"10","base":"ht","rounding":"cent"})",
        R"({"change":"amount","value":"-40","base":"ttc","rounding":"x90","marginFloor":"25"})",
        R"({"change":"set","value":"19.90","base":"ht","rounding":"x99"})"}) {
    SCOPED_TRACE(rule);
    auto want = compute_price_plan(products, ids.size(), op(rule));
    ASSERT_TRUE(want);
    auto got = price_preview(shop, ids, op(rule));
    ASSERT_TRUE(got);
    // every figure and shown line, through the answer's text
    PricePreview mine = *got;
    // The id and label are set by price_preview and not by compute_price_plan, so they are cleared
    // before comparing. This is done on a copy because got->plan_id is needed below to fetch the
    // stored plan.
    mine.plan_id = 0;
    mine.label.clear();
    EXPECT_EQ(price_plan_to_json(mine), price_plan_to_json(want->answer));
    // Shows that the display limit was reached, so the comparison above also covers which lines
    // survive the cut and in what order.
    EXPECT_EQ(got->lines.size(), price_display_lines);
    auto stored = shop.plan_slot.take(got->plan_id);
    ASSERT_TRUE(stored);
    // The stored plan is compared whole, since the display limit must not shorten it.
    EXPECT_EQ(stored->lines, want->lines);
  }
}

}  // namespace
}  // namespace vrk::app
