// The product import plan over small catalogs: the row checks in their order, the
// matching, the product updates and creations, the category lookup and the helpers that
// turn values into shown and stored texts.
#include <gtest/gtest.h>

#include "../src/plan_internal.hpp"
#include "plan_fixture.hpp"
#include "vrk/base/json.hpp"
#include "vrk/import/customers.hpp"
#include "vrk/import/plan.hpp"
#include "xlsx_builder.hpp"

namespace vrk::import {
namespace {

using vrk::base::Json;
using namespace fixture;
using F = Field;
using Id = std::uint64_t;

// Accueil (2, root) holds Hommes (3) and Femmes (4), each of which holds a Chemises (7, 8);
// 20 and 21 are each other's parents.
std::vector<CategoryNode> shop_categories() {
  // Each node is id, name, parent id and whether it is a root. The root's parent 1 is not in the
  // list, and 20 and 21 point at each other, so a walk up the parents has to end on an absent
  // parent and on a loop as well as on a root.
  return {{2, "Accueil", 1, true},    {3, "Hommes", 2, false},   {4, "Femmes", 2, false},
          {7, "Chemises", 3, false},  {8, "Chemises", 4, false}, {20, "Boucle A", 21, false},
          {21, "Boucle B", 20, false}};
}

// The products serve one situation each: the shirt is the ordinary target, the twins make a
// reference ambiguous, SHARED clashes with a combination of another product, and MINUS has a rate
// that no price with tax can be divided by. Changing an id or a value here shifts expectations in
// several tests.
ImportContext plan_shop() {
  ImportContext c;
  ProductLookup shirt;
  shirt.id = 10;
  // The trailing space is kept on purpose: "abc-1" must still find this product, and a change of
  // reference must show the stored text "ABC-1 " as its old value.
  shirt.reference = "ABC-1 ";
  shirt.ean13 = "3760123456789";
  shirt.name = "Chemise";
  // Held out of order, 7 before 3, whereas the plan writes the old value sorted as "3,7".
  shirt.category_ids = {7, 3};
  shirt.default_category_id = 7;
  // This is 19.99 / 1.2 rounded to six places, so a price with tax of 19,99 at 20 % must come back
  // as no change.
  shirt.price = dec("16.658333");
  shirt.wholesale_price = dec("5");
  shirt.tax_rate = dec("20");
  shirt.weight = dec("0.5");
  shirt.quantity = 3;
  shirt.active = true;
  c.products.push_back(shirt);
  ProductLookup twin_a, twin_b;
  twin_a.id = 11;
  twin_a.reference = "TWIN";
  twin_b.id = 12;
  // Same reference as twin_a once the case is folded, so a row for "twin" finds two products and
  // is refused.
  twin_b.reference = "twin";
  c.products.push_back(twin_a);
  c.products.push_back(twin_b);
  ProductLookup shared;
  shared.id = 13;
  shared.reference = "SHARED";
  c.products.push_back(shared);
  ProductLookup minus;
  minus.id = 14;
  minus.reference = "MINUS";
  // At -100 the divisor 100 + rate is zero, which lets the tests reach the refusal of a price with
  // tax for an existing product.
  minus.tax_rate = dec("-100");
  c.products.push_back(minus);
  auto snapshot = std::make_shared<CombinationSnapshot>();
  // A combination that shares a reference with its own product does not make that reference
  // ambiguous, whereas one belonging to another product does. The rows for "abc-1" and "shared"
  // depend on this difference.
  CombinationLookup own;  // a combination of the shirt that carries the shirt's reference
  own.id = 100;
  own.product_id = 10;
  own.reference = "abc-1";
  CombinationLookup other;  // one of another product carrying SHARED's reference
  other.id = 101;
  other.product_id = 11;
  other.reference = "shared";
  snapshot->combinations = {own, other};
  c.combinations = snapshot;
  // The names are keys in lower case, accents included, so "ÉCLAIR" in a cell has to be folded
  // beyond ASCII to reach 6.
  c.manufacturers = {{"acme", 5}, {"éclair", 6}};
  c.categories = build_category_index(shop_categories());
  c.default_tax_rate = dec("20");
  return c;
}

// Each case gives the exact detail of its rows, and several rows break two rules at once so that
// the message shows which check comes first. A changed order of checks therefore fails here even
// when the rows are still refused.
TEST(ProductPlan, RowChecksInOrder) {
  const auto context = plan_shop();
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    MatchKey key;
    std::vector<std::string> expected;
  };
  // 128 characters is the longest name accepted: the case that appends one more "a" gets the
  // refusal.
  const std::string long_name(128, 'a');
  // 128 accented letters take 256 bytes in UTF-8 and still pass, so the limit on a name has to
  // count characters and not bytes.
  std::string accented_128;
  for (int i = 0; i < 128; ++i) accented_128 += "é";
  const std::vector<Case> cases = {
      // Two headers never make an incomplete line; five do.
      {{"reference", "name"}, {{"abc-1"}}, MatchKey::Reference, {"\u2014"}},
      {{"reference", "name", "price", "x", "y"},
       {{"abc-1", "n"}, {"abc-1"}},
       MatchKey::Reference,
       {"Ligne incomplète : 2 colonnes seulement (séparateur ?)",
        "Ligne incomplète : 1 colonne seulement (séparateur ?)"}},
      {{"reference", "name"},
       {{"  ", "n"}},
       MatchKey::Reference,
       {"Référence vide : ligne non rapprochable"}},
      {{"name", "price"}, {{"n", "1"}}, MatchKey::Ean13, {"EAN13 vide : ligne non rapprochable"}},
      {{"reference", "name"},
       {{"ABC-1", "a"}, {"x", "b"}, {"y", "c"}, {" abc-1", "d"}, {"z", "e"}, {"Abc-1", "f"}},
       MatchKey::Reference,
       {"Référence en double (aussi ligne 5, 7)", "Référence absente de la boutique",
        "Référence absente de la boutique", "Référence en double (aussi ligne 2, 7)",
        "Référence absente de la boutique", "Référence en double (aussi ligne 2, 5)"}},
      {{"reference", "ean13"},
       {{"abc-1", "12345"}, {"abc-1 ", "3-760-12345-678-9"}},
       MatchKey::Reference,
       {"Référence en double (aussi ligne 3)", "Référence en double (aussi ligne 2)"}},
      {{"reference", "ean13"},
       {{"abc-1", "12345"}},
       MatchKey::Reference,
       {"EAN13 « 12345 » : 5 chiffres au lieu de 13"}},
      {{"reference", "ean13"},
       {{"abc-1", "3-760-12345-678-9"}},
       MatchKey::Reference,
       {"EAN13 « 3-760-12345-678-9 » : 13 chiffres au lieu de 13"}},
      {{"reference", "ean13", "price"},
       {{"abc-1", "12", "-1"}},
       MatchKey::Reference,
       {"EAN13 « 12 » : 2 chiffres au lieu de 13"}},
      {{"reference", "name"}, {{"abc-1", accented_128}}, MatchKey::Reference, {"1 champ"}},
      {{"reference", "name"}, {{"abc-1", long_name + "a"}}, MatchKey::Reference, {"Nom trop long"}},
      {{"ean13", "reference"},
       {{"3760123456789", std::string(65, 'r')}},
       MatchKey::Ean13,
       {"Référence trop long"}},
      {{"reference", "quantity"}, {{"abc-1", "12,0"}}, MatchKey::Reference, {"1 champ"}},
      {{"reference", "quantity"}, {{"abc-1", "12,5"}}, MatchKey::Reference, {"Stock « 12,5 » non numérique"}},
      {{"reference", "quantity"},
       {{"abc-1", "beaucoup"}},
       MatchKey::Reference,
       {"Stock « beaucoup » non numérique"}},
      {{"reference", "quantity"}, {{"abc-1", "1e19"}}, MatchKey::Reference, {"stock hors limites"}},
      {{"reference", "price"}, {{"abc-1", "-1"}}, MatchKey::Reference, {"Prix de vente HT négatif"}},
      {{"reference", "wholesalePrice"},
       {{"abc-1", "12 x"}},
       MatchKey::Reference,
       {"Prix d'achat HT « 12 x » non numérique"}},
      {{"reference", "active"},
       {{"abc-1", "peut-être"}},
       MatchKey::Reference,
       {"Actif « peut-être » : oui ou non attendu"}},
      {{"reference", "manufacturer"},
       {{"abc-1", "Nobody"}},
       MatchKey::Reference,
       {"Marque « Nobody » inconnue"}},
      {{"reference", "price", "priceTtc"},
       {{"abc-1", "2", "2"}},
       MatchKey::Reference,
       {"prix HT et TTC tous deux renseignés : gardez-en un"}},
      // Prices that agree are checked at the rate of the product the key names: of new
      // products when it names none, and none when it names several.
      {{"reference", "price", "priceTtc", "quantity", "quantityAdd"},
       {{"abc-1", "10", "12", "1", "1"}, {"nothing", "10", "12", "1", ""}, {"twin", "10", "12", "", ""}},
       MatchKey::Reference,
       {"stock à fixer et à ajouter tous deux renseignés", "Référence absente de la boutique",
        "prix HT et TTC tous deux renseignés : gardez-en un"}},
      {{"reference", "quantity", "quantityAdd"},
       {{"abc-1", "2", "2"}},
       MatchKey::Reference,
       {"stock à fixer et à ajouter tous deux renseignés"}},
      {{"reference", "name"},
       {{"twin", "n"}},
       MatchKey::Reference,
       {"2 produits ont cette référence : rapprochement impossible"}},
      {{"reference", "name"},
       {{"shared", "n"}},
       MatchKey::Reference,
       {"Référence portée par un produit et une déclinaison : rapprochement impossible"}},
      {{"reference", "name"}, {{"nothing", "n"}}, MatchKey::Reference, {"Référence absente de la boutique"}},
      {{"ean13", "name"}, {{"1111111111111", "n"}}, MatchKey::Ean13, {"EAN13 absente de la boutique"}},
      {{"reference", "parentReference"},
       {{"nothing", "abc-1"}},
       MatchKey::Reference,
       {"Déclinaison absente (cochez « Créer les absents »)"}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.headers, c.rows, context, c.key);
    // Only the details are compared, as one list, so a row too many or too few fails as well. The
    // first header and first cell name the case in the output.
    EXPECT_EQ(details(plan), c.expected) << c.headers.front() << " / " << c.rows.front().front();
    const auto& n = plan.counts;
    // The five counters must add up to the number of rows, so a row counted twice or not at all is
    // caught whatever its verdict.
    EXPECT_EQ(n.update + n.create + n.unchanged + n.missing + n.error, c.rows.size());
  }
}

using ResolveCases = std::vector<std::pair<std::string, std::variant<std::uint64_t, std::string>>>;

// Each text gives its category id or its refusal.
void expect_resolved(const CategoryIndex& index, const ResolveCases& cases) {
  // The type held by the expected value chooses the check: an id means the text must resolve to
  // it, a string means it must be refused with exactly that message.
  for (const auto& [text, expected] : cases) {
    const auto got = resolve_category(index, text);
    if (const auto* id = std::get_if<std::uint64_t>(&expected)) {
      // A failed ASSERT leaves this helper and not the test that called it: the remaining texts of
      // the table are skipped while the caller goes on.
      ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
      EXPECT_EQ(*got, *id) << text;
    } else {
      ASSERT_FALSE(got.has_value()) << text;
      EXPECT_EQ(got.error(), std::get<std::string>(expected)) << text;
    }
  }
}

TEST(ProductPlan, CategoryTexts) {
  const auto index = build_category_index(shop_categories());
  // A path matches when its names are the last ones of a category's full path, so "Hommes >
  // Chemises" and "Accueil > Hommes > Chemises" both give 7, but "Accueil > Chemises" skips a
  // level and fails. The root is not a valid target, by name or by id 2. Text made of digits is an
  // id, even one too large for 64 bits, while "+3" is looked up as a name. An empty piece beside a
  // ">" is an incomplete path, not an unknown one.
  const ResolveCases cases = {
      {"Chemises",
       "catégorie « Chemises » : 2 catégories portent ce nom, écrivez le chemin (ex. Hommes > Chemises)"},
      {"hommes>chemises", Id{7}},
      {" HOMMES > Chemises ", Id{7}},
      {"Femmes > Chemises", Id{8}},
      {"Accueil > Hommes > Chemises", Id{7}},
      {"accueil>femmes>chemises", Id{8}},
      {"Accueil > Chemises", "catégorie « Accueil > Chemises » inconnue"},
      {"Racine > Hommes", "catégorie « Racine > Hommes » inconnue"},
      {"Accueil", "catégorie « Accueil » inconnue"},
      {"2", "catégorie n° 2 inconnue"},
      {"3", Id{3}},
      {"+3", "catégorie « +3 » inconnue"},
      {"99999999999999999999", "catégorie n° 99999999999999999999 inconnue"},
      {"Hommes >", "catégorie « Hommes > » : chemin incomplet"},
      {"> Chemises", "catégorie « > Chemises » : chemin incomplet"},
      {"Hommes >> Chemises", "catégorie « Hommes >> Chemises » : chemin incomplet"},
      {"Boucle A", Id{20}},
      {"boucle b > boucle a", Id{20}},
  };
  expect_resolved(index, cases);
  // A label is the bare name, even when several categories share it, and an id without a category
  // is shown as "n° 45".
  EXPECT_EQ(category_label(index, 7), "Chemises");
  EXPECT_EQ(category_label(index, 45), "n° 45");
  // Gives a name back in the shop's spelling whatever the case typed, and an unknown name
  // unchanged.
  EXPECT_EQ(respell_category_name(index, "hommes"), "Hommes");
  EXPECT_EQ(respell_category_name(index, "inconnue"), "inconnue");
  // A category right under the root, whose one-name path every deeper namesake shares, is
  // named from the root; each suggestion is a path that resolves, the shortest one.
  auto more = shop_categories();
  // The new nodes build the awkward cases: three Nouveautés at different depths, two sisters under
  // Hommes whose names differ in case alone, a name made of digits, a name holding ">", and a
  // second Hommes > Chemises (61, 60) lying below Nouveautés 32.
  more.insert(more.end(), {{30, "Nouveautés", 2, false},
                           {31, "Nouveautés", 3, false},
                           {32, "Nouveautés", 7, false},
                           {40, "Soldes", 3, false},
                           {41, "soldes", 3, false},
                           {50, "2024", 3, false},
                           {51, "A > B", 3, false},
                           {61, "Hommes", 32, false},
                           {60, "Chemises", 61, false}});
  const auto named = build_category_index(more);
  // With 7 and 60 both ending in "Hommes > Chemises", that path no longer decides and the example
  // has to start at Accueil. For the two Soldes no path can tell them apart, so the example falls
  // back to an id, 40.
  const ResolveCases from_root = {
      {"Nouveautés",
       "catégorie « Nouveautés » : 3 catégories portent ce nom, écrivez le chemin (ex. Accueil > "
       "Nouveautés)"},
      {"Accueil > Nouveautés", Id{30}},
      {"Hommes > Nouveautés", Id{31}},
      {"Chemises > Nouveautés", Id{32}},
      {"Chemises",
       "catégorie « Chemises » : 3 catégories portent ce nom, écrivez le chemin (ex. Femmes > Chemises)"},
      {"Nouveautés > Hommes > Chemises", Id{60}},
      {"Hommes > Chemises",
       "catégorie « Hommes > Chemises » : 2 catégories portent ce nom, écrivez le chemin "
       "(ex. Accueil > Hommes > Chemises)"},
      {"Soldes", "catégorie « Soldes » : 2 catégories portent ce nom, écrivez le chemin (ex. 40)"},
  };
  expect_resolved(named, from_root);
  // Expected shortest path per id, or none when no written path can lead to it. Hommes (3) needs
  // "Accueil >" because 61 has the same name, while Femmes (4) is alone and needs nothing more.
  // The root and an unknown id have no path.
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> shortest = {
      {3, "Accueil > Hommes"},
      {4, "Femmes"},
      {7, "Accueil > Hommes > Chemises"},
      {8, "Femmes > Chemises"},
      {30, "Accueil > Nouveautés"},
      {31, "Hommes > Nouveautés"},
      {61, "Nouveautés > Hommes"},
      {60, "Nouveautés > Hommes > Chemises"},
      {50, "Hommes > 2024"},  // "2024" alone is an id
      {40, std::nullopt},     // two sisters of one name
      {51, std::nullopt},     // a ">" in its name
      {20, "Boucle A"},
      {2, std::nullopt},
      {99, std::nullopt},
  };
  for (const auto& [id, path] : shortest) {
    EXPECT_EQ(unique_category_path(named, id), path) << id;
    if (path) {
      // A path offered to the user has to lead back to the same category when typed in. 0 stands
      // for a refusal and is not an id of this catalog.
      EXPECT_EQ(resolve_category(named, *path).value_or(0), id) << *path;
    }
  }

  // A chain of 70 categories: the path keeps the category and its 63 nearest ancestors.
  std::vector<CategoryNode> chain{{1, "Racine", 0, true}};
  // Category c2 hangs from the root and each next one from the one before, so c71 has 70 nodes
  // above it, more than a path keeps.
  for (std::uint64_t id = 2; id <= 71; ++id) chain.push_back({id, "c" + std::to_string(id), id - 1, false});
  const auto deep = build_category_index(chain);
  EXPECT_EQ(deep.paths.back().size(), 64u);
  // The text runs from c7 to c71, which is 65 names, one more than the stored path of c71.
  std::string top_down = "c7";
  for (int id = 8; id <= 71; ++id) top_down += " > c" + std::to_string(id);
  // Dropping the first five characters, "c7 > ", leaves the 64 names c8 to c71, which resolve.
  // With c7 in front the same category is out of reach, though "c7 > c8" still works because the
  // path of c8 is short.
  EXPECT_EQ(resolve_category(deep, top_down.substr(5)).value_or(0), 71u) << "c8 > … > c71";
  EXPECT_FALSE(resolve_category(deep, top_down).has_value()) << "c7 > … > c71";
  EXPECT_EQ(resolve_category(deep, "c7 > c8").value_or(0), 8u);

  // In a row: the pieces of a categories cell, each resolved, kept once.
  const auto context = plan_shop();
  // Commas, bars and line breaks cut the cell, while ">" stays inside a piece. "3, Hommes | 3"
  // names one category three times and gives "3"; the empty piece in "3,,4" is passed over; the
  // result is sorted, so "hommes>chemises" then 4 gives "4,7". An empty expectation means that the
  // row is refused.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"3, Hommes | 3", "3"}, {"3,,4", "3,4"}, {"Chemises", ""}, {"hommes>chemises\n4", "4,7"}};
  for (const auto& [cell, ids] : cells) {
    const auto plan = plan_of({"reference", "categories"}, {{"abc-1", cell}}, context);
    if (ids.empty()) {
      EXPECT_EQ(plan.rows[0].action, RowAction::Error) << cell;
      continue;
    }
    ASSERT_FALSE(plan.changes.empty()) << cell << ": " << plan.rows[0].detail;
    // The change of categories comes first in the plan; a change of default category, when there
    // is one, follows it.
    EXPECT_EQ(plan.changes[0].new_, ids) << cell;
  }
}

TEST(ProductPlan, Images) {
  const auto context = plan_shop();
  std::string many;
  // 21 addresses, one above the limit of 20. The bar after the last one leaves an empty piece,
  // which is not counted: the message says 21.
  for (int i = 0; i < 21; ++i) many += "https://x.fr/" + std::to_string(i) + ".jpg|";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.fr/1.jpg https://a.fr/2.jpg", R"(["https://a.fr/1.jpg","https://a.fr/2.jpg"])"},
      {"HTTPS://a.fr/1.jpg", "image « HTTPS://a.fr/1.jpg » : URL http:// ou https:// attendue"},
      {"ftp://a.fr/1.jpg", "image « ftp://a.fr/1.jpg » : URL http:// ou https:// attendue"},
      {"http://a.fr", "image « http://a.fr » : URL http:// ou https:// attendue"},
      {"http://a.fr/", R"(["http://a.fr/"])"},
      {many, "21 images : 20 au plus par ligne"},
  };
  for (const auto& [cell, expected] : cases) {
    const auto plan = plan_of({"reference", "images"}, {{"abc-1", cell}}, context);
    // The verdict of the plan picks what to compare. A text accepted or refused by mistake still
    // fails, because a JSON list and a refusal message cannot be equal.
    if (plan.rows[0].action == RowAction::Update) {
      ASSERT_EQ(plan.changes.size(), 1u);
      EXPECT_EQ(plan.changes[0].field, "images");
      EXPECT_EQ(plan.changes[0].old, "");
      EXPECT_EQ(plan.changes[0].new_, expected);
      // In these cases a comma in the expected JSON means two addresses, so it tells "+2 URL" from
      // "+1 URL".
      EXPECT_EQ(plan.rows[0].diffs[0].after, expected.find(',') == std::string::npos ? "+1 URL" : "+2 URL");
    } else {
      EXPECT_EQ(plan.rows[0].detail, expected) << cell;
    }
  }
}

TEST(ProductPlan, ProductUpdates) {
  const auto context = plan_shop();
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> cells;
    MatchKey key;
    std::vector<PlanChange> changes;
    std::vector<std::array<std::string, 3>> diffs;  // field, before, after
  };
  // Stored field and shown field can differ. A price with tax of 19,90 is stored as price
  // 16.583333 (19.90 / 1.2) but shown under priceTtc, and 5 to add to a stock of 3 is stored as
  // quantity 8 but shown under quantityAdd. In the last case the current default 7 is not among
  // the new categories 4 and 8, so the default moves to 4 and makes a second change. Cells that
  // come to the stored value give no change at all.
  const std::vector<Case> cases = {
      {{"reference", "priceTtc"}, {"abc-1", "19,99"}, MatchKey::Reference, {}, {}},
      {{"reference", "priceTtc"},
       {"abc-1", "19,90"},
       MatchKey::Reference,
       {{10, "price", "16.658333", "16.583333"}},
       {{"priceTtc", "16.658333", "16.583333"}}},
      {{"reference", "price"}, {"abc-1", "16,658333"}, MatchKey::Reference, {}, {}},
      // Both prices, as an export of the catalog writes them: the one without tax is taken.
      {{"reference", "price", "priceTtc"}, {"abc-1", "16,658333", "19,990000"}, MatchKey::Reference, {}, {}},
      {{"reference", "priceTtc", "price"},
       {"abc-1", "24,00", "20"},
       MatchKey::Reference,
       {{10, "price", "16.658333", "20.000000"}},
       {{"price", "16.658333", "20.000000"}}},
      {{"reference", "quantityAdd"}, {"abc-1", "0"}, MatchKey::Reference, {}, {}},
      {{"reference", "quantityAdd"},
       {"abc-1", "5"},
       MatchKey::Reference,
       {{10, "quantity", "3", "8"}},
       {{"quantityAdd", "3", "8"}}},
      {{"reference", "quantity"},
       {"abc-1", "-4"},
       MatchKey::Reference,
       {{10, "quantity", "3", "-4"}},
       {{"quantity", "3", "-4"}}},
      {{"reference", "manufacturer"},
       {"abc-1", "ÉCLAIR"},
       MatchKey::Reference,
       {{10, "manufacturer", "", "6"}},
       {{"manufacturer", "", "ÉCLAIR"}}},
      // The key field is never compared; with the other key the same column is a change.
      {{"reference", "name"}, {"abc-1", "Chemise"}, MatchKey::Reference, {}, {}},
      {{"ean13", "reference"},
       {"3760123456789", "abc-1"},
       MatchKey::Ean13,
       {{10, "reference", "ABC-1 ", "abc-1"}},
       {{"reference", "ABC-1 ", "abc-1"}}},
      {{"reference", "weight", "active", "wholesalePrice"},
       {"abc-1", "0,5", "non", "5"},
       MatchKey::Reference,
       {{10, "active", "true", "false"}},
       {{"active", "true", "false"}}},
      // Only a default 3 on a product in 3 and 7 (default 7): ids unchanged, a default change.
      {{"reference", "defaultCategory"},
       {"abc-1", "Hommes"},
       MatchKey::Reference,
       {{10, "defaultCategory", "7", "3"}},
       {{"defaultCategory", "Chemises", "Hommes"}}},
      {{"reference", "categories"},
       {"abc-1", "Femmes | femmes > chemises"},
       MatchKey::Reference,
       {{10, "categories", "3,7", "4,8"}, {10, "defaultCategory", "7", "4"}},
       {{"categories", "Hommes · Chemises", "Femmes · Chemises"}, {"defaultCategory", "Chemises", "Femmes"}}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.headers, {c.cells}, context, c.key);
    const auto& row = plan.rows[0];
    EXPECT_EQ(plan.changes, c.changes) << c.headers[1] << " " << c.cells[1] << ": " << row.detail;
    std::vector<std::array<std::string, 3>> diffs;
    // The field's number is its index in field_infos, so the table has to stay in the order of the
    // enumeration for the keys to match.
    for (const auto& d : row.diffs)
      diffs.push_back({std::string(field_infos[static_cast<std::size_t>(d.field)].key), d.before, d.after});
    EXPECT_EQ(diffs, c.diffs) << c.cells[1];
    // The product and its name are filled in even when nothing changes, so the row can still be
    // shown with the product it matched.
    EXPECT_EQ(row.product_id, std::optional<std::uint64_t>(10));
    EXPECT_EQ(row.name, "Chemise");
    if (c.changes.empty()) {
      EXPECT_EQ(row.action, RowAction::Unchanged);
      EXPECT_EQ(row.detail, "\u2014");
    } else {
      EXPECT_EQ(row.action, RowAction::Update);
      // The detail counts planned changes and takes the plural from two on; an unchanged row gets
      // a dash instead.
      EXPECT_EQ(row.detail,
                std::to_string(c.changes.size()) + (c.changes.size() == 1 ? " champ" : " champs"));
    }
  }
  // Images an earlier import added to the product are left out and said so.
  auto imported = plan_shop();
  // The list is kept per product id. The address recorded for 13 must not hold back the same
  // address on product 10, which the second case checks.
  imported.imported_images[10] = {"https://a.fr/1.jpg"};
  imported.imported_images[13] = {"https://a.fr/2.jpg"};
  // When all the addresses are left out the row is unchanged and its detail is the bare note. When
  // some remain, the note follows the count after a semicolon and the stored list holds the new
  // addresses alone.
  const std::vector<std::tuple<std::string, std::vector<PlanChange>, std::string>> images = {
      {"https://a.fr/1.jpg", {}, "image déjà importée"},
      {"https://a.fr/1.jpg | https://a.fr/2.jpg",
       {{10, "images", "", R"(["https://a.fr/2.jpg"])"}},
       "1 champ ; image déjà importée"},
      {"https://a.fr/3.jpg", {{10, "images", "", R"(["https://a.fr/3.jpg"])"}}, "1 champ"},
  };
  for (const auto& [cell, changes, detail] : images) {
    const auto plan = plan_of({"reference", "images"}, {{"abc-1", cell}}, imported);
    EXPECT_EQ(plan.changes, changes) << cell;
    EXPECT_EQ(plan.rows[0].detail, detail) << cell;
    EXPECT_EQ(plan.rows[0].action, changes.empty() ? RowAction::Unchanged : RowAction::Update) << cell;
  }

  // A manufacturer column is planned even when it names what the shop already holds.
  const auto twice =
      plan_of({"reference", "manufacturer", "images"}, {{"abc-1", "acme", "https://a.fr/1.jpg"}}, context);
  // The two fields are the manufacturer and the image. The plan has no current manufacturer to
  // compare with, which is also why its old value is empty in the updates above.
  EXPECT_EQ(twice.rows[0].detail, "2 champs");
}

TEST(ProductPlan, StockAndArithmeticLimits) {
  auto context = plan_shop();
  // One below the largest stock: adding 1 still fits and adding 2 would overflow, so the sum has
  // to be checked and not left to wrap around.
  context.products[0].quantity = INT64_MAX - 1;
  const std::string max = "79228162514264337593543950335";  // the Decimal's largest mantissa
  // Values are stored with six decimals, which multiplies the digits by a million. 1e22 becomes
  // 1e28 and fits under the largest mantissa, about 7.9e28, while 1e23 becomes 1e29 and is
  // refused. The largest mantissa as a price fails for the same reason, and the rate of MINUS is
  // refused before any division.
  const std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>, std::string>> cases = {
      {{"reference", "quantityAdd"}, {"abc-1", "1"}, "1 champ"},
      {{"reference", "quantityAdd"}, {"abc-1", "2"}, "stock hors limites"},
      {{"reference", "priceTtc"}, {"minus", "12"}, "Prix de vente TTC : taux de TVA -100 inutilisable"},
      {{"reference", "priceTtc"}, {"abc-1", max}, "Prix de vente TTC « " + max + " » hors limites"},
      {{"reference", "price"}, {"abc-1", max}, "Prix de vente HT « " + max + " » hors limites"},
      {{"reference", "weight"}, {"abc-1", "1e23"}, "Poids « 1e23 » hors limites"},
      {{"reference", "weight"}, {"abc-1", "1e22"}, "1 champ"},
  };
  for (const auto& [headers, cells, expected] : cases) {
    // The second row names an unknown product, to show that a refusal in the first does not stop
    // the plan or change the verdicts that follow.
    const auto plan = plan_of(headers, {cells, {"other", "1"}}, context);
    EXPECT_EQ(plan.rows[0].detail, expected) << cells[1];
    EXPECT_EQ(plan.rows[1].detail, "Référence absente de la boutique");
    if (plan.rows[0].action == RowAction::Error) {
      // The other row is absent from the shop and plans nothing, so an empty list proves that the
      // refused row left no partial change behind.
      EXPECT_TRUE(plan.changes.empty());
    }
  }
  // The default rate on creations.
  context.default_tax_rate = dec("-100");
  const auto created =
      plan_of({"reference", "name", "priceTtc"}, {{"new", "Neuf", "12"}, {"new2", "Neuf", ""}}, context,
              MatchKey::Reference, true);
  EXPECT_EQ(details(created), (std::vector<std::string>{"Prix de vente TTC : taux de TVA -100 inutilisable",
                                                        "Créé désactivé, sans image, dans Accueil"}));
  EXPECT_EQ(created.product_creations.size(), 1u);
  const auto heavy =
      plan_of({"reference", "name", "weight"}, {{"new", "Neuf", "1e23"}}, context, MatchKey::Reference, true);
  EXPECT_EQ(heavy.rows[0].detail, "Poids « 1e23 » hors limites");
  // The value is refused while the creation is being planned, and no half-filled creation may
  // remain in the list.
  EXPECT_TRUE(heavy.product_creations.empty());
}

TEST(ProductPlan, Creations) {
  const auto context = plan_shop();
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> cells;
    MatchKey key;
    std::string detail;
    std::string payload;  // empty: no creation
  };
  // The payloads show the defaults of a new product: inactive, amounts at "0.000000", stock 0 and
  // manufacturer 0, with the category and image members left out when the row gives none. The key
  // goes into reference or ean13 depending on the match. 12 with tax at the default 20 % gives
  // "10.000000". In the last case the ids are sorted, [3,8], but the default is 8, the first one
  // written in the cell.
  const std::vector<Case> cases = {
      {{"reference", "price"},
       {"new", "3"},
       MatchKey::Reference,
       "Produit absent : un nom est nécessaire pour le créer",
       ""},
      {{"reference", "name", "priceTtc"},
       {"new", "Neuf", "12"},
       MatchKey::Reference,
       "Créé désactivé, sans image, dans Accueil",
       R"({"active":false,"ean13":"","manufacturer":0,"name":"Neuf","price":"10.000000","quantity":0,"reference":"new","weight":"0.000000","wholesalePrice":"0.000000"})"},
      {{"ean13", "name", "quantity", "reference", "images", "defaultCategory", "manufacturer",
        "wholesalePrice"},
       {"1111111111111", "Neuf", "4", "R-1", "https://a.fr/1.jpg", "45", "acme", "2,5"},
       MatchKey::Ean13,
       "catégorie n° 45 inconnue",
       ""},
      {{"ean13", "name", "quantity", "reference", "images", "defaultCategory", "manufacturer",
        "wholesalePrice"},
       {"1111111111111", "Neuf", "4", "R-1", "https://a.fr/1.jpg", "Hommes", "acme", "2,5"},
       MatchKey::Ean13,
       "Créé désactivé, 1 image, dans Hommes",
       R"({"active":false,"categories":[3],"defaultCategory":3,"ean13":"1111111111111","images":["https://a.fr/1.jpg"],"manufacturer":5,"name":"Neuf","price":"0.000000","quantity":4,"reference":"R-1","weight":"0.000000","wholesalePrice":"2.500000"})"},
      {{"reference", "name", "quantityAdd", "categories", "images", "price", "ean13"},
       {"new", "Neuf", "7", "Femmes > Chemises | 3", "https://a.fr/1.jpg,https://a.fr/2.jpg", "1,5",
        "2222222222222"},
       MatchKey::Reference,
       "Créé désactivé, 2 images, dans Chemises",
       R"({"active":false,"categories":[3,8],"defaultCategory":8,"ean13":"2222222222222","images":["https://a.fr/1.jpg","https://a.fr/2.jpg"],"manufacturer":0,"name":"Neuf","price":"1.500000","quantity":7,"reference":"new","weight":"0.000000","wholesalePrice":"0.000000"})"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.headers, {c.cells}, context, c.key, true);
    const auto& row = plan.rows[0];
    EXPECT_EQ(row.detail, c.detail) << c.cells[0];
    // An empty payload marks a refused row: the error must leave the list of creations empty, and
    // the checks on a creation below do not apply.
    if (c.payload.empty()) {
      EXPECT_EQ(row.action, RowAction::Error);
      EXPECT_TRUE(plan.product_creations.empty());
      continue;
    }
    EXPECT_EQ(row.action, RowAction::Create);
    EXPECT_EQ(row.product_id, std::nullopt);
    ASSERT_EQ(plan.product_creations.size(), 1u);
    EXPECT_EQ(plan.product_creations[0].line, 2u);
    EXPECT_EQ(product_creation_json(plan.product_creations[0]), c.payload);
    // A creation shows two differences whatever the columns of the file, the purchase price and
    // then the stock, with nothing before them because there is no product yet.
    ASSERT_EQ(row.diffs.size(), 2u);
    EXPECT_EQ(row.diffs[0].field, F::WholesalePrice);
    EXPECT_EQ(row.diffs[0].before, "");
    EXPECT_EQ(row.diffs[1].field, F::Quantity);
    EXPECT_EQ(row.diffs[1].after, std::to_string(plan.product_creations[0].quantity));
    EXPECT_EQ(plan.counts.create, 1u);
  }
  // The quantity wins over the quantity to add.
  RowValues values;
  // Both stock fields are set by hand, because a file giving both is refused by the row checks and
  // would not get as far as the creation.
  values.set(F::Name, std::string("Neuf"), "Neuf");
  values.set(F::Quantity, std::int64_t{2}, "2");
  values.set(F::QuantityAdd, std::int64_t{9}, "9");
  ImportPlanRow row;
  std::vector<ProductCreation> creations;
  plan_product_creation(row, creations, MatchKey::Reference, "k", values, dec("20"), context.categories);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].quantity, 2);
}

TEST(ProductPlan, OutputHelpers) {
  const auto index = build_category_index(shop_categories());
  RowValues none;
  // Built on a row without values, so there is no manufacturer name to show and "5" displays as an
  // empty text.
  const DisplayContext plain{index, none};
  // Stored text on the left, shown text on the right. An image list with anything but strings, or
  // text that is not JSON, counts as zero addresses. In an id list a piece that does not parse is
  // dropped, including " 7" with its space, while a single default category that does not parse
  // falls back to "n° 0". Here "+4" is read as a number, unlike in resolve_category, which takes
  // "+3" for a name.
  const std::vector<std::tuple<std::string, std::string, std::string>> shown = {
      {"images", R"(["https://a","https://b"])", "+2 URL"},
      {"images", R"(["https://a",3])", "+0 URL"},
      {"images", "pas du JSON", "+0 URL"},
      {"categories", "3,x,7", "Hommes · Chemises"},
      {"categories", "3, 7", "Hommes"},
      {"categories", "+4,99", "Femmes · n° 99"},
      {"defaultCategory", "abc", "n° 0"},
      {"defaultCategory", "+3", "Hommes"},
      {"defaultCategory", "", "n° 0"},
      {"defaultCategory", "99999999999999999999", "n° 0"},
      {"manufacturer", "5", ""},
      {"name", " tel quel ", " tel quel "},
  };
  for (const auto& [key, value, expected] : shown)
    EXPECT_EQ(change_display_text(key, value, plain), expected) << key << " " << value;
  RowValues maker;
  // The name comes from the row's own value, "Acme" as the file spelled it, not from a lookup of
  // id 5.
  maker.set(F::Manufacturer, NamedId{"Acme", 5}, "Acme");
  EXPECT_EQ(change_display_text("manufacturer", "5", DisplayContext{index, maker}), "Acme");

  std::vector<RowChange> changes;
  // Equal texts add nothing. The comparison is on exact text, so case, a trailing space or "1.0"
  // against "1.00" each count as a change: amounts have to be brought to one form before they get
  // here.
  push_change(changes, F::Name, "name", "same", "same");
  EXPECT_TRUE(changes.empty());
  push_change(changes, F::Name, "name", "Same", "same");
  push_change(changes, F::Name, "name", "same", "same ");
  push_change(changes, F::Weight, "weight", "1.0", "1.00");
  EXPECT_EQ(changes.size(), 3u);

  // Builds a row from an optional category list and an optional default, then asks for the
  // resulting set given what the product holds now. An empty optional leaves the field unset,
  // which is different from setting it to an empty list.
  auto set_of = [](std::optional<std::vector<std::uint64_t>> ids, std::optional<std::uint64_t> def,
                   std::vector<std::uint64_t> current, std::uint64_t current_default) {
    RowValues v;
    if (ids) v.set(F::Categories, IdList{*ids}, "");
    if (def) v.set(F::DefaultCategory, NamedId{"", *def}, "");
    return row_category_set(v, current, current_default);
  };
  using Ids = std::vector<std::uint64_t>;
  // A default alone is added to the current ids: 7 on {2, 5} gives {2, 5, 7}. A list replaces
  // them, sorted and without repeats. Its default stays the current one if the list holds it (3 in
  // {9, 3}); otherwise it is the first id written, 9, and not the smallest. With neither field
  // there is no set at all.
  const std::vector<std::tuple<std::optional<Ids>, std::optional<std::uint64_t>, Ids, std::uint64_t,
                               std::optional<std::pair<Ids, std::uint64_t>>>>
      sets = {
          {std::nullopt, 7, {2, 5}, 2, std::pair{Ids{2, 5, 7}, 7}},
          {Ids{9, 3}, std::nullopt, {}, 3, std::pair{Ids{3, 9}, 3}},
          {Ids{9, 3}, std::nullopt, {}, 2, std::pair{Ids{3, 9}, 9}},
          {Ids{4, 4, 1}, 4, {}, 0, std::pair{Ids{1, 4}, 4}},
          {std::nullopt, std::nullopt, {2, 5}, 2, std::nullopt},
          {std::nullopt, 7, {}, 0, std::pair{Ids{7}, 7}},
      };
  for (const auto& [ids, def, current, current_default, expected] : sets) {
    const auto got = set_of(ids, def, current, current_default);
    // Stops before got is read when one side has a set and the other has none.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->ids, expected->first);
    EXPECT_EQ(got->default_id, expected->second);
  }

  // The fields are set out of order on purpose: the labels come back in the order of the fields,
  // not of the calls. The stock is filled too but is not listed among the fields reserved for
  // products.
  RowValues filled;
  filled.set(F::Images, UrlList{{"https://a.fr/1"}}, "");
  filled.set(F::Name, std::string("n"), "n");
  filled.set(F::Weight, dec("1"), "1");
  filled.set(F::Quantity, std::int64_t{1}, "1");
  EXPECT_EQ(product_only_labels(filled),
            (std::vector<std::string_view>{"Nom", "Poids", "Images (URL, ajoutées)"}));

  // Halves at the seventh decimal go to the even digit: -1.0000005 gives -1.000000 and 1.0000015
  // gives 1.000002. The pair ending in 551615 and 551616 lies on either side of the 64-bit limit
  // and must be written alike.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"12.5", "12.500000"},
      {"0", "0.000000"},
      {"-1.0000005", "-1.000000"},
      {"1.0000015", "1.000002"},
      {"-0.5", "-0.500000"},
      {"0.000001", "0.000001"},
      {"1234567", "1234567.000000"},
      {"18446744073709.551615", "18446744073709.551615"},  // the largest six-place value in 64 bits
      {"18446744073709.551616", "18446744073709.551616"},
      {"123456789012345678", "123456789012345678.000000"}};
  for (const auto& [in, out] : texts) EXPECT_EQ(*decimal_text(dec(in)), out) << in;
  // The result keeps its short form, "10" without padding; the six places are added when it is
  // written with decimal_text.
  EXPECT_EQ(ht_from_ttc(dec("12"), dec("20"))->to_string(), "10");
  EXPECT_EQ(ht_from_ttc(dec("19.90"), dec("20"))->to_string(), "16.583333");
  // A rate of -100 makes the divisor zero, so there is no price to give and the answer is empty.
  EXPECT_FALSE(ht_from_ttc(dec("12"), dec("-100")).has_value());
  // A reference is trimmed and lower-cased, accents included. An EAN13 is trimmed and keeps its
  // leading zero, since it is text and not a number.
  EXPECT_EQ(lookup_text(MatchKey::Reference, " ÉTÉ-1 "), "été-1");
  EXPECT_EQ(lookup_text(MatchKey::Ean13, " 0123 "), "0123");
}

// References match whatever the case of their ASCII letters, at every length the
// lower-casing cuts into words of eight, as keys and as parents; the characters beside 'A'
// and 'Z' keep theirs.
TEST(ProductPlan, ReferencesMatchAcrossAsciiCase) {
  ImportContext context;
  context.categories = build_category_index(shop_categories());
  context.default_tax_rate = dec("20");
  auto snapshot = std::make_shared<CombinationSnapshot>();
  // One attribute group with one value is enough for "Taille: S" to resolve, so the rows that
  // create a combination depend on their parent reference alone.
  snapshot->attribute_groups = {{"Taille", {{1, "S"}}}};
  context.combinations = snapshot;
  // The two letter cases alternate, and the four signs at the end are the neighbours of 'A', 'Z',
  // 'a' and 'z' in ASCII, where a range check off by one would show.
  const std::string letters = "AbCdEfGhIjKlMnOpQrStUvWxYz@[`{";
  std::vector<std::vector<std::string>> rows;
  constexpr std::size_t longest = 24;
  for (std::size_t n = 1; n <= longest; ++n) {
    ProductLookup p;
    p.id = n;
    p.name = "P";
    // The reference of product n has n characters and starts at position n of the 30 letters, so
    // lengths and contents both vary. n = 1 gives "b", n = 2 gives "Cd".
    for (std::size_t i = 0; i < n; ++i) p.reference += letters[(n + i) % letters.size()];
    context.products.push_back(p);
    std::string flipped = p.reference;
    for (char& c : flipped)
      if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
    // Two rows per length: the first changes the name of product n from P to Q through its flipped
    // reference, the second creates a combination whose parent is that same reference. This order
    // is what the index arithmetic in the checks below relies on.
    rows.push_back({flipped, "Q", "", ""});
    rows.push_back({"new-" + std::to_string(n), "", flipped, "Taille: S"});
  }
  // '@' and '[' are not capitals of '`' and '{'.
  ProductLookup beside;
  beside.id = 99;
  // Eight signs fill one word of eight and the "x" is left for the remainder. The row's key
  // differs from this by bit 0x20 in each character, so a fold that set the bit without testing
  // for a letter would match the two.
  beside.reference = "@[@[@[@[x";
  context.products.push_back(beside);
  rows.push_back({"`{`{`{`{X", "R", "", ""});
  const auto plan = plan_of({"reference", "name", "parentReference", "attributes"}, rows, context,
                            MatchKey::Reference, true);
  ASSERT_EQ(plan.rows.size(), rows.size());
  for (std::size_t n = 1; n <= longest; ++n) {
    // For n = 1 the update is row 0 and the creation row 1; for n = 24 they are rows 46 and 47.
    const auto& update = plan.rows[2 * n - 2];
    const auto& creation = plan.rows[2 * n - 1];
    EXPECT_EQ(update.action, RowAction::Update) << update.key;
    EXPECT_EQ(update.product_id, std::optional<std::uint64_t>(n)) << update.key;
    EXPECT_EQ(creation.action, RowAction::Create) << creation.detail;
    // A combination to create carries the id of its parent, which proves that the flipped parent
    // reference was found.
    EXPECT_EQ(creation.product_id, std::optional<std::uint64_t>(n)) << creation.detail;
  }
  EXPECT_EQ(plan.rows.back().action, RowAction::Create);
  // No product id: the signs kept the two references apart, so the last row makes a new product
  // instead of updating 99.
  EXPECT_EQ(plan.rows.back().product_id, std::nullopt);
}

// ht_from_ttc answers the usual prices in one division: the same value and scale as the
// general arithmetic, on the edge cases and on a sweep of prices and rates.
TEST(ProductPlan, HtFromTtcAsTheGeneralArithmetic) {
  const Decimal hundred = Decimal::from_int(100);
  // The reference calculation: price times 100, divided by 100 + rate, rounded to six places. "!"
  // stands for a step that gave no value, so the two sides must also fail on the same inputs.
  auto general = [&](const Decimal& ttc, const Decimal& rate) -> std::string {
    auto scaled = ttc.mul(hundred);
    auto divisor = hundred.add(rate);
    if (!scaled || !divisor) return "!";
    auto ht = scaled->div(*divisor);
    return ht ? ht->round_dp(6).to_string() : "!";
  };
  auto fast = [](const Decimal& ttc, const Decimal& rate) {
    const auto ht = ht_from_ttc(ttc, rate);
    // Comparing text and not values makes the scale count too: "10" and "10.000000" would be a
    // mismatch.
    return ht ? ht->to_string() : std::string("!");
  };
  // Includes zeros of different scales, amounts close to and beyond 64 bits, negative prices, more
  // than six decimals and the Decimal's largest mantissa, so that inputs on both sides of the
  // shortcut's reach are tried.
  const std::vector<std::string> prices = {
      "0", "0.00", "12", "12.50", "19.90", "0.000001", "0.000003", "0.0000015", "1.000006", "100.000000",
      "16.658333", "18446744073709.551615", "18446744073709551615", "184467440737095516.16",
      "70000000000", "69999999999.999999", "123456789012.345678", "0.1234567", "-12", "-0.000001",
      "79228162514264337593543950335", "6999999999.99", "7000000000.01"};
  // -100 gives a zero divisor and -150 a negative one; the very large and very fine rates put the
  // sum 100 + rate under strain.
  const std::vector<std::string> rates = {"20",  "0",      "0.000", "5.5",    "2.1",        "19.6",
                                          "-50", "-100",   "-150",  "-99.999999", "33.333333", "1000000",
                                          "0.0000001", "9223372036854775807", "-0.000001", "7.7"};
  for (const auto& p : prices)
    for (const auto& r : rates) EXPECT_EQ(fast(dec(p), dec(r)), general(dec(p), dec(r))) << p << " / " << r;
  for (std::int64_t cents = 1; cents < 30000; cents += 7)
    for (const char* r : {"20", "5.5", "2.1", "10", "8.5", "-33.333333"})
      for (std::uint32_t places : {2u, 6u}) {
        // The same digits are read at two scales: with 8 in cents, the prices are 0.08 and
        // 0.000008. The ASSERT stops at the first mismatch, which keeps a broken formula from
        // printing thousands of lines.
        const Decimal price = *Decimal::from_parts(static_cast<Decimal::Mantissa>(cents), places, false);
        ASSERT_EQ(fast(price, dec(r)), general(price, dec(r))) << price.to_string() << " / " << r;
      }
}

// The six-place values of a creation write what rounding then widening to six places
// writes, on both sides of 64 bits, at halves and beyond the Decimal's reach.
TEST(ProductPlan, SixPlacesAsTheGeneralArithmetic) {
  // Rounds first and widens second. The widening can fail when the digits with six decimals exceed
  // the mantissa, as for 79228162514264337593543950335, and "!" records it.
  auto general = [](const Decimal& v) -> std::string {
    auto six = v.round_dp(6).with_scale(6);
    return six ? six->to_string() : "!";
  };
  const std::vector<std::string> values = {
      "0", "0.000", "0.0000004", "-0.0000004", "0.0000005", "0.0000015", "-0.0000025", "12.5",
      "12.50000050", "1.2345678901234567890123456789", "-1.0000005", "18446744073709.551615",
      "18446744073709.551616", "-18446744073709.5516155", "79228162514264.337593543950335",
      "79228162514264.3375935", "79228162514264337593543950335", "-79228162514264337593543950.335",
      "123456789012345678", "0.000001", "-0.000001"};
  for (const auto& v : values) {
    const auto six = six_places(dec(v));
    EXPECT_EQ(six ? six->text() : "!", general(dec(v))) << v;
    // decimal_text and six_places are two ways to the same text, so both are held to the same
    // reference, failures included.
    const auto text = decimal_text(dec(v));
    EXPECT_EQ(text ? *text : "!", general(dec(v))) << v;
  }
  // Tripling goes through the magnitudes in few steps: 1, 4, 13, 40 and so on. With m below 2^62
  // the next value stays below 2^64, so the loop cannot wrap. Even values are made negative, which
  // covers both signs.
  for (std::uint64_t m = 1; m < (std::uint64_t{1} << 62); m = m * 3 + 1)
    for (std::uint32_t places : {0u, 3u, 6u, 7u, 12u}) {
      const Decimal v = *Decimal::from_parts(m, places, m % 2 == 0);
      // The result is read without a check because these values fit: below 2^62 with six more
      // places is under 5e24, far from the limit of about 7.9e28.
      ASSERT_EQ(six_places(v)->text(), general(v)) << v.to_string();
    }
  // An object without a value writes an empty text, not "0.000000", so the two can be told apart.
  EXPECT_EQ(SixPlaces{}.text(), "");
}

// The price with tax of a catalog product: the same value and scale as the general
// arithmetic, the shortcut taken or not.
TEST(ProductPlan, PriceWithTaxAsTheGeneralArithmetic) {
  const Decimal hundred = Decimal::from_int(100);
  // Price times 100 + rate, divided by 100, with no rounding: 16.658333 at 20 % gives 19.9899996.
  // An empty result at one step is handed on to the next and ends as "!".
  auto general = [&](const Decimal& price, const Decimal& rate) -> std::string {
    auto factor = hundred.add(rate);
    auto gross = factor ? price.mul(*factor) : factor;
    auto ttc = gross ? gross->div(hundred) : gross;
    return ttc ? ttc->to_string() : "!";
  };
  auto fast = [](const Decimal& price, const Decimal& rate) {
    const auto ttc = detail::price_with_tax(price, rate);
    return ttc ? ttc->to_string() : std::string("!");
  };
  // Several prices have digits around the 64-bit limit at different scales, and two use the
  // Decimal's largest mantissa, so the product with the rate overflows in some pairs and not in
  // others.
  const std::vector<std::string> prices = {
      "0", "0.000000", "16.658333", "10", "12.50", "0.01", "0.000001", "-4.5", "100.000000",
      "184467440737.09551615", "18446744073709551615", "1844674407370955161.5", "0.184467440737095516",
      "79228162514264337593543950335", "7922816251426433759354395033.5", "1.0000000000001"};
  const std::vector<std::string> rates = {"20", "20.000", "0", "0.000", "5.5", "2.1", "19.6", "10",
                                          "-50", "-100", "1000000", "0.0000001", "33.333333",
                                          "9223372036854775807", "0.000000000001"};
  for (const auto& p : prices)
    for (const auto& r : rates) EXPECT_EQ(fast(dec(p), dec(r)), general(dec(p), dec(r))) << p << " / " << r;
}

// A creation's categories, held in place or not, survive copies and are all written.
TEST(ProductPlan, CreationCategoriesCopied) {
  // One, two and four ids, to cover a short list and a longer one, which may be stored
  // differently.
  const std::vector<std::pair<CategorySet, std::string>> cases = {
      {{{7}, 7}, R"("categories":[7],"defaultCategory":7)"},
      {{{3, 8}, 8}, R"("categories":[3,8],"defaultCategory":8)"},
      {{{1, 4, 9, 12}, 4}, R"("categories":[1,4,9,12],"defaultCategory":4)"},
  };
  for (const auto& [set, members] : cases) {
    ProductCreation original;
    original.categories = set;
    std::vector<ProductCreation> copies{original, original};
    // The vector above goes through copy construction and this line through copy assignment.
    // Clearing the original next would expose a copy that still depended on its storage.
    copies[1] = copies[0];
    original = ProductCreation();
    for (const auto& c : copies) {
      const std::string json = product_creation_json(c);
      EXPECT_NE(json.find(members), std::string::npos) << json;
      // With both ends given for the two ranges, a difference in length fails as well as a
      // difference in content.
      EXPECT_TRUE(std::equal(c.categories.ids().begin(), c.categories.ids().end(), set.ids.begin(),
                             set.ids.end()));
    }
  }
  // From a row, as row_category_set would answer without current categories.
  using Ids = std::vector<std::uint64_t>;
  // The pairs cover a default inside the list, outside it, equal to 0 or absent, and a list that
  // itself holds 0, so that a zero id is not confused with no category.
  const std::vector<std::pair<std::optional<Ids>, std::optional<std::uint64_t>>> rows = {
      {Ids{5}, std::nullopt}, {Ids{9, 3}, std::nullopt}, {Ids{9, 3}, 3},      {Ids{9, 3}, 4},
      {Ids{4, 1, 7}, 7},      {Ids{0, 6}, std::nullopt}, {Ids{6, 0}, 6},     {std::nullopt, 7},
      {std::nullopt, 0},      {Ids{2}, 0},               {Ids{8, 2}, 8},     {std::nullopt, std::nullopt},
  };
  const auto index = build_category_index(shop_categories());
  for (const auto& [ids, def] : rows) {
    RowValues v;
    // Without a name the row would be refused and no creation made, so the test sets one though it
    // plays no part in the categories.
    v.set(F::Name, std::string("n"), "n");
    if (ids) v.set(F::Categories, IdList{*ids}, "");
    if (def) v.set(F::DefaultCategory, NamedId{"", *def}, "");
    ImportPlanRow row;
    std::vector<ProductCreation> made;
    plan_product_creation(row, made, MatchKey::Reference, "k", v, dec("20"), index);
    ASSERT_EQ(made.size(), 1u);
    // The expected set comes from row_category_set with no current ids and a current default of 0,
    // the state of a product that does not exist yet. The two functions must change together.
    const auto expected = row_category_set(v, {}, 0);
    const auto& got = made[0].categories;
    ASSERT_EQ(got.has_value(), expected.has_value()) << (ids ? ids->size() : 0);
    if (!expected) continue;
    EXPECT_EQ(Ids(got.ids().begin(), got.ids().end()), expected->ids);
    EXPECT_EQ(got.default_id(), expected->default_id);
  }

  ProductCreation home;
  // Assigning an empty optional has to leave the categories unset, not set to an empty list.
  home.categories = std::optional<CategorySet>();
  EXPECT_FALSE(home.categories);
  // The fragment leaves out the first letter because it is lower case in "categories" and upper
  // case in "defaultCategory"; one search covers both.
  EXPECT_EQ(product_creation_json(home).find("ategor"), std::string::npos);
}

TEST(ProductPlan, CountsAddUp) {
  const auto context = plan_shop();
  // One row unchanged, one created and three refused, for three different reasons: no name for a
  // new product, an empty key and a negative price. Creation is allowed, so an unknown reference
  // is not reported as missing.
  const auto plan = plan_of({"reference", "name", "price"},
                            {{"abc-1", "Chemise", "16.658333"},
                             {"abc-1x", "", ""},
                             {"", "x", ""},
                             {"new", "Neuf", "2"},
                             {"abc-1 x", "n", "-2"}},
                            context, MatchKey::Reference, true);
  EXPECT_EQ(plan.counts.unchanged, 1u);
  EXPECT_EQ(plan.counts.create, 1u);
  EXPECT_EQ(plan.counts.error, 3u);
  EXPECT_EQ(plan.rows[1].detail, "Produit absent : un nom est nécessaire pour le créer");
  // A refused row keeps its key, so the user can still find which product it was about.
  EXPECT_EQ(plan.rows[1].key, "abc-1x");
  EXPECT_EQ(plan.rows[3].line, 5u);
}

// A sheet as a spreadsheet saves it: rows numbered with gaps, and formulas that a scripted
// export saved without their values. Each plan names a row by the number the spreadsheet
// shows, and refuses a row whose mapped cell is such a formula instead of passing over it.
TEST(ProductPlan, SpreadsheetLinesAndFormulasWithoutValues) {
  using namespace vrk::import::testing;
  // A text cell written in place, which spares the test a table of shared strings.
  auto text = [](const std::string& ref, const std::string& t) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  // A formula followed by an empty value element: the file says how to compute the cell but not
  // what it came to.
  auto formula = [](const std::string& ref) { return "<c r=\"" + ref + "\"><f>D1*1.2</f><v></v></c>"; };
  struct Case {
    const char* what;
    std::string sheet;
    std::vector<std::string> want;  // "line action detail" per row
  };
  // "marge" is not the key of a field, so options_for leaves column C unmapped. The formula placed
  // there in the first case must not refuse its row.
  const std::string head =
      "<row r=\"1\">" + text("A1", "reference") + text("B1", "price") + text("C1", "marge") + "</row>";
  // The messages use the sheet's own numbers: rows 3 and 5 in the first case, although they are
  // the first and second data rows. In the last one, row 5 holds a styled cell with no content and
  // counts as blank, and the two spellings of the reference name each other by 7 and 4.
  const std::vector<Case> cases = {
      {"a price formula refused, one in an unmapped column passed over",
       head + "<row r=\"3\">" + text("A3", "ABC-1 ") + formula("B3") + "</row><row r=\"5\">" + text("A5", "MINUS") +
           "<c r=\"B5\"><v>2</v></c>" + formula("C5") + "</row>",
       {"3 error " + std::string(valueless_formula_text), "5 update 1 champ"}},
      {"the key a formula", head + "<row r=\"2\">" + formula("A2") + "<c r=\"B2\"><v>2</v></c></row>",
       {"2 error " + std::string(valueless_formula_text)}},
      {"duplicates named by their rows after blank ones",
       head + "<row r=\"4\">" + text("A4", "TWIN") + "</row><row r=\"5\"><c r=\"A5\" s=\"1\"/></row><row r=\"7\">" +
           text("A7", "twin") + "</row><row r=\"8\">" + text("A8", "ABSENT") + "</row>",
       {"4 error Référence en double (aussi ligne 7)", "7 error Référence en double (aussi ligne 4)",
        "8 missing Référence absente de la boutique"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = read_import_file("f.xlsx", xlsx(sheet_xml(c.sheet)));
    ASSERT_TRUE(file.has_value()) << file.error().text();
    // The mapping is taken from the headers read in the file, so it follows the columns of the
    // sheet.
    const auto plan = build_product_plan(*file, options_for(file->headers), plan_shop());
    std::vector<std::string> got;
    for (const auto& r : plan.rows) {
      const std::string action = vrk::base::write_json(r.action);
      got.push_back(std::to_string(r.line) + " " + action.substr(1, action.size() - 2) + " " + r.detail);
    }
    EXPECT_EQ(got, c.want);
  }
  // The customer plan likewise.
  auto file = read_import_file(
      "c.xlsx", xlsx(sheet_xml("<row r=\"1\">" + text("A1", "mail") + text("B1", "groupes") + "</row><row r=\"3\">" +
                               text("A3", "paul@exemple.test") + formula("B3") + "</row><row r=\"6\">" +
                               text("A6", "paul@exemple.test") + "</row>")));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  // Paul already holds group 3 and the second row leaves the groups blank, so a row that is read
  // normally has nothing to change.
  const std::vector<CustomerLookup> customers = {{"paul@exemple.test", "Paul Martin", {3}, 11, false}};
  const std::vector<GroupLookup> groups = {{3, "Client"}};
  const auto plan = build_customer_plan(*file, {CustomerField::Email, CustomerField::Groups}, customers, groups);
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(std::tuple(plan.rows[0].line, plan.rows[0].detail), std::tuple(3u, std::string(valueless_formula_text)));
  // The second row has the same e-mail as the refused one and is planned all the same: a row
  // refused for its formula does not hold its e-mail, unlike a row refused for an unknown group in
  // the customer plan tests. Its number is 6, as in the sheet.
  EXPECT_EQ(std::tuple(plan.rows[1].line, plan.rows[1].detail),
            std::tuple(6u, std::string("\u2014")));
}

// A spreadsheet that read an EAN13 column as numbers dropped the leading zero: a 12-digit
// code whose GS1 check digit is right is that EAN-13, as a key and as a field; one whose
// check digit is wrong is so only when the product it names already holds it.
TEST(ProductPlan, UpcACodesReadAsTheirEan13) {
  ImportContext c;
  ProductLookup can;
  can.id = 20;
  can.reference = "BOITE";
  // The final 2 is the right check digit: the first twelve digits weighted 1 and 3 in turn add up
  // to 58, and 2 more make 60. The 12-digit 036000291452 can therefore be completed with a zero
  // without looking at the shop.
  can.ean13 = "0036000291452";
  can.price = dec("2");
  ProductLookup other;
  other.id = 21;
  other.reference = "AUTRE";
  other.ean13 = "3760123456789";
  // Its check digit is wrong: a test catalog's code, kept as the shop holds it.
  ProductLookup odd;
  odd.id = 22;
  odd.reference = "IMPAIR";
  // Here the weighted sum is 94, which calls for 6 and not 8. The 12-digit form is accepted just
  // when the product concerned holds this very code.
  odd.ean13 = "0376012345678";
  odd.price = dec("2");
  c.products = {can, other, odd};
  c.default_tax_rate = dec("20");
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    MatchKey key;
    std::vector<std::string> want;  // "action detail [diffs]" per row
  };
  // A wrong check digit passes when the code belongs to the product of the row, as key or as
  // field, and then counts as no change of EAN13. The same code on AUTRE is refused, because that
  // product holds another one. Both spellings of a code are one key, so they are duplicates of
  // each other. Eleven digits are not completed with two zeros.
  const std::vector<Case> cases = {
      {"the key", {"ean13", "price"}, {{"036000291452", "3"}}, MatchKey::Ean13, {"update 1 champ price"}},
      {"a wrong check digit naming no product",
       {"ean13", "price"},
       {{"036000291453", "3"}},
       MatchKey::Ean13,
       {"missing EAN13 absente de la boutique"}},
      {"a wrong check digit, the product's own code as the key",
       {"ean13", "price"},
       {{"376012345678", "3"}},
       MatchKey::Ean13,
       {"update 1 champ price"}},
      {"a wrong check digit, the product's own code as a field",
       {"reference", "ean13", "price"},
       {{"IMPAIR", "376012345678", "3"}},
       MatchKey::Reference,
       {"update 1 champ price"}},
      {"a wrong check digit, another product's code as a field",
       {"reference", "ean13", "price"},
       {{"AUTRE", "376012345678", "3"}},
       MatchKey::Reference,
       {"error EAN13 « 376012345678 » : 12 chiffres au lieu de 13"}},
      {"a field",
       {"reference", "ean13"},
       {{"AUTRE", " 036000291452 "}},
       MatchKey::Reference,
       {"update 1 champ ean13 3760123456789>0036000291452"}},
      {"the same code written both ways",
       {"ean13", "price"},
       {{"036000291452", "3"}, {"0036000291452", "4"}},
       MatchKey::Ean13,
       {"error EAN13 en double (aussi ligne 3)", "error EAN13 en double (aussi ligne 2)"}},
      {"11 digits",
       {"ean13", "price"},
       {{"36000291452", "3"}},
       MatchKey::Ean13,
       {"error EAN13 « 36000291452 » : 11 chiffres au lieu de 13"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto plan = plan_of(k.headers, k.rows, c, k.key);
    std::vector<std::string> got;
    for (const auto& r : plan.rows) {
      const std::string action = vrk::base::write_json(r.action);
      std::string line = action.substr(1, action.size() - 2) + " " + r.detail;
      for (const auto& d : r.diffs) {
        const std::string field = vrk::base::write_json(d.field);
        line += " " + field.substr(1, field.size() - 2);
        // The values are added for the EAN13 alone, to show that the 13-digit form is what gets
        // stored; for the price the field name is enough.
        if (d.field == Field::Ean13) line += " " + d.before + ">" + d.after;
      }
      got.push_back(line);
    }
    EXPECT_EQ(got, k.want);
  }
  const auto plan = plan_of({"ean13", "price"}, {{"036000291452", "3"}}, c, MatchKey::Ean13);
  ASSERT_EQ(plan.rows.size(), 1u);
  // The row reports the completed 13-digit code as its key, not the 12 digits of the cell.
  EXPECT_EQ(std::tuple(plan.rows[0].key, plan.rows[0].product_id), std::tuple(std::string("0036000291452"), Id{20}));
}

}  // namespace
}  // namespace vrk::import
