// The product import preview: the pieces of its stored plan, read back as the bulk write
// sends them, and whole previews through the dispatcher against the fake shop, applied and
// undone, with the requests each one makes; and the export of its rejected rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../vrk-import/tests/xlsx_builder.hpp"
#include "import/errors_export.hpp"
#include "import/product_preview.hpp"
#include "import_files.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"
#include "vrk/engine/payloads.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {
namespace {

using testing::base64;
using vrk::base::Decimal;
using vrk::import::ImportCounts;
using vrk::import::ProductImportPlan;
using vrk::import::ProductLookup;

constexpr std::uint64_t two_62 = std::uint64_t{1} << 62;

Json parsed(const std::string& text) {
  return Json::parse(text);
}

// Cached ids are signed as in the database, while the shop's records and the plan use unsigned
// ones; the cast lets them be compared without mixing signs.
std::uint64_t id_of(const vrk::store::SelectedProduct& p) {
  return static_cast<std::uint64_t>(p.id);
}

// Only the rate matters to default_tax_rate here. The parse result is used unchecked, so the text
// must be a valid decimal.
ProductLookup rated(std::string_view rate) {
  ProductLookup p;
  p.tax_rate = *Decimal::parse(rate);
  return p;
}

TEST(ImportPreviewPieces, EdgeCases) {
  // Only the first two counts, updates and creations, reach the label. Updates are named even at
  // zero, creations only when there are some, and zero takes the singular as in French: "0 mise à
  // jour".
  const std::vector<std::tuple<ImportCounts, std::string>> labels = {
      {ImportCounts{0, 1, 0, 0, 0}, "Import f.csv : 0 mise à jour, 1 création"},
      {ImportCounts{1, 3, 2, 0, 0}, "Import f.csv : 1 mise à jour, 3 créations"},
      {ImportCounts{2, 0, 0, 4, 1}, "Import f.csv : 2 mises à jour"},
  };
  for (const auto& [counts, label] : labels) EXPECT_EQ(import_label("f.csv", counts), label);

  struct Rates {
    std::vector<std::string_view> list;
    std::string expected;
  };
  // The commonest rate wins, and rates are compared as numbers: "5.5", "5.50" and "5.500" count
  // three times against two for "20" and "20.000". Without products the rate is 0.
  const std::vector<Rates> rates = {
      {{}, "0"},
      {{"20", "5.5", "20.000", "5.50", "5.500"}, "5.5"},
      {{"20", "20.000", "10"}, "20"},
      {{"20", "10"}, "10"},  // a tie goes to the lowest rate
  };
  for (const auto& [list, expected] : rates) {
    std::vector<ProductLookup> products;
    for (auto r : list) products.push_back(rated(r));
    EXPECT_EQ(default_tax_rate(products).to_string(), expected) << list.size();
  }

  ProductImportPlan plan;
  // The planned new value of an image change is a JSON list of URLs. Product 43 has a number in
  // its list and 44 no JSON at all: both must end as an empty list, without throwing and without
  // keeping the one good URL of 43.
  plan.changes = {{42, "images", "", R"(["https://a.fr/1.jpg","https://a.fr/2.jpg"])"},
                  {43, "images", "", R"(["https://a.fr/1.jpg",4])"},
                  {44, "images", "", "pas du JSON"},
                  {42, "price", "1.000000", "2.000000"}};
  plan.product_creations.resize(2);
  plan.product_creations[0].line = 7;
  plan.product_creations[0].name = "A";
  // A has two categories with 8 as the default. B, below, has no category set, so that the two
  // expected creation lines show the members present and absent.
  plan.product_creations[0].categories = vrk::import::CategorySet{{3, 8}, 8};
  plan.product_creations[1].line = 12;
  plan.product_creations[1].name = "B";
  plan.combination_changes = {{9, 90, "quantity", 1, 2}};
  plan.combination_creations = {{5, 8, {3}, "", "0.000000", 0, "C"}};
  // The second argument goes into every client key, which ties the keys to this one plan. The
  // letter in front tells the kind apart: m for images, c for combinations, i for products.
  const auto lines = import_plan_lines(std::move(plan), "1734300000000000042");
  // The order is fixed: changes, combination changes, new combinations, then new products. An
  // image key is made of the plan's number, the product id and the place in the list (42-0, 42-1);
  // the other keys use the row's line. B has no category members at all, which differs from an
  // empty list of categories.
  const std::vector<PlanChange> expected = {
      {42, "images", "",
       R"([{"clientKey":"m1734300000000000042-42-0","url":"https://a.fr/1.jpg"},)"
       R"({"clientKey":"m1734300000000000042-42-1","url":"https://a.fr/2.jpg"}])"},
      {43, "images", "", "[]"},
      {44, "images", "", "[]"},
      {42, "price", "1.000000", "2.000000"},
      {9, "combinations", R"([{"id":90,"quantity":1}])", R"([{"id":90,"quantity":2}])"},
      {8, "combinations", "",
       R"([{"attributeIds":[3],"clientKey":"c1734300000000000042-5","ean13":"","priceImpact":"0.000000",)"
       R"("quantity":0,"reference":"C"}])"},
      {two_62 + 7, "create", "",
       R"({"active":false,"categories":[3,8],"clientKey":"i1734300000000000042-7","defaultCategory":8,)"
       R"("ean13":"","manufacturer":0,"name":"A","price":"","quantity":0,"reference":"","weight":"",)"
       R"("wholesalePrice":""})"},
      {two_62 + 12, "create", "",
       R"({"active":false,"clientKey":"i1734300000000000042-12","ean13":"","manufacturer":0,"name":"B",)"
       R"("price":"","quantity":0,"reference":"","weight":"","wholesalePrice":""})"},
  };
  EXPECT_EQ(lines, expected);

  // Errors first, then missing rows, then the others, each by line; at most 3,000.
  using vrk::import::RowAction;
  auto rows_of = [](const std::vector<RowAction>& actions) {
    std::vector<vrk::import::ImportPlanRow> rows(actions.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].line = i + 2;
      rows[i].action = actions[i];
    }
    return rows;
  };
  auto lines_of = [](const std::vector<vrk::import::ImportPlanRow>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.line);
    return out;
  };
  EXPECT_EQ(lines_of(shown_preview_rows(rows_of({RowAction::Update, RowAction::Missing, RowAction::Error,
                                                  RowAction::Create, RowAction::Error,
                                                  RowAction::Unchanged}))),
            (std::vector<std::uint64_t>{4, 6, 3, 2, 5, 7}));
  // 3,005 rows whose errors and missing rows come last: they are kept, the last
  // plain rows are dropped.
  std::vector<RowAction> many(3005, RowAction::Update);
  many[3003] = many[3001] = RowAction::Error;
  many[3004] = RowAction::Missing;
  const auto shown = lines_of(shown_preview_rows(rows_of(many)));
  ASSERT_EQ(shown.size(), kPreviewRows);
  EXPECT_EQ(std::vector(shown.begin(), shown.begin() + 4), (std::vector<std::uint64_t>{3003, 3005, 3006, 2}));
  EXPECT_EQ(shown.back(), 2998u);
  EXPECT_TRUE(std::is_sorted(shown.begin() + 3, shown.end()));
}

// What the bulk write sends for the stored lines, and for their undo (old and new swapped).
TEST(ImportPreviewPieces, StoredLinesReadBackByTheEngine) {
  ProductImportPlan plan;
  plan.changes = {{42, "images", "", R"(["https://a.fr/1.jpg"])"}};
  plan.product_creations.resize(1);
  plan.product_creations[0].line = 7;
  plan.product_creations[0].name = "A";
  // Two fields of the same combination must end in a single stored line, hence four lines in all
  // for the five entries of this plan. Sent apart, they would be two updates of combination 90.
  plan.combination_changes = {{9, 90, "quantity", 1, 2}, {9, 90, "priceImpact", "0.000000", "1.500000"}};
  plan.combination_creations = {{5, 8, {3, 10}, "", "0.000000", 4, "C-1"}};
  const auto lines = import_plan_lines(std::move(plan), "77");
  ASSERT_EQ(lines.size(), 4u);
  // Takes the line by value, so the original stays available for the forward case. Undo has no
  // format of its own: a line whose new side is empty is read as a deletion.
  auto undo = [](PlanChange line) {
    std::swap(line.old, line.new_);
    return line;
  };
  using vrk::engine::combinations_payload;
  using vrk::engine::entry_operations;
  using vrk::engine::images_payload;
  // Old values are sent as "expect" and new ones as "set", so swapping the sides gives a correct
  // undo of a change. What was created is deleted by its client key, because the stored line has
  // no shop id for it; the keys must therefore be the same in both directions.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"images", images_payload(lines[0]),
       R"({"create":[{"clientKey":"m77-42-0","url":"https://a.fr/1.jpg"}]})"},
      {"images undone", images_payload(undo(lines[0])), R"({"delete":["m77-42-0"]})"},
      {"changes", combinations_payload(lines[1]),
       R"({"update":[{"expect":{"priceImpact":"0.000000","quantity":1},"id":90,)"
       R"("set":{"priceImpact":"1.500000","quantity":2}}]})"},
      {"changes undone", combinations_payload(undo(lines[1])),
       R"({"update":[{"expect":{"priceImpact":"1.500000","quantity":2},"id":90,)"
       R"("set":{"priceImpact":"0.000000","quantity":1}}]})"},
      {"creations", combinations_payload(lines[2]),
       R"({"create":[{"attributeIds":[3,10],"clientKey":"c77-5","ean13":"","priceImpact":"0.000000",)"
       R"("quantity":4,"reference":"C-1"}]})"},
      {"creations undone", combinations_payload(undo(lines[2])), R"({"delete":["c77-5"]})"},
      {"product", entry_operations(lines[3]),
       R"({"active":false,"clientKey":"i77-7","ean13":"","manufacturer":0,"name":"A","price":"",)"
       R"("quantity":0,"reference":"","weight":"","wholesalePrice":""})"},
      {"product undone", entry_operations(undo(lines[3])), R"({"clientKey":"i77-7","delete":true})"},
  };
  // The comparison is made on the written text, so it also pins the order of the members and the
  // way the decimals are written.
  for (const auto& [name, payload, text] : cases)
    EXPECT_EQ(vrk::base::write_json_value(payload), text) << name;
}

// Base of the fixtures below, which differ in their helpers or in the number of products in the
// fake shop. Nothing is shared between tests: each opens its own shop.
class ImportPreviewTest : public testing::ShopTest {
 protected:
  // The arguments must be known when the fake shop is constructed, before SetUp opens it, so
  // derived fixtures pass them through their constructor.
  explicit ImportPreviewTest(std::vector<std::string> fake_args = {}) : fake(std::move(fake_args)) {}
  void SetUp() override {
    ShopTest::SetUp();
    profile_id = open(fake);
  }
  // ASSERT_TRUE ends only this helper. After a failed opening the test goes on with the file that
  // was open before, if there was one.
  void open_file(const std::string& csv, const std::string& name = "tarif.csv") {
    const auto a = call("import_open", {{"name", name}, {"data", base64(csv)}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  // Builds the arguments alone, so that refusals can send the very same shape as successful
  // previews.
  Json options(Json mapping, const std::string& key = "reference", bool create = false) {
    return {{"options", {{"mapping", std::move(mapping)}, {"key", key}, {"create", create}}}};
  }
  Json preview(Json mapping, const std::string& key = "reference", bool create = false) {
    return ok("import_preview", options(std::move(mapping), key, create));
  }
  // Cached products with a reference, and the shop's combinations of the first of them.
  std::vector<vrk::store::SelectedProduct> referenced(std::size_t n) {
    // Looks only at the first 120 products and may return fewer than asked; the tests that need
    // several check the size. The products are copies, so they keep the values from before an
    // apply.
    std::vector<vrk::store::SelectedProduct> out;
    for (auto& p : cached(first_ids(120)))
      if (!p.reference.empty() && out.size() < n) out.push_back(std::move(p));
    return out;
  }
  // Asks the shop itself and not the cache, so the result shows what an apply really wrote. These
  // requests reach the fake shop too: a test that counts requests must clear the log after calling
  // it.
  vrk::records::Combinations combinations_of(std::uint64_t product_id) {
    const std::uint64_t one[] = {product_id};
    auto c = shop()->connector->get_combinations(one);
    EXPECT_TRUE(c.has_value());
    return c ? *c : vrk::records::Combinations{};
  }
  std::optional<vrk::store::SelectedProduct> cached_by_reference(const std::string& reference) {
    std::optional<std::int64_t> id;
    {
      // The statement and the lock end with this block, before cached() reads the catalog again.
      auto s = shop();
      std::lock_guard lock(s->catalog_cache->lock);
      auto st = s->catalog_cache->cache.db().prepare("SELECT id FROM products WHERE reference = ?1");
      EXPECT_TRUE(st.has_value());
      EXPECT_TRUE(st->bind(reference).has_value());
      auto rows = st->rows([](vrk::store::Row& r) { return r.get<std::int64_t>(0); });
      // Should several products share the reference, the first row returned is taken.
      if (rows && !rows->empty()) id = rows->front();
    }
    if (!id) return std::nullopt;
    auto rows = cached({static_cast<std::uint64_t>(*id)});
    return rows.empty() ? std::nullopt : std::optional(rows.front());
  }
  // Counts the logged requests whose target contains the text, wherever it stands. The count
  // starts at the last clear_log(), so a test clears the log just before the step it measures.
  std::size_t requests_to(std::string_view resource) {
    const auto targets = fake.targets();
    return std::count_if(targets.begin(), targets.end(),
                         [&](const std::string& t) { return t.find(resource) != std::string::npos; });
  }

  vrk::testing::FakeShop fake;
  std::string profile_id;
};

TEST_F(ImportPreviewTest, Refusals) {
  EXPECT_EQ(refusal("import_preview", options(Json::array({"reference"}))), "aucun fichier ouvert");
  open_file("Référence;Nom;Catégorie par défaut\nREF-1;A;3\n");
  // Three columns need exactly three entries. Too few and too many are both refused, since the
  // positions could then no longer be trusted to name the right columns.
  EXPECT_EQ(refusal("import_preview", options({"reference", "name"})), "mapping incomplet");
  EXPECT_EQ(refusal("import_preview", options({"reference", "name", nullptr, nullptr})), "mapping incomplet");
  // The key has to be the field of some column: with "ean13" as the key and no column mapped to
  // it, no row could be matched.
  EXPECT_EQ(refusal("import_preview", options({"reference", "name", nullptr}, "ean13")),
            "choisissez la colonne « EAN13 » (clé de rapprochement)");
  const auto* a = "invalid args `options` for command `import_preview`";
  // Only the start of the message is compared; the list of accepted names that follows is pinned
  // by the test of the saved profiles.
  EXPECT_TRUE(refusal("import_preview", options({"reference", "name", "nope"})).starts_with(a));

  auto caps = fake.control(vrk::shop::HttpMethod::Get, "config")["capabilities"];
  // The module stops announcing a single capability and keeps the others, so a refusal can only
  // come from that one.
  caps.erase(std::remove(caps.begin(), caps.end(), "import.media"), caps.end());
  fake.config({{"capabilities", caps}});
  // A refused preview leaves the waiting plan as it was.
  const Json kept = preview({"reference", "name", nullptr});
  EXPECT_EQ(
      refusal("import_preview", options({"reference", "name", "defaultCategory"})),
      "catégories et images à l'import : mettez à jour le module Kelvaro (0.18.0 ou plus) sur la boutique");
  EXPECT_EQ(shop()->plan_slot.waiting_id(), std::optional(kept["planId"].get<std::uint64_t>()));
}

TEST_F(ImportPreviewTest, AppliedThenUndone) {
  // A product that has combinations, for the stock change of one of them.
  std::optional<vrk::records::CombinationRow> combination;
  // Only the first combination of each product is considered, which is why the stock is read back
  // with front() after the apply and after the undo.
  for (const auto id : first_ids(120)) {
    auto c = combinations_of(id);
    if (!c.combinations.empty() && !c.combinations.front().reference.empty()) {
      combination = c.combinations.front();
      break;
    }
  }
  ASSERT_TRUE(combination);
  // Two other products: one updated, one getting a new combination.
  auto products = referenced(10);
  // Taking the owner of that combination out keeps the three products distinct, so the price, the
  // new combination and the stock change can each be checked on their own.
  std::erase_if(products, [&](const auto& p) { return id_of(p) == combination->product_id; });
  ASSERT_GE(products.size(), 2u);
  const auto& p1 = products[0];
  const auto& parent = products[1];
  // Counted before the import: the checks below compare with it, as the product may already have
  // images.
  const std::size_t p1_images = combinations_of(id_of(p1)).images.size();
  const std::string category = std::to_string(p1.category_ids.back());

  const std::string csv =
      "Référence;Nom;Prix HT;Stock;Catégories;Images;Référence parent;Attributs\n" + p1.reference +
      ";;99;7;;https://img.example/p1.jpg;;\n"
      "NEW-1;Nouveau;12;3;" +
      category + ";https://img.example/n1.jpg|https://img.example/n2.jpg;;\n" + combination->reference +
      ";;;999;;;;\n"
      "NEW-C;;;4;;;" +
      parent.reference +
      ";Taille: S | Couleur: Vert\n"
      "NEW-2;;;;;;;\n";
  open_file(csv, "catalogue.csv");
  const Json mapping = {"reference",  "name",   "price",           "quantity",
                        "categories", "images", "parentReference", "attributes"};
  const auto a = call("import_preview", options(mapping, "reference", true));
  ASSERT_TRUE(a.ok) << a.value;
  // The order is checked on the answer's text, each name against the one before it.
  const std::vector<std::string> members = {
      "\"planId\":", "\"label\":", "\"counts\":", "\"sent\":", "\"lines\":"};
  for (std::size_t i = 1; i < members.size(); ++i)
    EXPECT_LT(a.value.find(members[i - 1]), a.value.find(members[i]));
  const Json plan = parsed(a.value);
  EXPECT_EQ(plan["label"], "Import catalogue.csv : 2 mises à jour, 2 créations");
  EXPECT_EQ(plan["counts"], parsed(R"({"update":2,"create":2,"unchanged":0,"missing":0,"error":1})"));
  EXPECT_EQ(plan["sent"], 4);
  ASSERT_EQ(plan["lines"].size(), 5u);
  EXPECT_EQ(plan["lines"][0]["line"], 6);
  EXPECT_EQ(plan["lines"][0]["detail"], "Produit absent : un nom est nécessaire pour le créer");
  EXPECT_EQ(plan["lines"][1]["line"], 2);
  EXPECT_EQ(plan["lines"][4]["detail"],
            "Déclinaison créée sous " + parent.reference + " : Taille: S | Couleur: Vert");
  // A new combination shows its parent's id, while the row in error has no product to name.
  EXPECT_EQ(plan["lines"][4]["productId"], parent.id);
  EXPECT_TRUE(plan["lines"][0]["productId"].is_null());
  {
    // take() removes the plan from its slot, so it has to be put back below; otherwise bulk_apply
    // would not find it.
    auto stored = shop()->plan_slot.take(plan["planId"].get<std::uint64_t>());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->kind, "import");
    EXPECT_EQ(stored->params, R"({"create":true,"file":"catalogue.csv","key":"reference"})");
    shop()->plan_slot.put(std::move(*stored));
  }

  const Json run = ok("bulk_apply", {{"planId", plan["planId"]}});
  EXPECT_EQ(run["report"]["errors"], 0) << run.dump();
  EXPECT_EQ(run["report"]["conflicts"], 0) << run.dump();
  const auto created = cached_by_reference("NEW-1");
  ASSERT_TRUE(created);
  // The file says nothing about the state, and a product created by an import starts inactive.
  EXPECT_FALSE(created->active);
  EXPECT_EQ(created->name, "Nouveau");
  EXPECT_EQ(created->price.to_string(), "12.000000");
  EXPECT_EQ(created->category_ids, std::vector<std::uint64_t>{p1.category_ids.back()});
  EXPECT_EQ(combinations_of(id_of(*created)).images.size(), 2u);
  EXPECT_EQ(combinations_of(id_of(p1)).images.size(), p1_images + 1);
  EXPECT_EQ(cached({id_of(p1)}).front().price.to_string(), "99.000000");
  auto made = combinations_of(id_of(parent)).combinations;
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back().reference, "NEW-C");
  // The ids of "Taille: S" and "Couleur: Vert" in the fake shop: the cell's names were resolved to
  // existing attributes.
  EXPECT_EQ(made.back().attribute_ids, (std::vector<std::uint64_t>{1, 12}));
  EXPECT_EQ(made.back().quantity, 4);
  const auto changed = combinations_of(combination->product_id).combinations;
  EXPECT_EQ(changed.front().quantity, 999);

  // The undo is a plan of its own, computed from the finished action and applied by the same
  // command as an import.
  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["errors"], 0) << undone.dump();
  EXPECT_EQ(undone["report"]["conflicts"], 0) << undone.dump();
  // The deletion is checked at the shop itself, by the id the product had; a lookup in the cache
  // would only show that the local copy is gone.
  const std::uint64_t gone[] = {id_of(*created)};
  EXPECT_TRUE(shop()->connector->get_products_by_ids(gone)->items.empty());
  EXPECT_EQ(combinations_of(id_of(p1)).images.size(), p1_images);
  // made was read after the import, so exactly one combination, the one it added, must have gone
  // since.
  EXPECT_EQ(combinations_of(id_of(parent)).combinations.size(), made.size() - 1);
  EXPECT_EQ(combinations_of(combination->product_id).combinations.front().quantity, combination->quantity);
  // p1 was copied before the import and still holds the price from then.
  EXPECT_EQ(cached({id_of(p1)}).front().price, p1.price);
}

// The whole catalog exported with every column, opened as an import with the proposed
// mapping: nothing to change, only the products without reference are left out.
TEST_F(ImportPreviewTest, AnExportedCatalogImportsWithoutChange) {
  const std::vector<std::string> columns = {"id",       "reference", "name",           "category",
                                            "price",    "priceTtc",  "wholesalePrice", "margin",
                                            "quantity", "ean13",     "active"};
  // A limit of 0 and an empty list of ids export the whole catalog, not an empty file; the counts
  // below rely on it.
  const Json path = ok("catalog_export", {{"query", {{"sort", "id"}, {"offset", 0}, {"limit", 0}}},
                                          {"ids", Json::array()},
                                          {"columns", columns}});
  const std::string text = testing::read_file(path.get<std::string>());
  const auto opened = call("import_open", {{"name", "catalogue.csv"}, {"data", base64(text)}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const Json mapping = parsed(opened.value)["mapping"];
  // "id" and "margin" have no import field and stay out. The exported category column is proposed
  // as the default category, not as the list of categories.
  EXPECT_EQ(mapping,
            parsed(R"([null,"reference","name","defaultCategory","price","priceTtc","wholesalePrice",)"
                   R"(null,"quantity","ean13","active"])"));
  // The default categories are written so that each names one category: some share a name
  // with a deeper one, and some sit right under the root.
  EXPECT_NE(text.find(";Accueil > "), std::string::npos);

  // The limit is far above the size of the fake catalog, so this is every cached product.
  const auto all = cached(first_ids(100000));
  const auto unreferenced = static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& p) { return p.reference.empty(); }));
  // At least one product without a reference is needed, or the error branch below would be checked
  // with no row at all.
  ASSERT_GT(unreferenced, 0u);
  const Json plan = preview(mapping);
  // Every product is accounted for: those with a reference are unchanged, the others are errors. A
  // rounding difference in one of the prices or a category matched wrongly would show up as an
  // update.
  EXPECT_EQ(plan["counts"], (Json{{"update", 0},
                                  {"create", 0},
                                  {"unchanged", all.size() - unreferenced},
                                  {"missing", 0},
                                  {"error", unreferenced}}));
  for (const auto& line : plan["lines"]) {
    if (line["action"] == "error") {
      EXPECT_EQ(line["detail"], "Référence vide : ligne non rapprochable");
    }
  }
  auto stored = shop()->plan_slot.take(plan["planId"].get<std::uint64_t>());
  ASSERT_TRUE(stored);
  // Unchanged rows and errors leave nothing in the stored plan, so applying it would send no
  // change.
  EXPECT_TRUE(stored->lines.empty());

  // A price with tax that says something else than the price without tax stays refused.
  const auto p = referenced(1).front();
  // In the export above both price columns were filled too and passed, because they agreed. The
  // second row has an unknown reference and is reported as missing, not as a conflict between
  // prices.
  open_file("Référence;Prix HT;Prix TTC\n" + p.reference + ";10;13\n" + p.reference + "-X;10;12\n");
  const Json both = preview({"reference", "price", "priceTtc"});
  EXPECT_EQ(both["lines"][0]["detail"], "prix HT et TTC tous deux renseignés : gardez-en un");
  EXPECT_EQ(both["lines"][1]["detail"], "Référence absente de la boutique");
}

// Images an applied import added are not planned again; once undone, they are.
TEST_F(ImportPreviewTest, TheSameImagesImportedTwice) {
  const auto p = referenced(1).front();
  const std::size_t before = combinations_of(id_of(p)).images.size();
  // The first row has one image, the second two, separated by a blank instead of the bar used
  // elsewhere: both separators are understood.
  open_file("Référence;Nom;Images\n" + p.reference +
            ";;https://img.example/deux.jpg\n"
            "NEW-IMG;Nouveau;https://img.example/n1.jpg https://img.example/n2.jpg\n");
  const Json mapping = {"reference", "name", "images"};
  const Json first = preview(mapping, "reference", true);
  EXPECT_EQ(first["counts"]["update"], 1);
  EXPECT_EQ(first["counts"]["create"], 1);
  const Json run = ok("bulk_apply", {{"planId", first["planId"]}});
  // Two products were written, one updated and one created. The images of the new product are part
  // of its creation and do not count apart.
  ASSERT_EQ(run["report"]["ok"], 2) << run.dump();
  EXPECT_EQ(combinations_of(id_of(p)).images.size(), before + 1);
  ASSERT_TRUE(cached_by_reference("NEW-IMG"));

  const Json second = preview(mapping, "reference", true);
  // The file is still open and is planned again as it is. NEW-IMG now exists with the same name,
  // so its row is no longer a creation although creating is allowed.
  EXPECT_EQ(second["counts"], parsed(R"({"update":0,"create":0,"unchanged":2,"missing":0,"error":0})"));
  for (const auto& line : second["lines"]) {
    // The shop's images are not known by their source URL in the file, so the row says why nothing
    // is planned instead of looking merely unchanged.
    EXPECT_EQ(line["detail"], "image déjà importée") << line.dump();
    EXPECT_EQ(line["diffs"], Json::array());
  }
  // One more URL on the same row: only that one is planned.
  open_file("Référence;Nom;Images\n" + p.reference +
            ";;https://img.example/deux.jpg|https://img.example/trois.jpg\n");
  const Json third = preview(mapping);
  ASSERT_EQ(third["lines"].size(), 1u);
  // Both facts are given: one field will change, and one of the images is left out as already
  // imported.
  EXPECT_EQ(third["lines"][0]["detail"], "1 champ ; image déjà importée");
  // The answer only counts fields; the stored line shows which of the two URLs would be sent.
  auto stored = shop()->plan_slot.take(third["planId"].get<std::uint64_t>());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->lines.size(), 1u);
  EXPECT_NE(stored->lines[0].new_.find("trois.jpg"), std::string::npos);
  EXPECT_EQ(stored->lines[0].new_.find("deux.jpg"), std::string::npos);

  // Undone, the first file's images are planned again.
  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  ASSERT_EQ(undone["report"]["errors"], 0) << undone.dump();
  open_file("Référence;Nom;Images\n" + p.reference + ";;https://img.example/deux.jpg\n");
  const Json again = preview(mapping);
  EXPECT_EQ(again["counts"]["update"], 1);
  // The mention of an image already imported is gone: what counts is whether the import still
  // stands, not whether the URL was once seen.
  EXPECT_EQ(again["lines"][0]["detail"], "1 champ");
}

// A file of more rows than the answer holds: the counts and the stored plan cover every
// row, the answer its errors first and 3,000 rows; ticking the creation plans the same
// held file again, and the apply sends every row, shown or not.
TEST_F(ImportPreviewTest, ALargeFileAnswersThreeThousandRowsAndAppliesThemAll) {
  // More than the 3,000 rows an answer holds, so that some rows exist only in the stored plan.
  constexpr std::size_t total = 3200;
  std::string csv = "Référence;Nom;Prix HT\n";
  std::vector<std::uint64_t> error_lines;
  for (std::size_t i = 0; i < total; ++i) {
    const bool bad = i % 400 == 399;
    csv += "GROS-" + std::to_string(i) + ";Vis " + std::to_string(i) + (bad ? ";abc\n" : ";2\n");
    if (bad) error_lines.push_back(i + 2);
  }
  ASSERT_EQ(error_lines.size(), 8u);
  open_file(csv, "gros.csv");
  // Kept to show later that the second preview works on this very object and not on a file parsed
  // again.
  const auto held = shop()->import_slot.get();
  const Json mapping = {"reference", "name", "price"};
  auto lines_of = [](const Json& plan) {
    std::vector<std::uint64_t> out;
    for (const auto& l : plan["lines"]) out.push_back(l["line"]);
    return out;
  };

  const Json missing = preview(mapping);
  // 3,200 rows less the 8 errors. The counts cover the whole file, although only 3,000 rows are in
  // the answer.
  EXPECT_EQ(missing["counts"], parsed(R"({"update":0,"create":0,"unchanged":0,"missing":3192,"error":8})"));
  auto shown = lines_of(missing);
  ASSERT_EQ(shown.size(), 3000u);
  EXPECT_EQ(std::vector(shown.begin(), shown.begin() + 8), error_lines);
  EXPECT_EQ(missing["lines"][0]["detail"], "Prix de vente HT « abc » non numérique");
  EXPECT_EQ(missing["lines"][8]["action"], "missing");
  EXPECT_EQ(shown[8], 2u);
  EXPECT_TRUE(std::is_sorted(shown.begin() + 8, shown.end()));

  fake.clear_log();
  const Json created = preview(mapping, "reference", true);
  EXPECT_EQ(shop()->import_slot.get(), held);
  // The log was cleared after the first preview, so this counts only the second one: allowing
  // creations costs no new fetch of the combinations.
  EXPECT_EQ(requests_to("combinations"), 0u);
  EXPECT_EQ(created["counts"], parsed(R"({"update":0,"create":3192,"unchanged":0,"missing":0,"error":8})"));
  EXPECT_EQ(created["sent"], 3192);
  shown = lines_of(created);
  ASSERT_EQ(shown.size(), 3000u);
  EXPECT_EQ(std::vector(shown.begin(), shown.begin() + 8), error_lines);
  EXPECT_EQ(created["lines"][8]["action"], "create");
  {
    // The plan is looked at and put back, as the apply below needs it in its slot. It holds 192
    // more lines than the answer had rows.
    auto stored = shop()->plan_slot.take(created["planId"].get<std::uint64_t>());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lines.size(), 3192u);
    shop()->plan_slot.put(std::move(*stored));
  }

  const Json run = ok("bulk_apply", {{"planId", created["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3192) << run.dump().substr(0, 400);
  // Every row reached the shop, the last ones of the file too, never shown.
  std::map<std::string, std::string> made;  // reference to name
  // Reads the shop page by page, each starting after the last id of the one before. The loop ends
  // on an empty page or when the shop says there are no more; without a given next id, the last
  // product's id is used.
  for (std::uint64_t after = 0;;) {
    auto page = shop()->connector->get_products(after, 1000);
    ASSERT_TRUE(page.has_value()) << page.error().text();
    for (const auto& p : page->items)
      if (p.reference.starts_with("GROS-")) made[p.reference] = p.name;
    if (page->items.empty() || page->has_more == false) break;
    after = page->next_after_id.value_or(page->items.back().id);
  }
  EXPECT_EQ(made.size(), 3192u);
  // The file's last row is in error; the one before it was never shown.
  EXPECT_EQ(error_lines.back(), total + 1);
  EXPECT_FALSE(made.contains("GROS-" + std::to_string(total - 1)));
  EXPECT_EQ(made["GROS-" + std::to_string(total - 2)], "Vis " + std::to_string(total - 2));
}

TEST_F(ImportPreviewTest, RequestsToTheShop) {
  auto products = referenced(2);
  ASSERT_EQ(products.size(), 2u);
  // Case and blanks do not make a key unknown.
  std::string lower = products[1].reference;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
  open_file("Référence;Marque\n" + products[0].reference + ";\n  " + lower + " ;\n");
  fake.clear_log();
  // Both keys match cached products and the brand column is not mapped, so the preview is computed
  // from the cache alone.
  preview({"reference", nullptr});
  EXPECT_EQ(requests_to("combinations"), 0u);
  EXPECT_EQ(requests_to("manufacturers"), 0u);
  EXPECT_EQ(requests_to("vrk_meta"), 0u);
  // Mapping the column costs one request for the whole file, even though its cells are empty here.
  preview({"reference", "manufacturer"});
  EXPECT_EQ(requests_to("manufacturers"), 1u);
  EXPECT_EQ(requests_to("combinations"), 0u);
}

// More than 1,000 cached products: the combinations come in chunks of 500.
class ImportPreviewChunksTest : public ImportPreviewTest {
 protected:
  // 1,100 products make two full chunks and a smaller one, which exercises the remainder as well
  // as the full size.
  ImportPreviewChunksTest() : ImportPreviewTest({"--products", "1100"}) {}
};

TEST_F(ImportPreviewChunksTest, CombinationsFetchedOncePerFileAndAgainAfterAnApply) {
  const auto ids = first_ids(100000);
  ASSERT_GT(ids.size(), 1000u);
  const std::string known = referenced(1).front().reference;
  // One known and one unknown reference: the unknown one might be a combination's, which only the
  // shop's combinations can tell.
  open_file("Référence;Stock\n" + known + ";5\nINCONNUE;1\n");
  fake.clear_log();
  const Json first = preview({"reference", "quantity"});
  const auto log = fake.log();
  std::vector<std::size_t> chunk_sizes;
  // Reads the size of each chunk from its request: after "combinations", the first "=" starts the
  // list of ids, and a list with n commas holds n + 1 ids. Other requests are skipped.
  for (const auto& e : log) {
    const std::string target = e["target"];
    const auto at = target.find("combinations");
    if (at == std::string::npos) continue;
    const std::string query = target.substr(target.find('=', at) + 1);
    chunk_sizes.push_back(std::count(query.begin(), query.end(), ',') + 1);
  }
  std::vector<std::size_t> expected;
  // For 1,100 ids this gives 500, 500 and 100. The subtraction takes at most what is left, so the
  // unsigned counter reaches 0 instead of wrapping around.
  for (std::size_t left = ids.size(); left > 0; left -= std::min<std::size_t>(left, 500))
    expected.push_back(std::min<std::size_t>(left, 500));
  EXPECT_EQ(chunk_sizes, expected);
  // The missing row comes before the others although it is the second of the file.
  EXPECT_EQ(first["lines"][0]["detail"], "Référence absente de la boutique");

  fake.clear_log();
  const Json second = preview({"reference", "quantity"});
  // The combinations fetched by the first preview are kept with the open shop, and the same plan
  // is computed without asking again.
  EXPECT_EQ(requests_to("combinations"), 0u);

  // An apply without combinations keeps the snapshot; one with them drops it.
  ok("bulk_apply", {{"planId", second["planId"]}});
  fake.clear_log();
  preview({"reference", "quantity"});
  EXPECT_EQ(requests_to("combinations"), 0u);
  ASSERT_NE(shop()->import_combinations_cache.get(), nullptr);
  const auto snapshot = shop()->import_combinations_cache.get();
  const auto c = snapshot->combinations.front();
  // One more than the present stock, so the row is sure to be an update whatever the fake shop
  // generated.
  open_file("Référence;Stock\n" + c.reference + ";" + std::to_string(c.quantity + 1) + "\n");
  const Json combo = preview({"reference", "quantity"});
  EXPECT_EQ(combo["counts"]["update"], 1);
  const Json run = ok("bulk_apply", {{"planId", combo["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 1) << run.dump();
  // The stock just written makes the kept combinations out of date. Kept any longer, they would
  // let the next preview compare the file with old quantities.
  EXPECT_EQ(shop()->import_combinations_cache.get(), nullptr);
  fake.clear_log();
  preview({"reference", "quantity"});
  // The next preview fetches every chunk again, not only the one that holds the changed product.
  EXPECT_EQ(requests_to("combinations"), expected.size());
}

// A price file as LibreOffice saves it from a sheet whose EAN13 column it read as numbers:
// the codes that began with 0 lost it, whatever their check digit.
std::string libre_office_price_file(const std::vector<vrk::store::SelectedProduct>& products) {
  // Adding 1 makes every price differ from the cached one, and the decimal comma is the one a
  // French sheet writes. The trip through a number is what drops the zeros: "0123456789012"
  // becomes "123456789012". std::stoull throws on an empty text, so the products passed in must
  // have a code.
  std::string csv = "Référence;EAN13;Prix HT\n";
  for (const auto& p : products) {
    std::string price = p.price.add(Decimal::from_int(1))->to_string();
    std::replace(price.begin(), price.end(), '.', ',');
    csv += p.reference + ";" + std::to_string(std::stoull(p.ean13)) + ";" + price + "\n";
  }
  return csv;
}

class ImportLibreOfficeTest : public ImportPreviewTest {
 protected:
  // Enough products for 1,005 of them to have both a distinct reference and a code of thirteen
  // characters.
  ImportLibreOfficeTest() : ImportPreviewTest({"--products", "1600"}) {}
};

TEST_F(ImportLibreOfficeTest, EanCodesThatLostTheirZeroAreTheProductsOwn) {
  std::vector<vrk::store::SelectedProduct> priced;
  std::set<std::string> references;
  // The insertion into the set is part of the condition: it lets only the first product with a
  // given reference through, since two rows with the same key would not be two plain updates.
  for (auto& p : cached(first_ids(100000)))
    if (!p.reference.empty() && p.ean13.size() == 13 && references.insert(p.reference).second && priced.size() < 1005)
      priced.push_back(std::move(p));
  ASSERT_EQ(priced.size(), 1005u);
  const auto zero_led = std::count_if(priced.begin(), priced.end(), [](const auto& p) { return p.ean13[0] == '0'; });
  // Without enough codes that begin with 0 the test would pass without having tried the lost zero.
  ASSERT_GT(zero_led, 30);
  open_file(libre_office_price_file(priced), "tarif-libreoffice.csv");
  struct Case {
    Json mapping;
    std::string key;
  };
  // The same file matched by reference, where the short code is only a value to compare, and by
  // EAN13, where it has to find the product.
  for (const Case& c : {Case{{"reference", "ean13", "price"}, "reference"}, Case{{"reference", "ean13", "price"}, "ean13"}}) {
    SCOPED_TRACE(c.key);
    const Json p = preview(c.mapping, c.key);
    // No row is missing, so under the EAN13 key too the shortened codes found their products.
    EXPECT_EQ(p["counts"], parsed(R"({"update":1005,"create":0,"unchanged":0,"missing":0,"error":0})"));
    // The price must be the only difference. A short code taken as a new value would show as a
    // change of EAN13 and overwrite the correct one in the shop.
    for (const auto& l : p["lines"])
      for (const auto& d : l["diffs"]) EXPECT_EQ(d["field"], "price") << l.dump();
  }
}

// The preview counts the products it leaves under their purchase price, and those it renames.
TEST_F(ImportPreviewTest, PricesUnderCostAndRenamesAreCounted) {
  std::vector<vrk::store::SelectedProduct> costed;
  // A purchase price above 1 guarantees that the sale prices 0.01 and 0.50 used below lie under
  // it.
  for (auto& p : referenced(60))
    if (p.wholesale_price > Decimal::from_int(1) && costed.size() < 3) costed.push_back(std::move(p));
  ASSERT_EQ(costed.size(), 3u);
  struct Case {
    std::string csv;
    Json mapping;
    std::uint64_t below_cost, renames;
  };
  const std::string& a = costed[0].reference;
  const std::string& b = costed[1].reference;
  const std::string& c = costed[2].reference;
  // First file: two prices under cost and one far above. Second: one new name, and one equal to
  // the present name, which is not a rename. Third: the sale price is untouched, but the purchase
  // price rises to 99999, so the product falls under its cost all the same.
  const std::vector<Case> cases = {
      {"Référence;Prix HT\n" + a + ";0,01\n" + b + ";0,50\n" + c + ";9999\n", {"reference", "price"}, 2, 0},
      {"Référence;Désignation\n" + a + ";Nouveau nom\n" + b + ";" + costed[1].name + "\n", {"reference", "name"}, 0, 1},
      {"Référence;Désignation;Prix d'achat HT\n" + a + ";Autre;99999\n", {"reference", "name", "wholesalePrice"}, 1, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.csv);
    open_file(k.csv);
    const Json p = preview(k.mapping);
    EXPECT_EQ(p["belowCost"], k.below_cost);
    EXPECT_EQ(p["renames"], k.renames);
  }
}

TEST(RejectedRowsFile, NamesAreCutAtTheLastDotAndCleaned) {
  // Only the part from the last dot on is dropped, so "a.b.csv" keeps "a.b". Slashes and blanks
  // are removed while dots and accented letters stay: "../../x" becomes "....x", which no longer
  // leads to another folder. When nothing remains, as with ".csv" or "#?", the name is "import".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tarifs.xlsx", "tarifs-erreurs.csv"},
      {"export", "export-erreurs.csv"},
      {"a.b.csv", "a.b-erreurs.csv"},
      {"../../x.csv", "....x-erreurs.csv"},
      {"clients été.xlsx", "clientsété-erreurs.csv"},
      {".csv", "import-erreurs.csv"},
      {"#?.csv", "import-erreurs.csv"},
      {"", "import-erreurs.csv"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(errors_file_name(name), file) << name;
}

class ImportErrorsExportTest : public ImportPreviewTest {
 protected:
  // Takes the same options as the preview, because the command computes the rejected rows from
  // them and not from the waiting plan.
  Json export_errors(Json mapping, bool create = false) {
    return ok("import_errors_export", options(std::move(mapping), "reference", create));
  }
  // The command answers with the path of the file it wrote; this reads that file's bytes, with the
  // mark at its start and its line ends.
  static std::string written(const Json& path) { return testing::read_file(path.get<std::string>()); }
};

TEST_F(ImportErrorsExportTest, TwoErrorsAndAMissingRowInPlanOrderAfterAPreview) {
  const auto products = referenced(3);
  ASSERT_EQ(products.size(), 3u);
  const std::string a = products[0].reference, b = products[1].reference, c = products[2].reference;
  open_file("Référence;Nom;Prix HT;\"Remarque; interne\"\n" + a + ";Thé vert;12;ok\n" +
                "INCONNUE;Inconnu;5;a\n" + b + ";\"Thé; bio\";\"1;2\";b\n" + c +
                ";x;\"1\"\"2\";\"multi\nligne\"\n",
            "tarifs.csv");
  const Json mapping = {"reference", nullptr, "price", nullptr};
  const Json plan = preview(mapping);
  ASSERT_EQ(plan["counts"]["error"], 2);
  ASSERT_EQ(plan["counts"]["missing"], 1);
  // The preview may have fetched the combinations; from here on the export must manage with what
  // is already held.
  fake.clear_log();
  const Json path = export_errors(mapping);
  EXPECT_EQ(requests_to("combinations"), 0u);
  EXPECT_EQ(std::filesystem::path(path.get<std::string>()).filename(), "tarifs-erreurs.csv");
  EXPECT_EQ(written(path),
            "\xEF\xBB\xBFLigne;Motif;Référence;Nom;Prix HT;\"Remarque; interne\"\r\n"
            "3;Référence absente de la boutique;INCONNUE;Inconnu;5;a\r\n"
            "4;\"Prix de vente HT « 1;2 » non numérique\";" +
                b + ";\"Thé; bio\";\"1;2\";b\r\n" + "5;\"Prix de vente HT « 1\"\"2 » non numérique\";" + c +
                ";x;\"1\"\"2\";multi ligne\r\n");
  EXPECT_EQ(revealed.back(), std::filesystem::path(path.get<std::string>()));
  // The waiting plan is the preview's still.
  const Json run = ok("bulk_apply", {{"planId", plan["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 1) << run.dump();

  // Nothing rejected: the header line alone.
  open_file("Référence;Prix HT\n" + a + ";13\n", "tarifs.csv");
  EXPECT_EQ(written(export_errors({"reference", "price"})), "\xEF\xBB\xBFLigne;Motif;Référence;Prix HT\r\n");
  // A name that would leave the folder is cleaned into it.
  open_file("Référence\nINCONNUE\n", "../../x.csv");
  const std::filesystem::path inside = export_errors({"reference"}).get<std::string>();
  EXPECT_EQ(inside.filename(), "....x-erreurs.csv");
  // The whole folder is compared, so a name that climbed out of it would fail even with the right
  // file name.
  EXPECT_EQ(inside.parent_path(), home.root() / "Downloads" / "Kelvaro");
}

// Formula-looking cells leave guarded, and a guard the program's own exports put there
// stays: the file opened again reads as the first one.
TEST_F(ImportErrorsExportTest, CellsAreGuardedAgainstFormulasAndImportAgain) {
  using namespace vrk::import::testing;
  // The text goes into the XML unescaped, so callers have to write quotes as &quot; themselves.
  auto text = [](const char* ref, const std::string& t) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  // Rows 2 and 3 have cells that look like formulas, and -3 once as a number and once as text. Row
  // 4 has cells that already begin with the guard, one of them with two quotes.
  const std::string rows =
      "<row r=\"1\">" + text("A1", "Référence") + text("B1", "+Prix") + text("C1", "Lien") +
      text("D1", "Note") + "</row><row r=\"2\">" + text("A2", "INCONNUE-1") + "<c r=\"B2\"><v>-3</v></c>" +
      text("C2", "=HYPERLINK(&quot;http://x.fr&quot;)") + text("D2", "=1+1") + "</row><row r=\"3\">" +
      text("A3", "INCONNUE-2") + text("B3", "-3") + text("C3", "@SUM(A1)") +
      text("D3", "+cmd|' /C calc'!A0") + "</row><row r=\"4\">" + text("A4", "INCONNUE-3") +
      text("B4", "'=x") + text("C4", "''=y") + text("D4", "'-3") + "</row>";
  const auto opened = call("import_open", {{"name", "prix.xlsx"}, {"data", base64(xlsx(sheet_xml(rows)))}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const auto first_file = shop()->import_slot.get();
  // The guards of an earlier export are off in the open file.
  EXPECT_EQ(first_file->file.rows[2].texts(), (std::vector<std::string>{"INCONNUE-3", "=x", "'=y", "-3"}));
  const Json first = preview({"reference", nullptr, nullptr, nullptr});
  const std::string content = written(export_errors({"reference", nullptr, nullptr, nullptr}));
  // The way back adds one quote where a formula could start, in the headers too: "=x" becomes
  // "'=x" and "'=y" becomes "''=y". A plain negative number such as -3 is no formula and stays as
  // it is, so "'-3" loses its quote for good, without changing how it reads.
  EXPECT_EQ(content,
            "\xEF\xBB\xBFLigne;Motif;Référence;'+Prix;Lien;Note\r\n"
            "2;Référence absente de la boutique;INCONNUE-1;-3;\"'=HYPERLINK(\"\"http://x.fr\"\")\";'=1+1\r\n"
            "3;Référence absente de la boutique;INCONNUE-2;-3;'@SUM(A1);'+cmd|' /C calc'!A0\r\n"
            "4;Référence absente de la boutique;INCONNUE-3;'=x;''=y;-3\r\n");

  open_file(content, "prix-erreurs.csv");
  const auto again = shop()->import_slot.get();
  EXPECT_EQ(again->file.headers,
            (std::vector<std::string>{"Ligne", "Motif", "Référence", "+Prix", "Lien", "Note"}));
  ASSERT_EQ(again->file.rows.size(), first_file->file.rows.size());
  for (std::size_t r = 0; r < again->file.rows.size(); ++r) {
    auto cells = again->file.rows[r].texts();
    // The export puts "Ligne" and "Motif" in front; without them each row must equal the row it
    // came from.
    cells.erase(cells.begin(), cells.begin() + 2);
    EXPECT_EQ(cells, first_file->file.rows[r].texts()) << r;
  }
  // The reference is now the third column, after the two added ones. All rows were rejected, so
  // they come back in the same order and even their line numbers agree.
  const Json second = preview({nullptr, nullptr, "reference", nullptr, nullptr, nullptr});
  EXPECT_EQ(second["lines"], first["lines"]);
  EXPECT_EQ(second["counts"], first["counts"]);
}

// A price list whose prices are formulas saved without their values, as scripted exports
// write them, with blank rows: the file says how many such cells it holds, each such row is
// refused with the reason, and the preview and the rejected rows name the sheet's rows.
TEST_F(ImportErrorsExportTest, FormulasSavedWithoutValuesAreRefusedRowByRow) {
  using namespace vrk::import::testing;
  const auto products = referenced(3);
  ASSERT_EQ(products.size(), 3u);
  auto text = [](const std::string& ref, const std::string& t) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  std::string rows = "<row r=\"1\">" + text("A1", "Référence") + text("B1", "Prix HT") + text("C1", "Achat") + "</row>";
  for (std::size_t i = 0; i < products.size(); ++i) {
    // Rows 2, 4 and 6 are absent from the sheet. Numbering the rows as they are read would give 2,
    // 3 and 4 instead of the sheet's 3, 5 and 7.
    const std::string r = std::to_string(2 * i + 3);  // rows 3, 5 and 7: blank ones between
    // The first two prices are a formula with an empty value, the third is a plain 99. The
    // purchase price is filled on every row but not mapped.
    rows += "<row r=\"" + r + "\">" + text("A" + r, products[i].reference) +
            (i < 2 ? "<c r=\"B" + r + "\"><f>C" + r + "*1.5</f><v></v></c>" : "<c r=\"B" + r + "\"><v>99</v></c>") +
            "<c r=\"C" + r + "\"><v>10</v></c></row>";
  }
  const auto opened = call("import_open", {{"name", "tarif.xlsx"}, {"data", base64(xlsx(sheet_xml(rows)))}});
  ASSERT_TRUE(opened.ok) << opened.value;
  // The answer to the opening already gives the number of such cells, before any column is mapped.
  EXPECT_EQ(Json::parse(opened.value)["valuelessFormulas"], 2);
  const Json mapping = {"reference", "price", nullptr};
  const Json plan = preview(mapping);
  EXPECT_EQ(plan["counts"]["error"], 2) << plan["counts"].dump();
  EXPECT_EQ(plan["counts"]["update"], 1) << plan["counts"].dump();
  // Each row is reduced to its line and its detail, to compare the numbering and the reason at
  // once.
  std::vector<std::string> shown;
  for (const Json& row : plan["lines"])
    shown.push_back(std::to_string(row["line"].get<std::uint64_t>()) + " " + row["detail"].get<std::string>());
  const std::string why(vrk::import::valueless_formula_text);
  // The two refused rows come first, and their lines are the row numbers the sheet itself shows.
  EXPECT_EQ(shown, (std::vector<std::string>{"3 " + why, "5 " + why, "7 1 champ"}));
  // The price cell is written empty: there is no value to give back, and the formula is not
  // invented from the sheet. The purchase price is kept.
  EXPECT_EQ(written(export_errors(mapping)), "\xEF\xBB\xBFLigne;Motif;Référence;Prix HT;Achat\r\n3;" + why + ";" +
                                                 products[0].reference + ";;10\r\n5;" + why + ";" +
                                                 products[1].reference + ";;10\r\n");
}

// The rows are those of the file the plan was computed from, whatever was opened since.
TEST_F(ImportErrorsExportTest, AFileOpenedAfterThePlanChangesNothing) {
  open_file("Référence;Nom\nINCONNUE;Premier\n", "premier.csv");
  // Called directly and not through the dispatcher, as the single command leaves no moment between
  // computing the plan and writing the file in which another one could be opened.
  auto prepared = prepare_product_import(
      *shop(), *vrk::base::read_record<vrk::import::Options>(options({"reference", nullptr})["options"]));
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
  // The second file has other headers and more rows, so any reading of the open file instead of
  // the prepared one would show in the result.
  open_file("Référence;Nom;Prix HT\nAUTRE;Second;1\nENCORE;Second;2\n", "second.csv");
  // The name, the headers and the rows all have to come from what was prepared, so that the line
  // numbers and reasons fit the cells beside them.
  const auto path = write_rejected_rows(*app, *prepared);
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_EQ(path->filename(), "premier-erreurs.csv");
  EXPECT_EQ(
      testing::read_file(*path),
      "\xEF\xBB\xBFLigne;Motif;Référence;Nom\r\n2;Référence absente de la boutique;INCONNUE;Premier\r\n");
}

TEST_F(ImportErrorsExportTest, RefusedAsThePreviewIs) {
  // The same checks as for the preview, in the same order: an open file, a complete mapping, then
  // a column for the key.
  EXPECT_EQ(refusal("import_errors_export", options({"reference"})), "aucun fichier ouvert");
  open_file("Référence;Nom\nREF-1;A\n");
  EXPECT_EQ(refusal("import_errors_export", options({"reference"})), "mapping incomplet");
  EXPECT_EQ(refusal("import_errors_export", options({"reference", "name"}, "ean13")),
            "choisissez la colonne « EAN13 » (clé de rapprochement)");
  // Without any options the arguments are refused before the shop or the file is looked at.
  EXPECT_TRUE(refusal("import_errors_export", {}).starts_with("invalid args `options` for command"));
}

using NoShopTest = testing::ShopTest;

TEST_F(NoShopTest, TheRejectedRowsNeedAnOpenShop) {
  // The options are valid, so the missing shop is the only reason left to refuse.
  EXPECT_EQ(refusal("import_errors_export",
                    {{"options", {{"mapping", {"reference"}}, {"key", "reference"}, {"create", false}}}}),
            "aucune boutique ouverte");
}

}  // namespace
}  // namespace vrk::app
