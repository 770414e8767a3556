// Rows of a product file that change or create combinations, the last pass over the
// creations, and the "combinations" texts the plan stores.
#include <gtest/gtest.h>

#include "../src/plan_internal.hpp"
#include "plan_fixture.hpp"
#include "vrk/base/json.hpp"
#include "vrk/import/plan.hpp"

namespace vrk::import {
namespace {

using vrk::base::Json;
using vrk::base::write_json_value;
using namespace fixture;
using F = Field;

// Plans small product files against an in-memory shop and compares the rows, changes and creations
// that come out. The shop feeds plan_of or build_product_plan, and the helpers turn the resulting
// plan into plain texts that are easy to compare. Later tests rebuild a plan with a row limit or
// in several stretches and hold it against the whole one, which serves as the reference. The last
// test skips planning and fills a plan by hand to check the stored JSON alone.
ProductLookup product(std::uint64_t id, std::string reference, std::string name, std::string_view price) {
  ProductLookup p;
  p.id = id;
  p.reference = std::move(reference);
  p.name = std::move(name);
  p.price = dec(price);
  p.tax_rate = dec("20");
  return p;
}

// A combination's price is its product's price plus the impact: TS-M, with an impact of 2 on a
// product at 10, costs 12, the amount the price cases start from.
CombinationLookup combination(std::uint64_t id, std::uint64_t product_id, std::string reference,
                              std::vector<std::uint64_t> attributes, std::string_view impact,
                              std::int64_t quantity) {
  CombinationLookup c;
  c.id = id;
  c.product_id = product_id;
  c.reference = std::move(reference);
  // The EAN13 follows from the id, and expected texts rely on it: id 101 gives 37000000 then
  // 10101, so 3700000010101. The result has thirteen digits for ids up to 89999.
  c.ean13 = "37000000" + std::to_string(10000 + id);
  c.attribute_ids = std::move(attributes);
  c.price_impact = dec(impact);
  c.quantity = quantity;
  return c;
}

// A T-shirt (7) in M/Rouge and L/Rouge, a Pull (12) in M, two products sharing "DUP", and a
// combination whose product the cache does not hold.
ImportContext shop() {
  ImportContext c;
  // The last two references differ in case alone: a row asking for the parent Dup must meet both
  // and be refused as ambiguous.
  c.products = {product(7, "TSHIRT", "T-shirt", "10.000000"), product(12, "PULL", "Pull", "30"),
                product(20, "DUP", "A", "1"), product(21, "dup", "B", "1")};
  auto snapshot = std::make_shared<CombinationSnapshot>();
  snapshot->combinations = {
      combination(100, 7, "TS-M", {1, 10}, "2.000000", 2), combination(101, 7, "TS-L", {2, 10}, "0", 4),
      combination(200, 12, "PU-M", {1}, "0", 0), combination(300, 99, "ORPHAN", {1}, "0", 0)};
  // A file's XL must find the value stored with blanks around it, and its Couleur the group stored
  // with a blank in front. The third group has the name of the first once case is ignored, and S
  // exists in it alone.
  snapshot->attribute_groups = {{"Taille", {{1, "M"}, {2, "L"}, {3, " XL "}}},
                                {" Couleur", {{10, "Rouge"}, {11, "Bleu"}}},
                                {"taille", {{50, "S"}}}};
  c.combinations = snapshot;
  c.categories = build_category_index({});
  c.default_tax_rate = dec("20");
  return c;
}

// Gives a diff as field key, value before and value after. The enum value serves as the index, so
// field_infos must keep the order of Field, or the texts would carry wrong keys.
std::vector<std::tuple<std::string, std::string, std::string>> diffs_of(const ImportPlanRow& row) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& d : row.diffs)
    out.emplace_back(std::string(field_infos[static_cast<std::size_t>(d.field)].key), d.before, d.after);
  return out;
}

// Writes a change as product/combination, member, then before>after in JSON, for instance 7/100
// quantity 2>5. Texts keep their quotes, so an impact stored as a number would not pass for one
// stored as a string.
std::vector<std::string> change_texts(const ProductImportPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan.combination_changes)
    out.push_back(std::to_string(c.product_id) + "/" + std::to_string(c.combination_id) + " " + c.member +
                  " " + write_json_value(c.before) + ">" + write_json_value(c.after));
  return out;
}

// Plans one row at a time, so no case sees the effect of another. A matched row is compared with
// the combination and not with its product, so name and weight are set aside and mentioned in the
// detail.
TEST(CombinationPlan, UpdatesOfAMatchedCombination) {
  const auto context = shop();
  using Diffs = std::vector<std::tuple<std::string, std::string, std::string>>;
  // The diffs are what the row shows, the changes what is stored. They differ for prices: the diff
  // gives the full price, 12.000000 to 12.500000, the change the impact, 2.000000 to 2.500000.
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> row;
    MatchKey key;
    RowAction action;
    std::string detail;
    Diffs diffs;
    std::vector<std::string> changes;
  };
  // Adding 3 to the 2 in stock is stored as a quantity of 5, not as an increment. Adding
  // 9223372036854775806 to 2 passes the largest signed 64-bit value, 9223372036854775807, and
  // gives an error instead of wrapping. For TS-L, 9 asked on a product at 10 makes an impact of
  // -1. Parent and attribute cells that disagree with the matched combination leave no trace, as
  // the TS-L2 row shows.
  const std::vector<Case> cases = {
      {{"reference", "quantity"},
       {"ts-m", "5"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 1 champ",
       {{"quantity", "2", "5"}},
       {"7/100 quantity 2>5"}},
      {{"reference", "quantity", "name", "weight"},
       {"TS-M", "5", "Autre nom", "1,5"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 1 champ ; ignoré pour une déclinaison : Nom, Poids",
       {{"quantity", "2", "5"}},
       {"7/100 quantity 2>5"}},
      {{"reference", "name", "weight"},
       {"TS-M", "Autre nom", "1,5"},
       MatchKey::Reference,
       RowAction::Unchanged,
       "Déclinaison inchangée ; ignoré pour une déclinaison : Nom, Poids",
       {},
       {}},
      // 12.004 − 10 = 2.004, which rounds to 2.00 like the impact held.
      {{"reference", "price"},
       {"TS-M", "12,004"},
       MatchKey::Reference,
       RowAction::Unchanged,
       "Déclinaison inchangée",
       {},
       {}},
      {{"reference", "price"},
       {"TS-M", "12,50"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 1 champ",
       {{"price", "12.000000", "12.500000"}},
       {R"(7/100 priceImpact "2.000000">"2.500000")"}},
      // 15 with tax at 20 % is 12.5 without: the diff is of the price all the same.
      {{"reference", "priceTtc"},
       {"TS-M", "15"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 1 champ",
       {{"price", "12.000000", "12.500000"}},
       {R"(7/100 priceImpact "2.000000">"2.500000")"}},
      {{"reference", "quantityAdd"},
       {"TS-M", "3"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 1 champ",
       {{"quantityAdd", "2", "5"}},
       {"7/100 quantity 2>5"}},
      {{"reference", "quantityAdd"},
       {"TS-M", "0"},
       MatchKey::Reference,
       RowAction::Unchanged,
       "Déclinaison inchangée",
       {},
       {}},
      {{"reference", "quantityAdd"},
       {"TS-M", "9223372036854775806"},
       MatchKey::Reference,
       RowAction::Error,
       "stock hors limites",
       {},
       {}},
      {{"reference", "quantity"},
       {"TS-M", "2"},
       MatchKey::Reference,
       RowAction::Unchanged,
       "Déclinaison inchangée",
       {},
       {}},
      // The key's own column and the other key's column when it is the key are never compared.
      {{"reference", "ean13", "quantity", "price"},
       {"TS-L", "3700000099999", "1", "9"},
       MatchKey::Reference,
       RowAction::Update,
       "Déclinaison, 3 champs",
       {{"ean13", "3700000010101", "3700000099999"},
        {"quantity", "4", "1"},
        {"price", "10.000000", "9.000000"}},
       {R"(7/101 ean13 "3700000010101">"3700000099999")", "7/101 quantity 4>1",
        R"(7/101 priceImpact "0.000000">"-1.000000")"}},
      {{"ean13", "reference", "parentReference", "attributes"},
       {"3700000010101", "TS-L2", "PULL", "Taille: M"},
       MatchKey::Ean13,
       RowAction::Update,
       "Déclinaison, 1 champ",
       {{"reference", "TS-L", "TS-L2"}},
       {R"(7/101 reference "TS-L">"TS-L2")"}},
      {{"reference", "quantity"},
       {"ORPHAN", "5"},
       MatchKey::Reference,
       RowAction::Error,
       "déclinaison d'un produit absent du cache : synchronisez",
       {},
       {}},
      // The asked price no longer fits six decimals: the row's error, the others planned.
      {{"reference", "quantity", "price"},
       {"TS-M", "5", "1e23"},
       MatchKey::Reference,
       RowAction::Error,
       "Prix de vente HT « 1e23 » hors limites",
       {},
       {}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.headers, {c.row}, context, c.key);
    const auto& row = plan.rows.at(0);
    EXPECT_EQ(row.action, c.action) << c.row.front() << " " << c.row.back();
    EXPECT_EQ(row.detail, c.detail) << c.row.front() << " " << c.row.back();
    EXPECT_EQ(diffs_of(row), c.diffs) << c.row.back();
    EXPECT_EQ(change_texts(plan), c.changes) << c.row.back();
    // An error row may carry no product, so on an error these checks run only when there is one.
    // The combinations updated in the table belong to the T-shirt, hence the fixed id and name.
    if (c.action != RowAction::Error || row.product_id) {
      EXPECT_EQ(row.product_id, std::optional<std::uint64_t>(7));
      EXPECT_EQ(row.name, "T-shirt (déclinaison)");
    }
  }
}

TEST(CombinationPlan, CreationsUnderAParent) {
  const auto context = shop();
  const std::vector<std::string> headers = {"reference", "parentReference", "attributes",
                                            "quantity",  "price",           "name"};
  struct Case {
    std::vector<std::string> row;
    std::string detail;
  };
  // Rows of one file, in order: the later ones meet what the earlier ones planned.
  const std::vector<Case> cases = {
      {{"TS-XL", "tshirt", "Taille: XL | Couleur: Rouge", "4", "12,50", ""},
       "Déclinaison créée sous tshirt : Taille: XL | Couleur: Rouge"},
      {{"TS-XL2", "TSHIRT ", "couleur : rouge, taille:xl", "", "", ""},
       "déclinaison couleur : rouge, taille:xl de TSHIRT déjà prévue ligne 2"},
      {{"TS-1", "TSHIRT", "Taille M", "", "", ""},
       "attribut « Taille M » : écrivez Groupe: Valeur (ex. Taille: M)"},
      {{"TS-2", "TSHIRT", "Taille:", "", "", ""},
       "attribut « Taille: » : écrivez Groupe: Valeur (ex. Taille: M)"},
      {{"TS-3", "TSHIRT", ": M", "", "", ""}, "attribut « : M » : écrivez Groupe: Valeur (ex. Taille: M)"},
      {{"TS-4", "TSHIRT", "Taille: M, taille: L", "", "", ""}, "groupe « taille » cité deux fois"},
      {{"TS-5", "TSHIRT", "Couleur: M", "", "", ""},
       "valeur « M » absente du groupe  Couleur (créez-la dans PrestaShop)"},
      // The first group of a name wins, even when a later one holds the value.
      {{"TS-6", "TSHIRT", "TAILLE: S", "", "", ""},
       "valeur « S » absente du groupe Taille (créez-la dans PrestaShop)"},
      {{"TS-7", "TSHIRT", "Pointure: 42", "", "", ""}, "groupe d'attributs « Pointure » inconnu"},
      {{"TS-8", "", "Taille: M", "", "", ""}, "Déclinaison à créer : référence du produit parent vide"},
      {{"TS-9", "NOPE", "Taille: M", "", "", ""}, "Produit parent « NOPE » absent de la boutique"},
      {{"TS-10", "Dup", "Taille: M", "", "", ""},
       "Produit parent « Dup » : plusieurs produits ont cette référence"},
      {{"TS-11", "TSHIRT", "", "", "", ""}, "Déclinaison à créer : colonne Attributs vide"},
      {{"TS-12", "TSHIRT", ", | ,", "", "", ""}, "attributs vides"},
      {{"TS-13", "TSHIRT", "Couleur: Rouge, Taille: M", "", "", ""},
       "TSHIRT a déjà la déclinaison Couleur: Rouge, Taille: M"},
      {{"PU-L", "PULL", "Taille: L", "", "", "Nom ignoré"},
       "Déclinaison créée sous PULL : Taille: L ; ignoré : Nom"},
      // The same values under another product are another combination.
      {{"PU-XL", "PULL", "Taille: XL, Couleur: Rouge", "", "", ""},
       "Déclinaison créée sous PULL : Taille: XL, Couleur: Rouge"},
  };
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    rows.push_back(c.row);
    expected.push_back(c.detail);
  }
  const auto plan = plan_of(headers, rows, context, MatchKey::Reference, true);
  EXPECT_EQ(details(plan), expected);
  // TS-XL, PU-L and PU-XL are created and the other fourteen rows fail. A refused case added to
  // the table moves the error total by itself, while an added creation means changing each 3 here.
  EXPECT_EQ(plan.counts.create, 3u);
  EXPECT_EQ(plan.counts.error, cases.size() - 3);
  ASSERT_EQ(plan.combination_creations.size(), 3u);
  // Index 0 is TS-XL: XL and Rouge give attributes 3 and 10, and 12,50 less the product's 10 gives
  // an impact of 2.500000. Its parent, typed tshirt, is found whatever the case.
  const auto& first = plan.combination_creations[0];
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(first.product_id, 7u);
  EXPECT_EQ(
      combination_creation_json(first),
      R"({"attributeIds":[3,10],"ean13":"","priceImpact":"2.500000","quantity":4,"reference":"TS-XL"})");
  // Empty price and quantity cells mean an impact of zero, thus the product's own price, and a
  // stock of 0.
  EXPECT_EQ(combination_creation_json(plan.combination_creations[1]),
            R"({"attributeIds":[2],"ean13":"","priceImpact":"0.000000","quantity":0,"reference":"PU-L"})");
  EXPECT_EQ(plan.rows[0].name, "T-shirt (déclinaison)");
  EXPECT_EQ(plan.rows[0].product_id, std::optional<std::uint64_t>(7));
  EXPECT_EQ(diffs_of(plan.rows[0]),
            (std::vector<std::tuple<std::string, std::string, std::string>>{{"quantity", "", "4"}}));
  // Index 15 is PU-L. Its quantity cell is blank, yet the diff shows the 0 that the creation
  // holds.
  EXPECT_EQ(diffs_of(plan.rows[15]),
            (std::vector<std::tuple<std::string, std::string, std::string>>{{"quantity", "", "0"}}));
  EXPECT_TRUE(plan.combination_changes.empty());

  // With the EAN13 as key, the key goes to ean13 and the reference column to reference;
  // "Stock (ajouter)" stands for the stock of a new combination.
  const auto by_ean =
      plan_of({"ean13", "reference", "parentReference", "attributes", "quantityAdd", "priceTtc"},
              {{"3700000000555", "TS-S", "TSHIRT", "Taille: L, Couleur: Bleu", "3", "6"}}, context,
              MatchKey::Ean13, true);
  ASSERT_EQ(by_ean.combination_creations.size(), 1u) << by_ean.rows[0].detail;
  // A price of 6 with tax at 20 % is 5 without, and 5 less the product's 10 gives -5.000000. L and
  // Bleu give 2 and 11, a pair still free because TS-L is L with Rouge.
  EXPECT_EQ(
      combination_creation_json(by_ean.combination_creations[0]),
      R"({"attributeIds":[2,11],"ean13":"3700000000555","priceImpact":"-5.000000","quantity":3,"reference":"TS-S"})");
}

// TS-M changes the T-shirt on the last row, after TS-XL has been read as a creation, so the
// refusal has to wait until the rows are all known. The creation loses although it comes first.
TEST(CombinationPlan, FinalPassKeepsChangesOverCreationsOfOneProduct) {
  const auto context = shop();
  const auto plan = plan_of(
      {"reference", "parentReference", "attributes", "quantity"},
      {{"TS-XL", "TSHIRT", "Taille: XL", "1"}, {"PU-L", "PULL", "Taille: L", "1"}, {"TS-M", "", "", "7"}},
      context, MatchKey::Reference, true);
  EXPECT_EQ(plan.rows[0].action, RowAction::Error);
  EXPECT_EQ(
      plan.rows[0].detail,
      "Ce produit a aussi des déclinaisons modifiées dans ce fichier : importez les créations dans un second "
      "temps");
  // A refused creation drops its diffs but keeps the product and the name, so the row still tells
  // which product it concerns.
  EXPECT_TRUE(plan.rows[0].diffs.empty());
  EXPECT_EQ(plan.rows[0].product_id, std::optional<std::uint64_t>(7));
  EXPECT_EQ(plan.rows[0].name, "T-shirt (déclinaison)");
  EXPECT_EQ(plan.rows[1].action, RowAction::Create);
  EXPECT_EQ(plan.rows[2].action, RowAction::Update);
  EXPECT_EQ(plan.counts.create, 1u);
  EXPECT_EQ(plan.counts.update, 1u);
  EXPECT_EQ(plan.counts.error, 1u);
  // The refused creation must leave this list as well as change its row. The one under PULL stays,
  // since no row changes a combination of PULL.
  ASSERT_EQ(plan.combination_creations.size(), 1u);
  EXPECT_EQ(plan.combination_creations[0].product_id, 12u);
  EXPECT_EQ(change_texts(plan), std::vector<std::string>{"7/100 quantity 2>7"});
}

// A plan asked to keep fewer rows keeps every error and missing row and the first others
// by line, each exactly as the whole plan has it, even when the last pass turns a kept
// creation into an error; what it plans is the same.
std::vector<std::string> creation_texts(const ProductImportPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan.product_creations) out.push_back(product_creation_json(c));
  for (const auto& c : plan.combination_creations) out.push_back(combination_creation_json(c));
  return out;
}

// The rows `whole` keeps when only `kept` others are asked: every error and missing row,
// and the first others by line.
std::vector<ImportPlanRow> kept_rows(const ProductImportPlan& whole, std::size_t kept) {
  std::vector<ImportPlanRow> expected;
  std::size_t others = 0;
  for (const auto& row : whole.rows) {
    // The action read here is the final one, so a creation refused by the last pass counts as
    // failed.
    const bool failed = row.action == RowAction::Error || row.action == RowAction::Missing;
    // The || stops at a failed row, so others++ runs for the remaining rows alone and failures use
    // up none of the allowance. With kept at 1, the actions Error, Update, Create, Missing leave
    // the first, second and fourth.
    if (failed || others++ < kept) expected.push_back(row);
  }
  return expected;
}

// The limit touches the rows alone: counts, changes and creations must equal those of the whole
// plan even when rows were left out.
void expect_plan(const ProductImportPlan& plan, const ProductImportPlan& whole, std::size_t kept,
                 const std::string& what) {
  EXPECT_EQ(vrk::base::write_json(plan.rows), vrk::base::write_json(kept_rows(whole, kept))) << what;
  EXPECT_EQ(vrk::base::write_json(plan.counts), vrk::base::write_json(whole.counts)) << what;
  EXPECT_EQ(plan.changes, whole.changes) << what;
  EXPECT_EQ(change_texts(plan), change_texts(whole)) << what;
  EXPECT_EQ(creation_texts(plan), creation_texts(whole)) << what;
}

const std::vector<std::string> combination_headers = {"reference",       "name",      "price", "quantity",
                                                      "parentReference", "attributes"};

TEST(CombinationPlan, KeptRowsAreThoseOfTheWholePlan) {
  const auto context = shop();
  // With creations on, the change of TS-M from 2 to 7 refuses the T-shirt's creations on both
  // sides of it in the file. The PULL row changes the product itself and not a combination, and
  // TS-L asks for the 4 it already has.
  const std::vector<std::vector<std::string>> rows = {
      {"TS-XL", "", "", "1", "TSHIRT", "Taille: XL"},  // refused by the last pass
      {"PULL", "", "31", "", "", ""},
      {"NEWP", "Nouveau", "5", "2", "", ""},
      {"TSHIRT", "", "", "", "", ""},
      {"", "x", "", "", "", ""},
      {"PU-L", "", "", "1", "PULL", "Taille: L"},
      {"TS-M", "", "", "7", "", ""},
      {"TS-L2", "", "", "1", "TSHIRT", "Taille: L | Couleur: Bleu"},  // refused too
      {"DUP", "", "1", "", "", ""},
      {"TS-L", "", "", "4", "", ""},
  };
  for (const bool create : {false, true}) {
    const auto file = file_of(combination_headers, rows);
    const auto options = options_for(combination_headers, MatchKey::Reference, create);
    const auto whole = build_product_plan(file, options, context);
    // The reference must hold all the rows, since kept_rows can pick only from what is there.
    ASSERT_EQ(whole.rows.size(), rows.size());
    for (std::size_t kept = 0; kept <= rows.size(); ++kept)
      expect_plan(build_product_plan(file, options, context, kept), whole, kept,
                  std::string(create ? "create " : "") + std::to_string(kept));
  }
}

// Rows planned in stretches at once give the plan of the rows planned in one go: the keys
// written twice across stretches, the last pass over every stretch's creations, the first
// others by line, and a combination two stretches would both create.
TEST(CombinationPlan, StretchesPlannedAtOnceGiveTheOnePassPlan) {
  const auto context = shop();
  // Rows that must find each other sit apart, so a split can fall between them: PU-L and PU-L2 are
  // seven rows apart, the two AGAIN rows five, TS-XL and TS-M five.
  const std::vector<std::vector<std::string>> rows = {
      {"PU-L", "", "", "1", "PULL", "Taille: L"},
      {"PULL", "", "31", "", "", ""},
      {"NEWP", "Nouveau", "5", "2", "", ""},
      {"TS-XL", "", "", "1", "TSHIRT", "Taille: XL"},  // refused: TS-M changes below
      {"AGAIN", "Encore", "1", "", "", ""},
      {"", "x", "", "", "", ""},
      {"TSHIRT", "", "", "", "", ""},
      {"PU-L2", "", "", "1", "PULL", "Taille: L"},  // the combination of the first row again
      {"TS-M", "", "", "7", "", ""},
      {"AGAIN", "Encore", "2", "", "", ""},  // the key of the fifth row again
      {"DUP", "", "1", "", "", ""},
      {"NEWQ", "Autre", "3", "", "", ""},
      {"TS-L", "", "", "4", "", ""},
  };
  // Without the eighth row no stretch creates what another does, and the stretches stand.
  const auto without_again = [&] {
    auto fewer = rows;
    // Index 7 is PU-L2. A row inserted above it must shift this index too, or the wrong row goes
    // and the conflict stays.
    fewer.erase(fewer.begin() + 7);
    return fewer;
  }();
  for (const auto* file_rows : {&rows, &without_again}) {
    for (const bool create : {false, true}) {
      const auto file = file_of(combination_headers, *file_rows);
      const auto options = options_for(combination_headers, MatchKey::Reference, create);
      const auto whole = detail::build_product_plan(file, options, context, SIZE_MAX, 1);
      ASSERT_EQ(whole.rows.size(), file_rows->size());
      // Runs to one more than the number of rows, so to 14 for thirteen rows: asking for more
      // stretches than there are rows must give the same plan too.
      for (std::size_t stretches = 2; stretches <= file_rows->size() + 1; ++stretches)
        for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
          const std::string what = std::to_string(file_rows->size()) + " rows" + (create ? ", create" : "") +
                                   ", " + std::to_string(stretches) + " stretches, kept " +
                                   std::to_string(kept);
          expect_plan(detail::build_product_plan(file, options, context, kept, stretches), whole,
                      std::min(kept, file_rows->size()), what);
        }
    }
  }
  // The row that creates a combination again names the first one's line.
  const auto plan = detail::build_product_plan(file_of(combination_headers, rows),
                                               options_for(combination_headers, MatchKey::Reference, true),
                                               context, SIZE_MAX, 4);
  EXPECT_EQ(plan.rows[7].detail, "déclinaison Taille: L de PULL déjà prévue ligne 2");
  EXPECT_EQ(plan.rows[9].detail, "Référence en double (aussi ligne 6)");
}

TEST(CombinationPlan, StoredTexts) {
  auto change = [](std::uint64_t product, std::uint64_t id, std::string member, Json before, Json after) {
    return CombinationChange{product, id, std::move(member), std::move(before), std::move(after)};
  };
  auto creation = [](std::uint64_t line, std::uint64_t product, std::string reference) {
    return CombinationCreation{line, product, {3}, "", "0.000000", 1, std::move(reference)};
  };
  using Entries = std::vector<CombinationEntry>;
  struct Case {
    std::string name;
    std::vector<CombinationChange> changes;
    std::vector<CombinationCreation> creations;
    Entries expected;
  };
  // Changes to one combination merge into one object on both sides, with combinations by id and
  // members in alphabetical order. When a member comes twice, the later change replaces the
  // earlier one on both sides: ean13 a>b then c>d leaves c before and d after. Creations have an
  // empty text before. Their products come by id, 7 ahead of 12, yet entries for changes go first,
  // so 30 stands ahead of 4.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"two members of one combination",
       {change(7, 100, "quantity", 2, 5), change(7, 100, "priceImpact", "2.000000", "2.500000")},
       {},
       {{7, R"([{"id":100,"priceImpact":"2.000000","quantity":2}])",
         R"([{"id":100,"priceImpact":"2.500000","quantity":5}])"}}},
      {"two combinations in id order, the later value of a member kept",
       {change(7, 101, "ean13", "a", "b"), change(7, 100, "reference", "x", "y"),
        change(7, 101, "ean13", "c", "d")},
       {},
       {{7, R"([{"id":100,"reference":"x"},{"ean13":"c","id":101}])",
         R"([{"id":100,"reference":"y"},{"ean13":"d","id":101}])"}}},
      {"creations under 12 and 7, plan order inside one product",
       {},
       {creation(9, 12, "B"), creation(7, 7, "A2"), creation(5, 7, "A1")},
       {{7, "",
         R"([{"attributeIds":[3],"clientKey":"c1734300000000000001-7","ean13":"","priceImpact":"0.000000","quantity":1,"reference":"A2"},)"
         R"({"attributeIds":[3],"clientKey":"c1734300000000000001-5","ean13":"","priceImpact":"0.000000","quantity":1,"reference":"A1"}])"},
        {12, "",
         R"([{"attributeIds":[3],"clientKey":"c1734300000000000001-9","ean13":"","priceImpact":"0.000000","quantity":1,"reference":"B"}])"}}},
      {"changes before creations",
       {change(30, 300, "quantity", 0, 1)},
       {creation(2, 4, "N")},
       {{30, R"([{"id":300,"quantity":0}])", R"([{"id":300,"quantity":1}])"},
        {4, "",
         R"([{"attributeIds":[3],"clientKey":"c1734300000000000001-2","ean13":"","priceImpact":"0.000000","quantity":1,"reference":"N"}])"}}},
  };
  for (const auto& c : cases) {
    ProductImportPlan plan;
    plan.combination_changes = c.changes;
    plan.combination_creations = c.creations;
    // The second argument ends up in the client keys, made of c, that text, a dash and the file
    // line, as in c1734300000000000001-7. The line keeps the keys of two creations in one product
    // apart.
    EXPECT_EQ(import_plan_json(plan, "1734300000000000001"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vrk::import
