// The field, category and cell previews through the dispatcher, on the fake shop's
// catalog copied into the cache and then set to the values each case needs.
#include <gtest/gtest.h>

#include <limits>

#include "plans/plan.hpp"
#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

// Base for the preview tests. It opens the fake shop, takes the first four product ids and offers
// helpers that write to the cache directly. A preview reads that cache and leaves a plan in the
// shop's slot, so the usual order in a test is: set the values, preview, check the answer, then
// take the plan by its planId.
class PreviewCommandsTest : public testing::ShopTest {
protected:
  void SetUp() override {
    // The parent's setup has to run first, since open needs what it prepares.
    ShopTest::SetUp();
    open(fake);
    ids = first_ids(4);
    // The tests index ids up to 3. A fatal failure in SetUp keeps the test body from running.
    ASSERT_EQ(ids.size(), 4u);
  }
  // What the slot holds now; it is taken out (tests only look).
  std::optional<StoredPlan> waiting(std::uint64_t plan_id) { return shop()->plan_slot.take(plan_id); }
  void set_product(std::uint64_t id, std::string_view column, const std::string& value) {
    // A column name can't be bound as a parameter, so it is put into the SQL text; the names come
    // from the tests themselves. The id is cast because SQLite integers are signed 64-bit.
    cache_exec("UPDATE products SET " + std::string(column) + " = ?2 WHERE id = ?1", static_cast<std::int64_t>(id),
               value);
  }
  // Separate from set_product so that the quantity is bound as an integer and not as text.
  void set_quantity(std::uint64_t id, std::int64_t q) {
    cache_exec("UPDATE products SET quantity = ?2 WHERE id = ?1", static_cast<std::int64_t>(id), q);
  }
  Json field(std::vector<std::uint64_t> which, Json op) { return ok("field_preview", {{"ids", which}, {"op", op}}); }
  // Reduces the lines to "before>after", for example "3>0", in the order the preview gave them.
  std::vector<std::string> befores_afters(const Json& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l["before"].get<std::string>() + ">" + l["after"].get<std::string>());
    return out;
  }

  vrk::testing::FakeShop fake;
  std::vector<std::uint64_t> ids;
};

TEST_F(PreviewCommandsTest, FieldActive) {
  for (auto id : ids) set_product(id, "active", "1");
  set_product(ids[1], "active", "0");
  // A repeated id counts as selected each time; an id the cache lacks only there.
  const Json a = field({ids[0], ids[1], ids[1], 99999999}, {{"kind", "active"}, {"active", true}});
  // Of the four selected entries, one product changes and one is already active. The repeated id
  // is counted once here and the unknown id in neither count, so changed and unchanged add up to
  // 2.
  EXPECT_EQ(a["label"], "Activer 1 produits");
  EXPECT_EQ(a["selected"], 4);
  EXPECT_EQ(a["changed"], 1);
  EXPECT_EQ(a["unchanged"], 1);
  EXPECT_EQ(a["negative"], 0);
  EXPECT_TRUE(a["blockedReason"].is_null());
  const auto p = cached({ids[1]}).at(0);
  EXPECT_EQ(a["lines"], Json::parse(Json::array({{{"id", ids[1]}, {"reference", p.reference}, {"name", p.name},
                                                  {"before", "false"}, {"after", "true"}}})
                                        .dump()));
  // Checked on the raw text, because the position of planId as the first member is lost once the
  // answer is parsed.
  EXPECT_TRUE(call("field_preview", {{"ids", {ids[0]}}, {"op", {{"kind", "active"}, {"active", true}}}})
                  .value.starts_with(R"({"planId":)"));
  auto plan = waiting(field({ids[0], ids[1]}, {{"kind", "active"}, {"active", true}})["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "active");
  EXPECT_EQ(plan->params, "Active { active: true }");
  // The plan holds ids[1] alone. A product that already has the wanted value gets no line, so
  // nothing is sent for it.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{ids[1], "active", "false", "true"}}));

  // Nothing to change: an empty plan is stored all the same.
  const Json none = field({ids[0]}, {{"kind", "active"}, {"active", true}});
  EXPECT_EQ(none["label"], "Activer 0 produits");
  // The slot is filled even though there is nothing to do, so the planId of an empty preview can
  // be used like any other.
  plan = waiting(none["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->lines.empty());
  EXPECT_EQ(field({ids[0]}, {{"kind", "active"}, {"active", false}})["label"], "Désactiver 1 produits");

  auto bad = call("field_preview", {{"ids", {ids[0]}}, {"op", {{"kind", "price"}}}});
  EXPECT_FALSE(bad.ok);
  // The error comes back as a JSON string, hence the quotes inside the expected text. It names the
  // command, the argument and the variants it accepts.
  EXPECT_EQ(bad.value, "\"invalid args `op` for command `field_preview`: unknown variant `price`, expected one of "
                       "`active`, `stock`, `value`\"");
}

TEST_F(PreviewCommandsTest, FieldStock) {
  set_quantity(ids[0], 3);
  set_quantity(ids[1], 0);
  set_quantity(ids[2], 7);
  // Adjusting by -5 with the floor gives 3 - 5 = -2, raised to 0. The second product is at 0 and
  // would stay there, so it has no line.
  const Json floor = field({ids[0], ids[1]}, {{"kind", "stock"}, {"mode", "adjust"}, {"value", -5}, {"floorZero", true}});
  EXPECT_EQ(floor["label"], "Stock -5 · plancher 0");
  EXPECT_EQ(befores_afters(floor["lines"]), (std::vector<std::string>{"3>0"}));
  EXPECT_EQ(floor["negative"], 0);
  auto plan = waiting(floor["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "stock");
  EXPECT_EQ(plan->params, "Stock(StockOp { mode: Adjust, value: -5, floor_zero: true })");
  // The plan stores the floored result, 0, and not the -2 that the adjustment alone would give.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{ids[0], "quantity", "3", "0"}}));

  const Json below = field({ids[0], ids[1]}, {{"kind", "stock"}, {"mode", "adjust"}, {"value", -5}, {"floorZero", false}});
  EXPECT_EQ(below["label"], "Stock -5");
  EXPECT_EQ(befores_afters(below["lines"]), (std::vector<std::string>{"3>-2", "0>-5"}));
  // Counts the lines whose new quantity is below zero, here -2 and -5. With the floor on, the same
  // adjustment counted none.
  EXPECT_EQ(below["negative"], 2);
  // A positive adjustment has its plus sign in the label, so that it can't be read as setting the
  // stock to 4.
  EXPECT_EQ(field({ids[0]}, {{"kind", "stock"}, {"mode", "adjust"}, {"value", 4}, {"floorZero", false}})["label"],
            "Stock +4");

  const Json set_floor = field(ids, {{"kind", "stock"}, {"mode", "set"}, {"value", -1}, {"floorZero", true}});
  EXPECT_EQ(set_floor["label"], "Stock = -1");
  // A target of -1 is floored to 0, so the products at 3 and 7 change and the one at 0 doesn't.
  // The fourth keeps the quantity of the fake catalog, so it is counted when that isn't already 0.
  // The label still shows the -1 that was typed.
  EXPECT_EQ(set_floor["changed"], 2 + (cached({ids[3]}).at(0).quantity != 0 ? 1 : 0));
  const Json zero = field({ids[1]}, {{"kind", "stock"}, {"mode", "set"}, {"value", 0}, {"floorZero", true}});
  EXPECT_EQ(zero["changed"], 0);
  EXPECT_EQ(zero["unchanged"], 1);

  // A decimal quantity is refused while the argument is read, so it is neither rounded nor turned
  // into a plan.
  EXPECT_NE(call("field_preview", {{"ids", {ids[0]}}, {"op", {{"kind", "stock"}, {"mode", "adjust"}, {"value", 2.5},
                                                               {"floorZero", true}}}})
                .value.find("invalid type: floating point `2.5`, expected i64"),
            std::string::npos);
}

TEST_F(PreviewCommandsTest, FieldValues) {
  set_product(ids[0], "weight", "1.5");
  set_product(ids[1], "weight", "2");
  // The typed text is trimmed and its comma read as a decimal point. The stored "1.5" is then the
  // same number and counts as unchanged, while "2" becomes "1.500000", written with six decimals.
  const Json weight = field({ids[0], ids[1]}, {{"kind", "value"}, {"field", "weight"}, {"value", " 1,5 "}});
  EXPECT_EQ(weight["label"], "Poids = « 1,5 » · 1 produits");
  EXPECT_EQ(befores_afters(weight["lines"]), (std::vector<std::string>{"2>1.500000"}));
  auto plan = waiting(weight["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "value");
  // The parameters keep the value as typed, spaces included, while the label shows it trimmed.
  EXPECT_EQ(plan->params, R"(Value(SetValueOp { field: Weight, value: " 1,5 ", only_if_empty: false }))");

  // Refused as a whole: the lines show clearing the field, the slot is emptied.
  field({ids[0]}, {{"kind", "active"}, {"active", false}});
  const Json negative = field({ids[0], ids[1]}, {{"kind", "value"}, {"field", "weight"}, {"value", "-1"}});
  EXPECT_EQ(negative["blockedReason"], "Poids : valeur positive attendue");
  EXPECT_EQ(befores_afters(negative["lines"]), (std::vector<std::string>{"1.5>", "2>"}));
  EXPECT_FALSE(shop()->plan_slot.waiting_id().has_value());
  // The answer still carries a plan id although nothing waits under it, so callers have to go by
  // blockedReason and not by the presence of an id.
  EXPECT_TRUE(negative["planId"].is_number());

  // A purchase price of 0 counts as empty for onlyIfEmpty and 4.5 doesn't, so a single line
  // results. The before value is shown as the cache holds it, "0".
  set_product(ids[0], "wholesale_price", "0");
  set_product(ids[1], "wholesale_price", "4.5");
  const Json cost = field({ids[0], ids[1]},
                          {{"kind", "value"}, {"field", "wholesalePrice"}, {"value", "3"}, {"onlyIfEmpty", true}});
  EXPECT_EQ(cost["label"], "Prix d'achat HT = « 3 » (si vide) · 1 produits");
  EXPECT_EQ(befores_afters(cost["lines"]), (std::vector<std::string>{"0>3.000000"}));

  // The semicolon is what gets "a;b" refused, as it is one of the characters listed in the
  // message.
  const Json ref = field({ids[0]}, {{"kind", "value"}, {"field", "reference"}, {"value", "a;b"}});
  EXPECT_EQ(ref["blockedReason"], "référence : 64 caractères au plus, sans < > ; = # { }");
}

TEST_F(PreviewCommandsTest, FieldEan13MustStayUnique) {
  // Starts with no codes at all, so that a clash can come only from what the test sets.
  for (auto id : ids) set_product(id, "ean13", "");
  set_product(ids[3], "reference", "REF-HOLDER");
  // Nobody holds the code yet. The refusal comes from the selection itself, which would put one
  // code on two products.
  const Json two = field({ids[0], ids[1]}, {{"kind", "value"}, {"field", "ean13"}, {"value", "3760000000017"}});
  EXPECT_EQ(two["blockedReason"], "3760000000017 serait posé sur 2 produits : un EAN doit être unique");
  EXPECT_FALSE(shop()->plan_slot.waiting_id().has_value());

  // The holder is outside the selection this time, so the check has to look at the whole cache. It
  // is named by the reference set above, which a user can search for.
  set_product(ids[3], "ean13", "3760000000017");
  const Json taken = field({ids[0]}, {{"kind", "value"}, {"field", "ean13"}, {"value", "3760000000017"}});
  EXPECT_EQ(taken["blockedReason"], "3760000000017 est déjà utilisé par REF-HOLDER");
  // Selected but unchanged, the holder still counts.
  const Json selected = field({ids[0], ids[3]}, {{"kind", "value"}, {"field", "ean13"}, {"value", "3760000000017"}});
  // The holder already has this code and counts as unchanged, which leaves one change. That change
  // is still refused, because the holder keeps the code.
  EXPECT_EQ(selected["changed"], 1);
  EXPECT_EQ(selected["blockedReason"], "3760000000017 est déjà utilisé par REF-HOLDER");

  const Json free = field({ids[0]}, {{"kind", "value"}, {"field", "ean13"}, {"value", "3760000000024"}});
  EXPECT_TRUE(free["blockedReason"].is_null());
  // A free code leaves its plan waiting. The id is read without taking the plan.
  EXPECT_EQ(shop()->plan_slot.waiting_id(), free["planId"].get<std::uint64_t>());

  // Clearing needs no check.
  const Json clear = field(ids, {{"kind", "value"}, {"field", "ean13"}, {"value", ""}, {"onlyIfEmpty", false}});
  EXPECT_TRUE(clear["blockedReason"].is_null());
  // Previews never wrote the earlier codes to the cache, so ids[3] is the one product with a code
  // to clear.
  EXPECT_EQ(clear["changed"], 1);
  EXPECT_EQ(field({ids[0]}, {{"kind", "value"}, {"field", "ean13"}, {"value", "12a"}})["blockedReason"],
            "EAN13 : 13 chiffres au plus");
}

TEST_F(PreviewCommandsTest, FieldCutsTheDisplayedLinesOnly) {
  // A second, larger shop, because the test needs 3000 products to go past the number of lines
  // shown.
  vrk::testing::FakeShop big({"--products", "3100"});
  open(big);
  auto all = first_ids(3000);
  ASSERT_EQ(all.size(), 3000u);
  // One known quantity for the whole catalog, so that setting 9 changes all 3000 products.
  cache_exec("UPDATE products SET quantity = 5");
  const Json r = field(all, {{"kind", "stock"}, {"mode", "set"}, {"value", 9}, {"floorZero", false}});
  EXPECT_EQ(r["changed"], 3000);
  // The answer stops at 2000 lines, while the count and the plan keep all 3000. Code that applies
  // a preview must therefore work from the plan and not from the displayed lines.
  EXPECT_EQ(r["lines"].size(), 2000u);
  // The lines follow the order of the selection, so the cut keeps the first 2000 of it.
  EXPECT_EQ(r["lines"][1999]["id"], all[1999]);
  EXPECT_EQ(waiting(r["planId"])->lines.size(), 3000u);
}

// Adds a set of real categories from the cached tree to the product helpers. The tests name them
// by position, c(0) to c(3), since their ids depend on the fake catalog.
class CategoryPreviewTest : public PreviewCommandsTest {
protected:
  void SetUp() override {
    PreviewCommandsTest::SetUp();
    auto s = shop();
    // The catalog cache is shared with the shop, so its lock is held while the tree is read. The
    // nodes are copied into cats and can be used after the lock is gone.
    std::lock_guard lock(s->catalog_cache->lock);
    const auto tree = vrk::store::category_tree_counts(s->catalog_cache->cache, {});
    // Leaves out the top levels of the tree, so that the tests work on ordinary categories.
    for (const auto& node : *tree)
      if (node.depth >= 2) cats.push_back(node);
    ASSERT_GE(cats.size(), 4u);
  }
  Json preview(std::vector<std::uint64_t> which, Json op) { return ok("category_preview", {{"ids", which}, {"op", op}}); }
  std::uint64_t c(std::size_t i) const { return cats[i].id; }
  std::vector<vrk::records::CategoryNode> cats;
};

TEST_F(CategoryPreviewTest, ReplaceWithANewDefault) {
  // The first category listed is the product's default, here c(0). The tests below rely on that
  // order.
  cache_categories(ids[0], {c(0)});
  const Json r = preview({ids[0]}, {{"mode", "replace"}, {"categories", {c(1), c(2)}}, {"defaultCategory", c(2)}});
  EXPECT_EQ(r["label"], "Catégories : Remplacer par " + cats[1].name + ", " + cats[2].name + " · défaut " + cats[2].name);
  EXPECT_EQ(r["changed"], 1);
  // The product goes from {c(0)} to {c(1), c(2)}: two links added and one removed, on one changed
  // product.
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(r["removed"], 1);
  EXPECT_EQ(r["blocked"], 0);
  auto sorted = std::vector<std::uint64_t>{c(1), c(2)};
  // A line lists its categories by ascending id, whatever the order of the request. The parameters
  // checked further down keep the order as sent.
  std::sort(sorted.begin(), sorted.end());
  const auto p = cached({ids[0]}).at(0);
  // Both sides are compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(r["lines"][0].dump(), Json({{"id", ids[0]},   {"reference", p.reference},      {"name", p.name},
                                        {"before", {c(0)}}, {"after", sorted},            {"defaultBefore", c(0)},
                                        {"defaultAfter", c(2)}, {"blocked", nullptr}})
                                      .dump());
  auto plan = waiting(r["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "categories");
  EXPECT_EQ(plan->params, R"({"mode":"replace","categories":[)" + std::to_string(c(1)) + "," + std::to_string(c(2)) +
                              R"(],"defaultCategory":)" + std::to_string(c(2)) + "}");
  // One product can give two plan lines: one for the list, written as ids joined by commas, and
  // one for the default category.
  EXPECT_EQ(plan->lines,
            (std::vector<PlanChange>{
                {ids[0], "categories", std::to_string(c(0)), std::to_string(sorted[0]) + "," + std::to_string(sorted[1])},
                {ids[0], "defaultCategory", std::to_string(c(0)), std::to_string(c(2))}}));
}

TEST_F(CategoryPreviewTest, BlockedProductsComeFirstAndStayOut) {
  cache_categories(ids[0], {c(0), c(1)});  // default c(0)
  cache_categories(ids[1], {c(1)});
  cache_categories(ids[2], {c(2), c(1)});
  cache_categories(ids[3], {c(3)});
  // Traced by product: ids[0] and ids[1] would be left with nothing, ids[2] keeps c(2), and ids[3]
  // has neither category and stays as it is.
  const Json r = preview({ids[0], ids[1], ids[2], ids[3]}, {{"mode", "remove"}, {"categories", {c(1), c(0)}}});
  EXPECT_EQ(r["label"], "Catégories : Retirer de " + cats[1].name + ", " + cats[0].name);
  // The count of changed products includes the two blocked ones, while removed counts links on the
  // products that will really be changed, here one.
  EXPECT_EQ(r["changed"], 3);
  EXPECT_EQ(r["unchanged"], 1);
  EXPECT_EQ(r["blocked"], 2);
  EXPECT_EQ(r["removed"], 1);
  ASSERT_EQ(r["lines"].size(), 3u);
  EXPECT_EQ(r["lines"][0]["id"], ids[0]);
  // This product would lose its default as well. Having no category left is the reason that gets
  // reported.
  EXPECT_EQ(r["lines"][0]["blocked"], "no_category_left");
  EXPECT_EQ(r["lines"][1]["id"], ids[1]);
  EXPECT_EQ(r["lines"][1]["blocked"], "no_category_left");
  EXPECT_EQ(r["lines"][2]["id"], ids[2]);
  EXPECT_TRUE(r["lines"][2]["blocked"].is_null());
  auto plan = waiting(r["planId"]);
  ASSERT_TRUE(plan);
  // The blocked products are shown but not planned. The default of ids[2] is c(2), which stays, so
  // there is no line for it.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{ids[2], "categories",
                                                   std::to_string(std::min(c(1), c(2))) + "," +
                                                       std::to_string(std::max(c(1), c(2))),
                                                   std::to_string(c(2))}}));

  cache_categories(ids[0], {c(0), c(1)});
  // Here c(1) remains, so the product still has a category but would lose its default. That is a
  // separate reason, and it leaves the plan empty.
  const Json dflt = preview({ids[0]}, {{"mode", "remove"}, {"categories", {c(0)}}});
  EXPECT_EQ(dflt["lines"][0]["blocked"], "default_removed");
  EXPECT_TRUE(waiting(dflt["planId"])->lines.empty());
}

TEST_F(CategoryPreviewTest, DefaultOnlyAndUnknownCategories) {
  cache_categories(ids[0], {c(0), c(1)});
  // An empty list with a new default is a valid request. The product already belongs to c(1), so
  // nothing is added and the plan has just the line for the default.
  const Json only = preview({ids[0]}, {{"mode", "add"}, {"categories", Json::array()}, {"defaultCategory", c(1)}});
  EXPECT_EQ(only["added"], 0);
  EXPECT_EQ(only["removed"], 0);
  EXPECT_EQ(waiting(only["planId"])->lines,
            (std::vector<PlanChange>{{ids[0], "defaultCategory", std::to_string(c(0)), std::to_string(c(1))}}));

  // Adding a category the product already has changes nothing, and since no default is given the
  // present one stays.
  const Json same = preview({ids[0]}, {{"mode", "add"}, {"categories", {c(1)}}});
  EXPECT_EQ(same["changed"], 0);
  EXPECT_TRUE(waiting(same["planId"])->lines.empty());

  const Json unknown = preview({ids[0]}, {{"mode", "add"}, {"categories", {987654}}});
  // A category missing from the cache is shown by its number and still counted as added; the
  // preview doesn't refuse it. A negative id is another matter and is refused when the argument is
  // read.
  EXPECT_EQ(unknown["label"], "Catégories : Ajouter à #987654");
  EXPECT_EQ(unknown["added"], 1);
  EXPECT_NE(call("category_preview", {{"ids", {ids[0]}}, {"op", {{"mode", "add"}, {"categories", {-1}}}}})
                .value.find("invalid args `op` for command `category_preview`"),
            std::string::npos);
}

// For previews of single cells, edited one by one. All four products get the same known values,
// apart from reference and name, so the before part of each expected text can be written out in
// the tables.
class CellsPreviewTest : public PreviewCommandsTest {
protected:
  void SetUp() override {
    PreviewCommandsTest::SetUp();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // References R0 to R3 follow the order of ids, so the order of the displayed lines can be
      // predicted.
      set_product(ids[i], "reference", "R" + std::to_string(i));
      set_product(ids[i], "name", "Nom " + std::to_string(i));
      set_product(ids[i], "ean13", "");
      set_product(ids[i], "price", "12.5");
      set_product(ids[i], "wholesale_price", "4");
      set_product(ids[i], "tax_rate", "20");
      set_product(ids[i], "active", "1");
      set_quantity(ids[i], 12);
    }
  }
  Json cells(Json edits) { return ok("cells_preview", {{"edits", edits}}); }
  // The value is a string for every column, as typed into a cell. Turning it into a number or a
  // yes or no is the preview's work.
  static Json edit(std::uint64_t id, const std::string& column, const std::string& value) {
    return {{"id", id}, {"column", column}, {"value", value}};
  }
  // "column:before>after" or "column:error".
  static std::vector<std::string> shown(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& l : answer["lines"])
      out.push_back(l["column"].get<std::string>() + ":" +
                    (l["error"].is_null() ? l["before"].get<std::string>() + ">" + l["after"].get<std::string>()
                                          : l["error"].get<std::string>()));
    return out;
  }
};

TEST_F(CellsPreviewTest, EachColumnChecksAndNormalises) {
  const std::uint64_t a = ids[0];
  const std::string n128(128, 'n');
  // Twice the bytes of n128 for the same number of characters. It must pass, which shows that the
  // limit of 128 is counted in characters.
  std::string accented;  // 128 characters, 256 bytes
  for (int i = 0; i < 128; ++i) accented += "\u00E9";
  // An empty expected text means that no line is shown and the edit counts as unchanged: "12,5" is
  // the stored 12.5, "12.0" is the whole number 12, and "Yes" is already true. For priceTtc the
  // shown result is the price without tax, 12 / 1.20 = 10. The EAN ending in 18 has a wrong check
  // digit (7 would be right) and still passes, because just the length and the digits are tested.
  const struct Case {
    std::string column, value, expected;
  } cases[] = {
      {"name", "  Nouveau nom  ", "name:Nom 0>Nouveau nom"},
      {"name", n128, "name:Nom 0>" + n128},
      {"name", n128 + "n", "name:nom vide ou trop long"},
      {"name", "   ", "name:nom vide ou trop long"},
      {"name", accented, "name:Nom 0>" + accented},
      {"reference", std::string(64, 'r'), "reference:R0>" + std::string(64, 'r')},
      {"reference", std::string(65, 'r'), "reference:référence trop longue"},
      {"reference", "", "reference:R0>"},
      {"ean13", " 3760000000017 ", "ean13:>3760000000017"},
      {"ean13", "376000000001", "ean13:EAN13 « 376000000001 » : 13 chiffres attendus"},
      {"ean13", "37600000000a7", "ean13:EAN13 « 37600000000a7 » : 13 chiffres attendus"},
      {"ean13", "3760000000018", "ean13:>3760000000018"},
      {"price", "12,5", ""},
      {"price", "1 234,50 €", "price:12.500000>1234.500000"},
      {"price", "0", "price:12.500000>0.000000"},
      {"price", "-1", "price:« -1 » : montant attendu"},
      {"wholesalePrice", "4,25", "wholesalePrice:4.000000>4.250000"},
      {"priceTtc", "12", "priceTtc:12.500000>10.000000"},
      {"quantity", "12.0", ""},
      {"quantity", "-3", "quantity:12>-3"},
      {"quantity", "1.5", "quantity:« 1.5 » : nombre entier attendu"},
      {"active", "non", "active:true>false"},
      {"active", "Yes", ""},
      {"active", "", "active:true>false"},
      {"active", "peut-être", "active:« peut-être » : oui ou non attendu"},
      {"category", "3", "category:colonne « category » non modifiable ici"},
  };
  for (const auto& c : cases) {
    const Json r = cells(Json::array({edit(a, c.column, c.value)}));
    const auto lines = shown(r);
    if (c.expected.empty()) {
      EXPECT_TRUE(lines.empty()) << c.column << " " << c.value;
      EXPECT_EQ(r["unchanged"], 1);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.column << " " << c.value;
      EXPECT_EQ(lines[0], c.expected);
      // Lines carrying an error have the product's reference too, so a refused cell can be found
      // again.
      EXPECT_EQ(r["lines"][0]["reference"], "R0");
    }
  }
  // The tax conversion is exact, then rounded half to even.
  set_product(a, "tax_rate", "5.5");
  // At 5.5 % the result is 12 / 1.055 = 11.3744075…, which becomes 11.374408 with six decimals.
  EXPECT_EQ(shown(cells(Json::array({edit(a, "priceTtc", "12")}))),
            (std::vector<std::string>{"priceTtc:12.500000>11.374408"}));
  // The plan changes the field price for a priceTtc line.
  const Json r = cells(Json::array({edit(a, "priceTtc", "24")}));
  auto plan = waiting(r["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "cells");
  EXPECT_EQ(plan->params, "");
  // The displayed line keeps the column the user edited, priceTtc, while the plan names the field
  // that is written: 24 / 1.055 = 22.748815 as price.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{a, "price", "12.500000", "22.748815"}}));
}

// No plan holds a quantity beyond the signed 64-bit range: the shop would store it and
// no later read of the catalog could take it back.
TEST_F(CellsPreviewTest, QuantitiesAtAndBeyondTheLimitsThroughBothPreviews) {
  const std::uint64_t a = ids[0];
  // The first three rows sit on the two ends of the range, one of them written with a zero decimal
  // part. The next two are one step beyond. 18446744073709551616 is 2 to the power 64, which would
  // turn into 0 if it were cut to 64 bits.
  const struct Cell {
    std::string typed, expected;
  } cells_cases[] = {
      {"9223372036854775807", "quantity:12>9223372036854775807"},
      {"-9223372036854775808", "quantity:12>-9223372036854775808"},
      {"9223372036854775807,0", "quantity:12>9223372036854775807"},
      {"9223372036854775808", "quantity:« 9223372036854775808 » : nombre entier attendu"},
      {"-9223372036854775809", "quantity:« -9223372036854775809 » : nombre entier attendu"},
      {"18446744073709551616", "quantity:« 18446744073709551616 » : nombre entier attendu"},
      {"1e19", "quantity:« 1e19 » : nombre entier attendu"},
      {"79228162514264337593543950335", "quantity:« 79228162514264337593543950335 » : nombre entier attendu"},
  };
  for (const auto& c : cells_cases) {
    const Json r = cells(Json::array({edit(a, "quantity", c.typed)}));
    EXPECT_EQ(shown(r), std::vector<std::string>{c.expected}) << c.typed;
    auto plan = waiting(r["planId"]);
    ASSERT_TRUE(plan);
    // A refused cell doesn't prevent a plan; it merely gets no line in it. The word "attendu" in
    // the expected text is what marks a refusal here.
    EXPECT_EQ(plan->lines.size(), c.expected.find("attendu") == std::string::npos ? 1u : 0u) << c.typed;
  }

  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // A case of a stock change on a field, where the sum can leave the range although both numbers
  // are inside it. The refusal shows the calculation that failed, and the sign of the value
  // becomes its operator.
  const struct Field {
    std::int64_t quantity;
    const char* mode;
    std::int64_t value;
    std::string after, blocked;  // blocked: the refusal, nothing planned
  } field_cases[] = {
      {max - 1, "adjust", 1, "9223372036854775807", ""},
      {min + 1, "adjust", -1, "-9223372036854775808", ""},
      {12, "set", max, "9223372036854775807", ""},
      {12, "set", min, "-9223372036854775808", ""},
      {max, "adjust", 1, "", "« 9223372036854775807 + 1 » : nombre entier attendu"},
      {min, "adjust", -1, "", "« -9223372036854775808 - 1 » : nombre entier attendu"},
      {5, "adjust", max, "", "« 5 + 9223372036854775807 » : nombre entier attendu"},
  };
  for (const auto& c : field_cases) {
    SCOPED_TRACE(std::to_string(c.quantity) + " " + c.mode + " " + std::to_string(c.value));
    set_quantity(a, c.quantity);
    // The second product is at 12, and in the rows that add or subtract 1 its own result is fine.
    // The whole preview is refused all the same because of the first product.
    const Json r = field({a, ids[1]}, {{"kind", "stock"}, {"mode", c.mode}, {"value", c.value}, {"floorZero", false}});
    auto plan = waiting(r["planId"]);
    if (c.blocked.empty()) {
      EXPECT_TRUE(r["blockedReason"].is_null());
      ASSERT_TRUE(plan);
      ASSERT_FALSE(plan->lines.empty());
      // Product a comes first in the selection, so its line is the first in the plan.
      EXPECT_EQ(plan->lines[0].new_, c.after);
    } else {
      EXPECT_EQ(r["blockedReason"], c.blocked);
      // Unlike the cell preview, which drops just the bad line, a refused field preview leaves no
      // plan at all.
      EXPECT_FALSE(plan);
    }
  }
  // Beyond the range already in the JSON number: the argument reader refuses it.
  const auto beyond = call("field_preview", {{"ids", {a}},
                                             {"op", Json::parse(R"({"kind":"stock","mode":"set","value":9223372036854775808,"floorZero":false})")}});
  EXPECT_FALSE(beyond.ok);
  EXPECT_NE(beyond.value.find("expected i64"), std::string::npos) << beyond.value;
}

TEST_F(CellsPreviewTest, CountsSortingAndLabel) {
  const Json empty = cells(Json::array());
  // The plan id isn't known in advance, so it is taken from the answer and put into the expected
  // text. The rest is compared in full, including the singular "valeur" for 0.
  EXPECT_EQ(empty.dump(), Json::parse(R"({"planId":)" + std::to_string(empty["planId"].get<std::uint64_t>()) +
                                      R"(,"label":"Cellules : 0 valeur modifiée","changed":0,"unchanged":0,"errors":0,"lines":[]})")
                              .dump());
  EXPECT_TRUE(waiting(empty["planId"]));

  // Seven edits: the quantity "x" and the column category are errors, "Nom 0" is what the cache
  // holds and 99999999 is unknown to it, which makes two unchanged, and the three left over are
  // changes.
  const Json r = cells(Json::array({edit(ids[2], "name", "B"), edit(ids[0], "quantity", "x"), edit(99999999, "name", "Z"),
                                    edit(ids[1], "name", "A"), edit(ids[0], "category", "1"), edit(ids[0], "name", "Nom 0"),
                                    edit(ids[0], "reference", "C")}));
  EXPECT_EQ(r["label"], "Cellules : 3 valeurs modifiées");
  EXPECT_EQ(r["changed"], 3);
  EXPECT_EQ(r["errors"], 2);
  EXPECT_EQ(r["unchanged"], 2);
  // Errors come first, so that a long list can't hide them. The changes follow by product, R0 to
  // R2, although they were sent in the reverse order.
  EXPECT_EQ(shown(r), (std::vector<std::string>{"quantity:« x » : nombre entier attendu",
                                                "category:colonne « category » non modifiable ici", "reference:R0>C",
                                                "name:Nom 1>A", "name:Nom 2>B"}));
  EXPECT_EQ(cells(Json::array({edit(ids[0], "name", "X")}))["label"], "Cellules : 1 valeur modifiée");
  // The errors of the argument name the record.
  EXPECT_NE(call("cells_preview", {{"edits", {{{"id", ids[0]}, {"column", "name"}}}}}).value.find("missing field `value`"),
            std::string::npos);
}

TEST_F(CellsPreviewTest, TheLaterEditOfACellWins) {
  // The price and the price with tax are two views of one cell, so the later edit replaces the
  // earlier one: 19.2 / 1.20 = 16. The replaced edit is counted as unchanged.
  const Json twice = cells(Json::array({edit(ids[0], "price", "15"), edit(ids[1], "price", "9"),
                                        edit(ids[0], "priceTtc", "19,2")}));
  EXPECT_EQ(shown(twice), (std::vector<std::string>{"priceTtc:12.500000>16.000000", "price:12.500000>9.000000"}));
  EXPECT_EQ(twice["changed"], 2);
  EXPECT_EQ(twice["unchanged"], 1);
  // The plan keeps the order of the edits that won, which puts ids[1] first, while the displayed
  // lines are sorted by product.
  EXPECT_EQ(waiting(twice["planId"])->lines,
            (std::vector<PlanChange>{{ids[1], "price", "12.500000", "9.000000"}, {ids[0], "price", "12.500000", "16.000000"}}));
  // Typed back to what the cache holds: nothing changes.
  const Json back = cells(Json::array({edit(ids[0], "name", "Autre"), edit(ids[0], "name", "Nom 0")}));
  EXPECT_EQ(back["changed"], 0);
  EXPECT_TRUE(back["lines"].empty());
  // A refused later edit does not undo a valid earlier one.
  const Json refused = cells(Json::array({edit(ids[0], "quantity", "4"), edit(ids[0], "quantity", "4,5")}));
  EXPECT_EQ(shown(refused), (std::vector<std::string>{"quantity:« 4,5 » : nombre entier attendu", "quantity:12>4"}));
}

TEST_F(CellsPreviewTest, Ean13StaysWithOneProduct) {
  set_product(ids[0], "ean13", "3760000000017");
  // A's name edited while B gets A's code: A still holds it.
  const Json stolen = cells(Json::array({edit(ids[0], "name", "Renommé"), edit(ids[1], "ean13", "3760000000017")}));
  EXPECT_EQ(shown(stolen), (std::vector<std::string>{"ean13:EAN13 3760000000017 déjà utilisé par un autre produit",
                                                     "name:Nom 0>Renommé"}));
  // An exchange of codes would leave both on one product while the first row is sent.
  set_product(ids[1], "ean13", "3760000000024");
  // Both edits are refused, although the final state would have no duplicate. Rows are sent one
  // after the other, so the first would be written while the other product still has the code.
  const Json swapped = cells(Json::array({edit(ids[0], "ean13", "3760000000024"), edit(ids[1], "ean13", "3760000000017")}));
  EXPECT_EQ(swapped["errors"], 2);
  // Its own code again: checked, then unchanged.
  const Json own = cells(Json::array({edit(ids[0], "ean13", "3760000000017")}));
  EXPECT_EQ(own["unchanged"], 1);
  EXPECT_TRUE(own["lines"].empty());

  // Three products given one new code in one request.
  const Json three = cells(Json::array({edit(ids[2], "ean13", "3760000000031"), edit(ids[3], "ean13", "3760000000031"),
                                        edit(ids[0], "ean13", "3760000000031")}));
  // The last edit keeps the code. The first two are refused and name each other by id, so exactly
  // one product ends up with it in the plan.
  EXPECT_EQ(shown(three), (std::vector<std::string>{
                              "ean13:EAN13 3760000000031 aussi collé sur le produit " + std::to_string(ids[3]),
                              "ean13:EAN13 3760000000031 aussi collé sur le produit " + std::to_string(ids[2]),
                              "ean13:>3760000000031"}));
  // Clearing skips both checks.
  EXPECT_EQ(shown(cells(Json::array({edit(ids[0], "ean13", ""), edit(ids[1], "ean13", "")}))),
            (std::vector<std::string>{"ean13:3760000000017>", "ean13:3760000000024>"}));
}

}  // namespace
}  // namespace vrk::app
