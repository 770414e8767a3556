// Combinations over an in-memory connector: the info and the grid, the bulk edits of
// their values and of their own images, with the plans they leave in the slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "current.hpp"
#include "plans/combos.hpp"
#include "test_support.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::app {
namespace {

using vrk::base::Decimal;
using vrk::records::AttributeGroup;
using vrk::records::CombinationRow;
using vrk::records::Combinations;
using vrk::records::ProductImage;

// Builds a cached product row whose reference and name derive from the id, so id 3 gives "P3" and
// "Produit 3". Both decimals are dereferenced straight from the parse result, so a caller must
// pass text that reads as a decimal. The default rate of 20 is what turns 10.00 into 12.00 in the
// grid test.
vrk::records::ProductRow combo_product(std::uint64_t id, std::string price, std::string rate = "20") {
  vrk::records::ProductRow p;
  p.id = id;
  p.reference = "P" + std::to_string(id);
  p.name = "Produit " + std::to_string(id);
  p.price = *Decimal::parse(price);
  p.tax_rate = *Decimal::parse(rate);
  p.category_id = 2;
  p.category_ids = {2};
  return p;
}

// Builds a combination as the shop would send it, with reference "C" plus its id. The impact stays
// text, which lets a test hand in "abc" and see how an unreadable amount is treated. The values
// are filled by position, so a change in the field order of CombinationRow has to be followed
// here.
CombinationRow combo(std::uint64_t id, std::uint64_t product, std::string impact, std::int64_t quantity,
                     bool is_default, std::vector<std::uint64_t> attributes,
                     std::vector<std::uint64_t> images = {}, std::string ean13 = "") {
  return CombinationRow{id,       product,    "C" + std::to_string(id), std::move(ean13), std::move(impact),
                        quantity, is_default, std::move(attributes),    std::move(images)};
}

// Products 1 and 2 are cached at 10.00 excluding tax, product 3 has combinations but is not
// cached, product 4 is cached without combinations.
class CombosTest : public ::testing::Test {
 protected:
  // Wires the session to the in-memory connector and to a fresh cache file under the temporary
  // home, then installs the two fake replies. Both replies read the fixture's members when they
  // are called, not when they are installed, so a test can alter `all` or `capabilities`
  // afterwards and the next request sees it.
  void SetUp() override {
    auto opened = vrk::store::open_catalog_cache(home.root() / "cache.db");
    ASSERT_TRUE(opened);
    shop.connector = connector;
    shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
    // Product 3 is left out on purpose of these rows: combination 61 then has no base price,
    // reference or name in the cache. Product 4 is the opposite case, cached but with no
    // combination in the list below.
    std::vector<vrk::records::ProductRow> rows{combo_product(1, "10.00"), combo_product(2, "10.00"),
                                               combo_product(4, "5.00")};
    ASSERT_TRUE(vrk::store::upsert_products_tx(shop.catalog_cache->cache, rows));
    all.groups = {AttributeGroup{1, "Taille", false, {{1, "S", ""}, {2, "M", ""}}},
                  AttributeGroup{2, "Couleur", true, {{10, "Rouge", "#f00"}, {11, "Bleu", "#00f"}}}};
    // Several rows carry an edge case. Combination 41 lists its colour before its size, yet its
    // label reads size first, in the order of the groups. Attribute 77 of combination 43 is in no
    // group, so its label is empty. Image 99 of combination 42 belongs to no product here and can
    // only be shown by its number. Impacts "abc" cannot be read as decimals.
    all.combinations = {combo(41, 1, "1.5", 5, false, {10, 2}, {7, 9}),
                        combo(42, 1, "2.00", 3, true, {1, 10}, {99}, "123"),
                        combo(43, 1, "abc", 0, false, {77}),
                        combo(51, 2, "0", 1, true, {1}),
                        combo(52, 2, "0", 1, false, {2}),
                        combo(53, 2, "0", 1, false, {11}),
                        combo(61, 3, "abc", 0, true, {1})};
    // The image ids do not follow the display order: image 5 comes fourth for product 1, so it
    // reads "image 4", while image 12 reads "image 3". Image 20 belongs to product 2 and serves as
    // the foreign pick for product 1.
    all.images = {ProductImage{7, 1, 1, true}, ProductImage{9, 1, 2, false}, ProductImage{12, 1, 3, false},
                  ProductImage{5, 1, 4, false}, ProductImage{20, 2, 1, true}};
    // Answers product by product in the order asked and does not remove repeats, so an id listed
    // twice brings its combinations and images twice. Unknown products simply add nothing. The
    // full list of groups comes with each answer, whatever the products.
    connector->combinations = [this](std::vector<std::uint64_t> ids) -> vrk::base::Result<Combinations> {
      Combinations out;
      out.groups = all.groups;
      for (auto id : ids) {
        for (const auto& c : all.combinations)
          if (c.product_id == id) out.combinations.push_back(c);
        for (const auto& im : all.images)
          if (im.product_id == id) out.images.push_back(im);
      }
      return out;
    };
    connector->meta = [this]() -> vrk::base::Result<vrk::records::ShopMeta> {
      vrk::records::ShopMeta m;
      m.capabilities = capabilities;
      return m;
    };
  }

  // Counts the recorded calls by the start of their text, since the record goes on with the
  // arguments. Tests compare the count before and after an action to tell whether the shop was
  // read.
  std::size_t combination_calls() const {
    const auto calls = connector->calls();
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("get_combinations"); }));
  }

  testing::TempHome home;
  std::shared_ptr<vrk::shop::FakeConnector> connector = std::make_shared<vrk::shop::FakeConnector>();
  ShopSession shop;
  Combinations all;
  // The one capability that the image edits need in these tests. Replacing the list before the
  // preview is enough to have them refused, because the fake shop description copies it on each
  // call.
  std::vector<std::string> capabilities{"products.duplicate"};
};

Json j(const char* text) {
  return Json::parse(text);
}

// What a preview case checks; `old_lines`/`new_lines` hold one entry per plan line, or the
// whole plan is absent (`stored` false: the sentinel plan stays in the slot).
struct PreviewCase {
  const char* name;
  const char* op;
  std::vector<std::uint64_t> ticked;
  // `products` counts the products with at least one changed combination, so it is 0 when all
  // ticked ones are unchanged. `negative` counts stocks that end below zero: 5 and 1 lowered by 2
  // give 3 and -1, so it is 1. An impact of -10 that brings the final price to exactly 0 does not
  // count.
  std::uint64_t changed, unchanged, products, negative;
  // When a reason is given, the counts and lines are still answered but no plan is stored. The
  // case's `old_lines` and `new_lines` are then left empty and are not compared.
  std::optional<std::string> blocked;
  std::string label;
  std::vector<std::string> shown;  // "id ref label: before -> after"
  std::vector<std::string> old_lines, new_lines;
};

// Runs each edit through the reader, the preview and the plan slot in turn, so one row checks the
// counts, the lines shown to the user and the JSON kept for applying the edit. The same products
// are passed each time; only the ticked ids and the edit vary.
TEST_F(CombosTest, PreviewTable) {
  const std::string ean = "4006381333931";
  // A percentage applies to the final price, not to the impact: 10.00 + 2.00 is 12.00, ten percent
  // more is 13.20, so the impact becomes 3.20. At -100 percent the final price is 0 and the impact
  // -10. With neither a readable impact nor a cached price, both count as 0 and adding 1.5 gives
  // 1.5. The new default is the first ticked combination in the shop's order, not in tick order:
  // ticking 53 then 52 picks 52.
  const std::vector<PreviewCase> cases{
      {"adjust -5 with floorZero on 3 gives 0",
       R"({"kind":"stock","mode":"adjust","value":-5,"floorZero":true})",
       {42},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : stock (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: 3 -> 0"},
       {R"([{"id":42,"quantity":3}])"},
       {R"([{"id":42,"quantity":0}])"}},
      {"adjust -5 without floorZero gives -2",
       R"({"kind":"stock","mode":"adjust","value":-5,"floorZero":false})",
       {42},
       1,
       0,
       1,
       1,
       std::nullopt,
       "Déclinaisons : stock (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: 3 -> -2"},
       {R"([{"id":42,"quantity":3}])"},
       {R"([{"id":42,"quantity":-2}])"}},
      {"a set to the same quantity is unchanged",
       R"({"kind":"stock","mode":"set","value":3,"floorZero":false})",
       {42},
       0,
       1,
       0,
       0,
       std::nullopt,
       "Déclinaisons : stock (0 modifiée)",
       {},
       {},
       {}},
      {"set -4 with floorZero gives 0",
       R"({"kind":"stock","mode":"set","value":-4,"floorZero":true})",
       {41},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : stock (1 modifiée)",
       {"41 C41 Taille M · Couleur Rouge: 5 -> 0"},
       {R"([{"id":41,"quantity":5}])"},
       {R"([{"id":41,"quantity":0}])"}},
      {"adjust -2 keeps the shop's impact text out",
       R"({"kind":"stock","mode":"adjust","value":-2,"floorZero":false})",
       {41, 52},
       2,
       0,
       2,
       1,
       std::nullopt,
       "Déclinaisons : stock (2 modifiées)",
       {"41 C41 Taille M · Couleur Rouge: 5 -> 3", "52 C52 Taille M: 1 -> -1"},
       {R"([{"id":41,"quantity":5}])", R"([{"id":52,"quantity":1}])"},
       {R"([{"id":41,"quantity":3}])", R"([{"id":52,"quantity":-1}])"}},
      {"impact percent 10 on 2.00 at 10.00",
       R"({"kind":"impact","change":"percent","value":"10"})",
       {42},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : impact prix (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: 2 € -> 3.2 €"},
       {R"([{"id":42,"priceImpact":"2.00"}])"},
       {R"([{"id":42,"priceImpact":"3.200000"}])"}},
      {"impact percent -100 brings the final price to 0",
       R"({"kind":"impact","change":2,"value":"-100"})",
       {42},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : impact prix (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: 2 € -> -10 €"},
       {R"([{"id":42,"priceImpact":"2.00"}])"},
       {R"([{"id":42,"priceImpact":"-10.000000"}])"}},
      {"impact amount 0 changes nothing",
       R"({"kind":"impact","change":"amount","value":"0"})",
       {41, 42, 51},
       0,
       3,
       0,
       0,
       std::nullopt,
       "Déclinaisons : impact prix (0 modifiée)",
       {},
       {},
       {}},
      {"an unreadable impact counts as 0, an uncached product's price too",
       R"({"kind":"impact","change":"amount","value":"1.5"})",
       {61},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : impact prix (1 modifiée)",
       {"61 C61 Taille S: 0 € -> 1.5 €"},
       {R"([{"id":61,"priceImpact":"0"}])"},
       {R"([{"id":61,"priceImpact":"1.500000"}])"}},
      {"one EAN13 on two combinations",
       R"({"kind":"value","field":"ean13","value":" 4006381333931 "})",
       {41, 42},
       2,
       0,
       1,
       0,
       ean + " serait posé sur 2 déclinaisons : un EAN doit être unique",
       "Déclinaisons : EAN13 (2 modifiées)",
       {"41 C41 Taille M · Couleur Rouge:  -> " + ean, "42 C42 Taille S · Couleur Rouge: 123 -> " + ean},
       {},
       {}},
      {"one EAN13 on one combination",
       R"({"kind":"value","field":"ean13","value":"4006381333931"})",
       {41},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : EAN13 (1 modifiée)",
       {"41 C41 Taille M · Couleur Rouge:  -> " + ean},
       {R"([{"ean13":"","id":41}])"},
       {R"([{"ean13":"4006381333931","id":41}])"}},
      {"an empty EAN13 clears",
       R"({"kind":"value","field":"ean13","value":""})",
       {41, 42, 52},
       1,
       2,
       1,
       0,
       std::nullopt,
       "Déclinaisons : EAN13 (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: 123 -> "},
       {R"([{"ean13":"123","id":42}])"},
       {R"([{"ean13":"","id":42}])"}},
      {"an empty EAN13 only where empty changes nothing",
       R"({"kind":"value","field":"ean13","value":"","onlyIfEmpty":true})",
       {41, 42},
       0,
       2,
       0,
       0,
       std::nullopt,
       "Déclinaisons : EAN13 (0 modifiée)",
       {},
       {},
       {}},
      {"an EAN13 with a letter is refused, shown by reference",
       R"({"kind":"value","field":"ean13","value":"40063813339A"})",
       {42},
       1,
       0,
       1,
       0,
       "EAN13 : 13 chiffres au plus",
       "Déclinaisons : référence (1 modifiée)",
       {"42 C42 Taille S · Couleur Rouge: C42 -> C42"},
       {},
       {}},
      {"a reference",
       R"({"kind":"value","field":"reference","value":"NEW-1"})",
       {43},
       1,
       0,
       1,
       0,
       std::nullopt,
       "Déclinaisons : référence (1 modifiée)",
       {"43 C43 : C43 -> NEW-1"},
       {R"([{"id":43,"reference":"C43"}])"},
       {R"([{"id":43,"reference":"NEW-1"}])"}},
      {"default: B becomes it, A is demoted, C is unchanged",
       R"({"kind":"default","extra":1})",
       {53, 52},
       1,
       1,
       1,
       0,
       std::nullopt,
       "Déclinaisons : par défaut (1 modifiée)",
       {"52 C52 Taille M: \u2014 -> par défaut"},
       {R"([{"default":false,"id":52},{"default":true,"id":51}])"},
       {R"([{"default":true,"id":52},{"default":false,"id":51}])"}},
      {"default already first: nothing",
       R"({"kind":"default"})",
       {51, 52},
       0,
       2,
       0,
       0,
       std::nullopt,
       "Déclinaisons : par défaut (0 modifiée)",
       {},
       {},
       {}},
      {"nothing ticked stores an empty plan",
       R"({"kind":"stock","mode":"set","value":1,"floorZero":false})",
       {},
       0,
       0,
       0,
       0,
       std::nullopt,
       "Déclinaisons : stock (0 modifiée)",
       {},
       {},
       {}},
      {"a ticked id of another product is ignored",
       R"({"kind":"stock","mode":"set","value":1,"floorZero":false})",
       {999},
       0,
       0,
       0,
       0,
       std::nullopt,
       "Déclinaisons : stock (0 modifiée)",
       {},
       {},
       {}},
  };
  // Product 3 is not cached and product 4 has no combinations, so each case also passes over these
  // two. Ticked ids are matched against the combinations of these products, which is why 999
  // counts neither as changed nor as unchanged.
  const std::vector<std::uint64_t> products{1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sentinel plan is put in the slot anew for each case. Its id is what later tells a refused
    // edit, which must leave it waiting, from an accepted one, which stores its own plan.
    const std::uint64_t waiting = shop.plan_slot.put(StoredPlan{0, "price", "avant", "", std::nullopt, {}});
    const auto op = vrk::records::combo_op_arg(j(c.op));
    ASSERT_TRUE(op) << op.error().text();
    const auto a = combos_preview(shop, products, c.ticked, *op);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->changed, c.changed);
    EXPECT_EQ(a->unchanged, c.unchanged);
    EXPECT_EQ(a->products, c.products);
    EXPECT_EQ(a->negative, c.negative);
    EXPECT_EQ(a->blocked_reason, c.blocked);
    EXPECT_EQ(a->label, c.label);
    std::vector<std::string> shown;
    // For these edits `product_reference` holds the combination's own reference, such as C42,
    // whereas the image preview puts the product's reference there, such as P1. Code that shows or
    // matches these lines must not take one for the other.
    for (const auto& l : a->lines)
      shown.push_back(std::to_string(l.id) + " " + l.product_reference + " " + l.label + ": " + l.before +
                      " -> " + l.after);
    EXPECT_EQ(shown, c.shown);
    // A blocked edit must leave the sentinel in place and must not hand out its id, or applying
    // the answer would run an unrelated plan. The plan checks below would have nothing to read,
    // hence the early continue.
    if (c.blocked) {
      EXPECT_EQ(shop.plan_slot.waiting_id(), waiting);
      EXPECT_NE(a->plan_id, waiting);
      continue;
    }
    auto plan = shop.plan_slot.take(a->plan_id);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, "combos_bulk");
    EXPECT_EQ(plan->label, c.label);
    // The parameters are the edit written back by the writer, not the text that came in. An edit
    // given with "change":2 is therefore kept as "change":"percent", with its keys in the writer's
    // order and unknown members such as "extra" gone.
    EXPECT_EQ(plan->params, vrk::records::combo_op_to_json(*op));
    std::vector<std::string> old_lines, new_lines;
    // A plan has one line per touched product, and its old and new texts are JSON arrays of that
    // product's combinations. The default edit shows this best: 52 gains the mark and 51 loses it,
    // both in one line, although only 52 is counted as changed and shown.
    for (const auto& l : plan->lines) {
      EXPECT_EQ(l.field, "combinations");
      old_lines.push_back(l.old);
      new_lines.push_back(l.new_);
    }
    EXPECT_EQ(old_lines, c.old_lines);
    EXPECT_EQ(new_lines, c.new_lines);
  }
}

// The fetched combinations walked in stretches at once give the answer and plan of one pass:
// products listed twice (their combinations come twice, apart), a refusal in a later stretch,
// defaults whose first combination sits in another stretch, more stretches than combinations.
TEST_F(CombosTest, StretchesWalkedAtOnceGiveTheOnePassAnswer) {
  // Adds twenty combinations to product 2 with values that vary by id: every third impact is
  // unreadable, quantities run from -2 to 2, and every fourth has a barcode. Combination 80 is a
  // second default beside 51, so the default edit has one to demote far from the first combination
  // of the product.
  for (std::uint64_t id = 70; id < 90; ++id)
    all.combinations.push_back(combo(id, 2, id % 3 ? "0.5" : "abc", static_cast<std::int64_t>(id % 5) - 2,
                                     id == 80, {id % 2 ? 1u : 2u, id % 3 ? 10u : 11u}, {},
                                     id % 4 ? "" : "77"));
  // A quantity one below the largest 64-bit value: raising it by 5 cannot be represented, so the
  // +5 edit meets an overflow here. Product 1 is asked first and again last, which places this row
  // both near the start and at the very end of the walk.
  all.combinations.push_back(combo(95, 1, "1", std::numeric_limits<std::int64_t>::max() - 1, false, {2}));
  // Repeating 2 and 1 makes the connector return 55 combinations: 4 for product 1, 23 for product
  // 2 and 1 for product 3, then 23 and 4 again. The part counts 60 and 200 below are thus larger
  // than the number of combinations.
  const std::vector<std::uint64_t> products{1, 2, 3, 4, 2, 1};
  std::vector<std::uint64_t> ticked;
  // Combination 53 stays unticked so that the walk also has to pass over one inside a product
  // whose others are edited.
  for (const auto& c : all.combinations)
    if (c.id != 53) ticked.push_back(c.id);
  // Flattens an answer and its stored plan into one text, so two previews can be compared at once.
  // The plan id is left out because each stored plan gets its own. If the edit was blocked there
  // is no plan under that id, and the text then ends after the answer's lines.
  const auto summary = [this](const CombosPlanAnswer& a) {
    std::string text = std::to_string(a.changed) + "/" + std::to_string(a.unchanged) + "/" +
                       std::to_string(a.products) + "/" + std::to_string(a.negative) + "/" +
                       a.blocked_reason.value_or("-") + "/" + a.label + "\n";
    for (const auto& l : a.lines)
      text += std::to_string(l.id) + " " + l.product_reference + " " + l.label + ": " + l.before + " -> " +
              l.after + "\n";
    if (auto plan = shop.plan_slot.take(a.plan_id))
      for (const auto& l : plan->lines) text += std::to_string(l.id) + " " + l.old + " " + l.new_ + "\n";
    return text;
  };
  for (const char* op_text :
       {R"({"kind":"stock","mode":"adjust","value":-3,"floorZero":false})",
        R"({"kind":"stock","mode":"adjust","value":5,"floorZero":false})",
        R"({"kind":"impact","change":"percent","value":"10"})",
        R"({"kind":"value","field":"reference","value":"R-1","onlyIfEmpty":false})",
        R"({"kind":"value","field":"ean13","value":"","onlyIfEmpty":false})", R"({"kind":"default"})"}) {
    const auto op = vrk::records::combo_op_arg(j(op_text));
    ASSERT_TRUE(op) << op.error().text();
    // One part gives the plain sequential walk, and its result is the reference for the other part
    // counts.
    const auto one = combos_preview(shop, products, ticked, *op, 1);
    ASSERT_TRUE(one) << one.error().text();
    const std::string expected = summary(*one);
    // Without this check, an edit that changed nothing would give the same empty result for any
    // split and the comparison below would prove little.
    EXPECT_GT(one->changed, 0u) << op_text;
    for (std::size_t parts : {2, 3, 5, 8, 60, 200}) {
      SCOPED_TRACE(std::string(op_text) + " in " + std::to_string(parts));
      const auto a = combos_preview(shop, products, ticked, *op, parts);
      ASSERT_TRUE(a) << a.error().text();
      EXPECT_EQ(summary(*a), expected);
    }
  }
}

// A selection asked in three answers is walked while the next answers are read: every
// cut gives the answer, its text and the plan of one pass, and the lines of the earlier
// answers are labelled with the last answer's groups when they differ.
TEST_F(CombosTest, AnswersWalkedWhileTheNextAreReadGiveTheOnePassAnswer) {
  // Ids 1 to 5 repeated 240 times make the selection long enough to be asked in several requests.
  // Product 5 does not exist, so a fifth of the list brings nothing back.
  std::vector<std::uint64_t> products;
  for (std::uint64_t k = 0; k < 1200; ++k) products.push_back(k % 5 + 1);
  std::vector<std::uint64_t> ticked;
  for (const auto& c : all.combinations) ticked.push_back(c.id);
  std::size_t answered = 0;
  // The fixture's reply is copied before it is replaced; calling it through the connector inside
  // the new lambda would make the lambda call itself without end.
  const auto base = connector->combinations;
  connector->combinations = [&](std::vector<std::uint64_t> ids) -> vrk::base::Result<Combinations> {
    auto out = base(std::move(ids));
    // Only every third answer renames size S, in the answer's own copy of the groups, so `all`
    // keeps the old name. With three requests to a preview, that is the last answer, and lines
    // worked out from the first two must still come out with the new name.
    if (out && ++answered % 3 == 0) out->groups[0].values[0].name = "Small";
    return out;
  };
  // Gives the answer's JSON followed by its plan lines. The plan id is zeroed in a copy because it
  // differs from one preview to the next, while the real id is still used to take the plan. Along
  // the way it checks that the dedicated writer agrees with the generic one on a long answer.
  const auto text = [this](const CombosPlanAnswer& a) {
    CombosPlanAnswer any_id = a;
    any_id.plan_id = 0;
    std::string out = combos_plan_to_json(any_id);
    EXPECT_TRUE(out == vrk::base::write_json(any_id)) << "the answer's text differs from its record's";
    if (auto plan = shop.plan_slot.take(a.plan_id))
      for (const auto& l : plan->lines) out += "\n" + std::to_string(l.id) + " " + l.old + " " + l.new_;
    return out;
  };
  for (const char* op_text :
       {R"({"kind":"stock","mode":"adjust","value":-3,"floorZero":false})",
        R"({"kind":"impact","change":"percent","value":"10"})", R"({"kind":"default"})"}) {
    const auto op = vrk::records::combo_op_arg(j(op_text));
    ASSERT_TRUE(op) << op.error().text();
    const auto one = combos_preview(shop, products, ticked, *op, 1);
    ASSERT_TRUE(one) << one.error().text();
    // The renaming relies on each preview making three requests. If the number of products per
    // request changed, the count would drift and "Small" could land in an early answer, so this
    // has to hold before the labels are judged.
    EXPECT_EQ(answered % 3, 0u);
    ASSERT_FALSE(one->lines.empty());
    // The two predicates must not overlap: "Taille Small" also starts with "Taille S", so the old
    // name is matched either as the whole label or with a space after it.
    const auto small = [](const ComboPreviewLine& l) { return l.label.starts_with("Taille Small"); };
    const auto s = [](const ComboPreviewLine& l) {
      return l.label == "Taille S" || l.label.starts_with("Taille S ");
    };
    // The default edit changes combinations 41 alone, which has no size S.
    EXPECT_EQ(std::any_of(one->lines.begin(), one->lines.end(), small),
              !std::holds_alternative<vrk::records::DefaultOp>(*op));
    // No line may keep the old name, not even those from combinations read before the last answer
    // arrived. Labels made too early would show up here.
    EXPECT_TRUE(std::none_of(one->lines.begin(), one->lines.end(), s));
    const std::string expected = text(*one);
    for (std::size_t parts : {0, 2, 3, 7}) {
      SCOPED_TRACE(std::string(op_text) + " in " + std::to_string(parts));
      const auto a = combos_preview(shop, products, ticked, *op, parts);
      ASSERT_TRUE(a) << a.error().text();
      // The equality is tested as a boolean because these texts hold hundreds of lines; EXPECT_EQ
      // would print both in full on a failure.
      EXPECT_TRUE(text(*a) == expected) << "not the answer of one pass";
    }
  }
}

// A failed read stops the walk: its failure is answered, not what was walked, and no plan
// is stored; the shop's, when it fails on a later answer, and the cache's, when its read fails
// while the answers are walked.
TEST_F(CombosTest, AFailedReadStopsTheWalkAndIsAnswered) {
  const std::uint64_t waiting = shop.plan_slot.put(StoredPlan{0, "price", "avant", "", std::nullopt, {}});
  std::vector<std::uint64_t> products;
  // The selection must need at least two requests, since the failure is set on the second one.
  for (std::uint64_t k = 0; k < 1500; ++k) products.push_back(k % 5 + 1);
  std::vector<std::uint64_t> ticked;
  for (const auto& c : all.combinations) ticked.push_back(c.id);
  const auto op =
      vrk::records::combo_op_arg(j(R"({"kind":"stock","mode":"adjust","value":-3,"floorZero":false})"));
  ASSERT_TRUE(op);
  const auto base = connector->combinations;
  std::size_t answered = 0;
  connector->combinations = [&](std::vector<std::uint64_t> ids) -> vrk::base::Result<Combinations> {
    // Lets the first answer through, so that some combinations are already available to walk when
    // the shop fails. The counter is reset before each run, which puts the failure at the same
    // place for one part and for three.
    if (++answered == 2) return std::unexpected(vrk::base::AppError::network("hors ligne"));
    return base(std::move(ids));
  };
  for (std::size_t parts : {1, 3}) {
    SCOPED_TRACE(parts);
    answered = 0;
    const auto a = combos_preview(shop, products, ticked, *op, parts);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "hors ligne");
    // Exactly two requests means that nothing more was asked of the shop after the failure.
    EXPECT_EQ(answered, 2u);
    EXPECT_EQ(shop.plan_slot.waiting_id(), waiting);
  }
  // The working reply is put back so that the shop's reads succeed in the second half and the
  // error can only come from the local cache.
  connector->combinations = base;
  {
    // The inner scope limits the lock to the DROP. Holding it while the previews run would block
    // them if they take the same lock to read the products.
    std::lock_guard lock(shop.catalog_cache->lock);
    ASSERT_TRUE(shop.catalog_cache->cache.db().exec("DROP TABLE products"));
  }
  for (std::size_t parts : {1, 3}) {
    SCOPED_TRACE(parts);
    const auto a = combos_preview(shop, products, ticked, *op, parts);
    ASSERT_FALSE(a);
    // Only the start of the message is compared, because what follows may carry the database's own
    // wording.
    EXPECT_TRUE(a.error().text().starts_with("cache local")) << a.error().text();
    EXPECT_EQ(shop.plan_slot.waiting_id(), waiting);
  }
}

// A long answer's lines written in stretches at once give the text of one writer.
TEST(CombosAnswerText, LinesWrittenAtOnceGiveTheOneWriterText) {
  // The texts are chosen to need care in JSON: quotes in the refusal, a tab in the references,
  // accented letters, and the byte \xff, which is not valid UTF-8. Each has to come out the same
  // whichever writer handles it.
  CombosPlanAnswer answer{7, "Déclinaisons : stock (3 modifiées)", 3, 1, 2, 1, "refus \"x\"", {}};
  for (std::uint64_t id = 1; id <= 11; ++id)
    answer.lines.push_back(
        {id, "P\t" + std::to_string(id), "Taille S · Couleur \xff", std::to_string(id), "-1"});
  // These sizes cover no line, a single line without separator, the first separator, and the full
  // list. Crossed with up to 20 parts, they include splits with more parts than lines, where empty
  // stretches must not leave a stray comma.
  for (std::size_t lines : {0, 1, 2, 11}) {
    CombosPlanAnswer cut = answer;
    cut.lines.resize(lines);
    const std::string expected = vrk::base::write_json(cut);
    for (std::size_t parts : {1, 2, 3, 4, 11, 20}) {
      SCOPED_TRACE(std::to_string(lines) + " lines in " + std::to_string(parts));
      EXPECT_EQ(combos_plan_to_json(cut, parts), expected);
    }
  }
}

// The plan's objects, written straight as text, are those the JSON values gave: the members
// whose values differ, keys in byte order, texts escaped.
TEST(CombosChangeTexts, AsTheJsonObjectsWrite) {
  using vrk::core::ComboValues;
  // The former objects: JSON values, written with their keys in byte order.
  const auto as_json = [](const ComboValues& before, const ComboValues& after) {
    // The id is written on both sides even if nothing else differs, because it tells which
    // combination the values belong to.
    std::pair<Json, Json> out{Json{{"id", before.id}}, Json{{"id", after.id}}};
    // Adds a member to both objects or to neither, so the old and new sides have the same keys and
    // either one can be read against the other.
    const auto differing = [&out](const char* key, const auto& b, const auto& a) {
      if (b == a) return;
      out.first[key] = b;
      out.second[key] = a;
    };
    differing("default", before.is_default, after.is_default);
    differing("ean13", before.ean13, after.ean13);
    // Impacts are compared by their text and not as numbers. Two writings of one amount, such as
    // 1.5 and 1.500000, therefore count as a change when their texts differ.
    differing("priceImpact", before.price_impact.to_string(), after.price_impact.to_string());
    differing("quantity", before.quantity, after.quantity);
    differing("reference", before.reference, after.reference);
    return out;
  };
  // The id is the largest unsigned 64-bit value, which would be spoiled by a detour through a
  // signed integer or a double. The quote and the backslash have to be escaped in the output.
  const ComboValues base{"C\"1\\", "", 18446744073709551615u, *Decimal::parse("1.5"), -3, false};
  std::vector<ComboValues> afters;
  // Six copies of the base are then altered one by one. The first stays identical and so must give
  // objects with the id alone; the last differs in everything, its id included, which shows that
  // each side writes its own id.
  for (int k = 0; k < 6; ++k) afters.push_back(base);
  afters[1].quantity = std::numeric_limits<std::int64_t>::min();
  afters[2].price_impact = *Decimal::parse("1.500000");
  afters[3].reference = "réf\n\x01\xff";
  afters[3].ean13 = "4006381333931";
  afters[4].is_default = true;
  afters[4].price_impact = *Decimal::parse("-0.25");
  afters[5] = ComboValues{"", "1", 7, Decimal(), 0, true};
  ComboTexts texts;
  Json before_list = Json::array(), after_list = Json::array();
  for (const auto& after : afters) {
    // The appended texts are open arrays: the bracket and the commas are there, the closing "]" is
    // not, which is why it is added in the comparisons. Comparing after each append checks the
    // separators at every length from one object to six.
    append_combo_change(texts, base, after);
    auto [b, a] = as_json(base, after);
    before_list.push_back(b);
    after_list.push_back(a);
    EXPECT_EQ(texts.first + "]", vrk::base::write_json_value(before_list));
    EXPECT_EQ(texts.second + "]", vrk::base::write_json_value(after_list));
  }
}

// Covers refusals that come from the preview itself instead of the reader: fields that exist but
// cannot be edited here, and a shop that cannot be reached. In both cases the plan already waiting
// in the slot must survive.
TEST_F(CombosTest, PreviewRefusals) {
  const std::uint64_t waiting = shop.plan_slot.put(StoredPlan{0, "price", "avant", "", std::nullopt, {}});
  const std::vector<std::uint64_t> products{1};
  // Both names are accepted by the reader, so it is the preview that turns them down, and it does
  // so even with nothing ticked.
  for (const char* field : {"weight", "wholesalePrice"}) {
    SCOPED_TRACE(field);
    const auto before = combination_calls();
    const auto op = vrk::records::combo_op_arg({{"kind", "value"}, {"field", field}, {"value", "1"}});
    ASSERT_TRUE(op);
    const auto a = combos_preview(shop, products, {}, *op);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "champ non disponible pour les déclinaisons");
    EXPECT_EQ(combination_calls(), before + 1);  // refused after the shop was read
  }
  connector->combinations = [](std::vector<std::uint64_t>) -> vrk::base::Result<Combinations> {
    return std::unexpected(vrk::base::AppError::network("hors ligne"));
  };
  const auto failed =
      combos_preview(shop, products, std::vector<std::uint64_t>{41}, vrk::records::DefaultOp{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "hors ligne");
  EXPECT_EQ(shop.plan_slot.waiting_id(), waiting);
}

// Reads an edit from JSON and writes it back, checking either the normalised text or the exact
// refusal. The written form matters beyond display, since the preview stores it as the plan's
// parameters.
TEST_F(CombosTest, OpReaderAndWriter) {
  struct Row {
    const char* input;
    std::string expected;  // the op written back, or the refusal
  };
  // The shared tail of the decimal refusal. Amounts are accepted as text only, so the number 10 is
  // refused where "10" would be read.
  const std::string decimal = ", expected a Decimal type representing a fixed-point number";
  // Objects may have their keys in any order and carry unknown ones, but a missing one is refused
  // by name. The change may be given by name or by index: 0 is "set", 1 "amount", 2 "percent". An
  // array is also read, with the kind first and then the values in order; the kind is taken off
  // before counting, so ["stock"] is reported as length 0. Decimals are normalised, as in "2.5e1"
  // becoming "25".
  const std::vector<Row> rows{
      {R"({"kind":"stock","mode":"adjust","value":-1,"floorZero":true})",
       R"({"kind":"stock","mode":"adjust","value":-1,"floorZero":true})"},
      {R"({"floorZero":false,"value":7,"mode":"set","kind":"stock"})",
       R"({"kind":"stock","mode":"set","value":7,"floorZero":false})"},
      {R"({"kind":"impact","change":"amount","value":"-1.25","other":[1]})",
       R"({"kind":"impact","change":"amount","value":"-1.25"})"},
      {R"({"kind":"impact","change":0,"value":"2.5e1"})", R"({"kind":"impact","change":"set","value":"25"})"},
      {R"({"kind":"impact","change":1,"value":"1"})", R"({"kind":"impact","change":"amount","value":"1"})"},
      {R"({"kind":"impact","change":2,"value":"1"})", R"({"kind":"impact","change":"percent","value":"1"})"},
      {R"({"kind":"value","field":"ean13","value":"123","onlyIfEmpty":true})",
       R"({"kind":"value","field":"ean13","value":"123","onlyIfEmpty":true})"},
      {R"({"kind":"default","mode":"x"})", R"({"kind":"default"})"},
      {R"({"kind":"impact","change":"percent","value":10})", "invalid type: integer `10`" + decimal},
      {R"({"kind":"impact","change":3,"value":"1"})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"impact","change":"pct","value":"1"})",
       "unknown variant `pct`, expected one of `set`, `amount`, `percent`"},
      {R"({"kind":"impact","value":"1"})", "missing field `change`"},
      {R"({"kind":"impact","change":"set"})", "missing field `value`"},
      {R"({"mode":"set"})", "missing field `kind`"},
      {R"({"kind":"price"})",
       "unknown variant `price`, expected one of `stock`, `impact`, `value`, `default`"},
      {R"(["stock","adjust",-1,true])", R"({"kind":"stock","mode":"adjust","value":-1,"floorZero":true})"},
      {R"(["impact",2,"1.5"])", R"({"kind":"impact","change":"percent","value":"1.5"})"},
      {R"(["default"])", R"({"kind":"default"})"},
      {R"(["stock"])", "invalid length 0, expected struct StockOp with 3 elements"},
      {R"("stock")", "invalid type: string \"stock\", expected internally tagged enum ComboOp"},
      {R"({"kind":"stock","mode":"set","value":1})", "missing field `floorZero`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto op = vrk::records::combo_op_arg(j(row.input));
    EXPECT_EQ(op ? vrk::records::combo_op_to_json(*op) : op.error().text(), row.expected);
  }
}

// Checks how picks per product become image lists on the ticked combinations. The picks replace
// the images a combination had; they are not added to them.
TEST_F(CombosTest, ImagesTable) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ticked;
    // Keyed by product id. A product with an empty list loses the images of its ticked
    // combinations, while a product with no entry is left as it is and its combinations count
    // neither as changed nor as unchanged.
    PickedImages picked;
    std::uint64_t changed, unchanged;
    std::vector<std::string> shown;
    std::vector<std::string> old_lines, new_lines;
  };
  // Picks are sorted by id and stripped of repeats, so 12, 12, 5 becomes [5,12] and shows as
  // "image 4, image 3". Image 20 is dropped for product 1 because it belongs to product 2; if that
  // leaves nothing, the result is an empty list and not a refusal. Comparison ignores order, so
  // picking 9 and 7 over 7 and 9 changes nothing.
  const std::vector<Case> cases{
      {"12, 12 and 5 give [5,12]",
       {41},
       {{1, {12, 12, 5}}},
       1,
       0,
       {"41 P1 Taille M · Couleur Rouge: image 1, image 2 -> image 4, image 3"},
       {R"([{"id":41,"imageIds":[7,9]}])"},
       {R"([{"id":41,"imageIds":[5,12]}])"}},
      {"a foreign image is dropped, an unknown one reads #{}",
       {42},
       {{1, {20, 12}}},
       1,
       0,
       {"42 P1 Taille S · Couleur Rouge: #99 -> image 3"},
       {R"([{"id":42,"imageIds":[99]}])"},
       {R"([{"id":42,"imageIds":[12]}])"}},
      {"no image reads aucune",
       {41},
       {{1, {}}},
       1,
       0,
       {"41 P1 Taille M · Couleur Rouge: image 1, image 2 -> aucune"},
       {R"([{"id":41,"imageIds":[7,9]}])"},
       {R"([{"id":41,"imageIds":[]}])"}},
      {"every pick foreign: the images go",
       {41},
       {{1, {20}}},
       1,
       0,
       {"41 P1 Taille M · Couleur Rouge: image 1, image 2 -> aucune"},
       {R"([{"id":41,"imageIds":[7,9]}])"},
       {R"([{"id":41,"imageIds":[]}])"}},
      {"the same images in another order are unchanged", {41}, {{1, {9, 7}}}, 0, 1, {}, {}, {}},
      {"a product without a member is left alone", {41, 52}, {{1, {9, 7}}}, 0, 1, {}, {}, {}},
      {"an uncached product has no reference", {61}, {{3, {}}, {2, {20}}}, 0, 1, {}, {}, {}},
      {"two products, lines in product order",
       {52, 41},
       {{2, {20}}, {1, {5}}},
       2,
       0,
       {"41 P1 Taille M · Couleur Rouge: image 1, image 2 -> image 4", "52 P2 Taille M: aucune -> image 1"},
       {R"([{"id":41,"imageIds":[7,9]}])", R"([{"id":52,"imageIds":[]}])"},
       {R"([{"id":41,"imageIds":[5]}])", R"([{"id":52,"imageIds":[20]}])"}},
      {"nothing ticked stores an empty plan", {}, {{1, {5}}}, 0, 0, {}, {}, {}},
  };
  const std::vector<std::uint64_t> products{1, 2, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = combos_images_preview(shop, products, c.ticked, c.picked);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->changed, c.changed);
    EXPECT_EQ(a->unchanged, c.unchanged);
    // The number of products equals the number of plan lines, as the plan groups combinations by
    // product.
    EXPECT_EQ(a->products, c.old_lines.size());
    EXPECT_EQ(a->negative, 0u);
    EXPECT_FALSE(a->blocked_reason);
    // The plural "s" starts at two, as in French, so zero takes the singular: "(0 modifiée)".
    EXPECT_EQ(a->label, "Déclinaisons : images (" + std::to_string(c.changed) + " modifiée" +
                            (c.changed >= 2 ? "s" : "") + ")");
    std::vector<std::string> shown;
    for (const auto& l : a->lines)
      shown.push_back(std::to_string(l.id) + " " + l.product_reference + " " + l.label + ": " + l.before +
                      " -> " + l.after);
    EXPECT_EQ(shown, c.shown);
    auto plan = shop.plan_slot.take(a->plan_id);
    ASSERT_TRUE(plan);
    // Image plans have their own kind and empty parameters: the chosen ids are already written out
    // in the new side of each line.
    EXPECT_EQ(plan->kind, "combinations_images");
    EXPECT_EQ(plan->params, "");
    std::vector<std::string> old_lines, new_lines;
    for (const auto& l : plan->lines) {
      old_lines.push_back(l.old);
      new_lines.push_back(l.new_);
    }
    EXPECT_EQ(old_lines, c.old_lines);
    EXPECT_EQ(new_lines, c.new_lines);
  }
  // The uncached product's line carries an empty reference.
  const auto a = combos_images_preview(shop, products, std::vector<std::uint64_t>{61}, {{3, {7}}});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->lines.size(), 0u);  // 7 is product 1's: 61 stays without images
  // Adding an image to the fixture now is enough for the next preview to find it, and it gives
  // combination 61 a pick of its own product. The change goes through although product 3 is not
  // cached, with only the reference left empty.
  all.images.push_back(ProductImage{30, 3, 1, true});
  const auto b = combos_images_preview(shop, products, std::vector<std::uint64_t>{61}, {{3, {30}}});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->lines.size(), 1u);
  EXPECT_EQ(b->lines[0].product_reference, "");
  EXPECT_EQ(b->lines[0].after, "image 1");
}

TEST_F(CombosTest, ImagesNeedTheCapability) {
  // The first name merely begins with the needed capability, so this also shows that a capability
  // is matched as a whole and not by its prefix.
  capabilities = {"products.duplicate.v2", "combinations"};
  const std::uint64_t waiting = shop.plan_slot.put(StoredPlan{0, "price", "avant", "", std::nullopt, {}});
  const auto a = combos_images_preview(shop, std::vector<std::uint64_t>{1}, {}, {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "images des déclinaisons : mettez à jour le module Kelvaro (0.21.0 ou plus)");
  // The shop's description is the only thing asked: the refusal comes before any combination is
  // read, unlike the unsupported fields, which are refused after that read.
  EXPECT_EQ(connector->calls(), std::vector<std::string>{"get_meta()"});
  EXPECT_EQ(shop.plan_slot.waiting_id(), waiting);
}

// Reads the map of picks from JSON, where product ids are object keys and therefore text that has
// to be turned into numbers.
TEST_F(CombosTest, PickedImagesArgument) {
  struct Row {
    const char* input;
    std::string expected;
  };
  // The result is ordered by number, so 7 comes before 12 although "12" sorts first as text.
  // Twenty nines exceed the largest unsigned 64-bit value and are refused with the same message as
  // "x" or "-1". An empty list is kept, since it means removing the images, and an empty map is
  // valid.
  const std::vector<Row> rows{
      {R"({"12":[3,4],"7":[]})", "7:;12:3,4;"},
      {R"({})", ""},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"x":[1]})", "invalid value: string \"x\", expected a product id"},
      {R"({"-1":[1]})", "invalid value: string \"-1\", expected a product id"},
      {R"({"99999999999999999999":[1]})",
       "invalid value: string \"99999999999999999999\", expected a product id"},
      {R"({"1":[-1]})", "invalid value: integer `-1`, expected u64"},
      {R"({"1":"5"})", "invalid type: string \"5\", expected a sequence"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto got = picked_images_arg(j(row.input));
    std::string text;
    if (got)
      for (const auto& [id, ids] : *got) text += std::to_string(id) + ":" + vrk::base::join_ids(ids) + ";";
    EXPECT_EQ(got ? text : got.error().text(), row.expected);
  }
}

TEST_F(CombosTest, InfoAndGrid) {
  // No product, no request.
  const auto empty = combos_grid(shop, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(combos_grid_to_json(*empty), R"({"groups":[],"rows":[],"simple":0,"images":[]})");
  EXPECT_EQ(combination_calls(), 0u);

  // Products 4 and 9 have no combinations, one being cached and the other unknown. Both count as
  // simple, once for each time they are listed.
  const std::vector<std::uint64_t> ids{4, 1, 3, 4, 9};
  const auto grid = combos_grid(shop, ids);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->simple, 3u);  // 4 twice, 9
  EXPECT_EQ(grid->groups, all.groups);
  // All four images are product 1's; product 3 has none in the fixture.
  EXPECT_EQ(grid->images.size(), 4u);
  std::vector<std::string> rows;
  // The final price is (price + impact) plus tax: for 41, 10.00 + 1.5 is 11.50, and 20 percent
  // more is 13.80. An unreadable impact counts as 0, giving 12.00 for 43, but its text is still
  // shown as sent. Without a cached price, 61 has an empty final price instead of a misleading
  // figure.
  for (const auto& r : grid->rows)
    rows.push_back(std::to_string(r.id) + "|" + r.product_reference + "|" + r.product_name + "|" + r.label +
                   "|" + r.price_impact + "|" + r.final_ttc);
  EXPECT_EQ(rows, (std::vector<std::string>{"41|P1|Produit 1|Taille M · Couleur Rouge|1.5|13.80",
                                            "42|P1|Produit 1|Taille S · Couleur Rouge|2.00|14.40",
                                            "43|P1|Produit 1||abc|12.00", "61||Produit #3|Taille S|abc|"}));
  // Parsing and dumping puts the keys in alphabetical order, so this comparison checks names and
  // values only. The order actually written is checked separately on the raw text.
  const Json first = Json::parse(combos_grid_to_json(*grid))["rows"][1];
  EXPECT_EQ(first.dump(), R"({"attributeIds":[1,10],"default":true,"ean13":"123","finalTtc":"14.40","id":42,)"
                          R"("imageIds":[99],"label":"Taille S · Couleur Rouge","priceImpact":"2.00",)"
                          R"("productId":1,"productName":"Produit 1","productReference":"P1","quantity":3,)"
                          R"("reference":"C42"})");
  const std::string written = combos_grid_to_json(*grid);
  EXPECT_LT(written.find("\"productReference\""), written.find("\"finalTtc\""));  // the record's own order

  const auto info = combinations_info(shop, 3);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->reference, "");
  EXPECT_EQ(info->name, "");
  EXPECT_EQ(info->combinations.size(), 1u);
  EXPECT_EQ(info->groups, all.groups);
  const auto cached = combinations_info(shop, 1);
  ASSERT_TRUE(cached);
  // The first 40 characters are enough to fix the order of the leading members: reference, name,
  // then the groups.
  EXPECT_EQ(combinations_info_to_json(*cached).substr(0, 40), R"({"reference":"P1","name":"Produit 1","gr)");
  EXPECT_EQ(cached->images.size(), 4u);
}

// Computes one grid row directly, without shop or cache, to pin down the rounding of the final
// price.
TEST(CombosGridRow, FinalPriceWithTax) {
  struct Case {
    std::string price, rate, impact;
    std::string final_ttc;
  };
  // Rounding is to two decimals with ties going to the even digit: 10.125 gives 10.12 but 10.135
  // gives 10.14. It comes after the tax, as 8.33 at 20 percent is 9.996 and becomes 10.00.
  // Exponents are read too: 10 plus 1.5e1 is 25, which makes 30 with tax.
  const std::vector<Case> cases{{"10", "20", "0.125", "12.15"},         {"8.33", "20", "0", "10.00"},
                                {"10.125", "0", "0", "10.12"},          {"10.135", "0", "0", "10.14"},
                                {"10.000000", "20.000", "1.5e1", "30"}, {"10", "20", "abc", "12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price + " " + c.rate + " " + c.impact);
    vrk::store::SelectedProduct p;
    p.id = 1;
    p.price = *Decimal::parse(c.price);
    p.tax_rate = *Decimal::parse(c.rate);
    ProductsById products{{1, p}};
    // With neither attributes nor groups, the row's label must come out empty.
    const auto row = combo_grid_row(combo(5, 1, c.impact, 0, false, {}), products, {});
    ASSERT_TRUE(row);
    // Values are compared as decimals, so "30" and "30.00" are equal; the number of digits written
    // is bounded on its own just below.
    EXPECT_EQ(*Decimal::parse(row->final_ttc), *Decimal::parse(c.final_ttc));
    const auto point = row->final_ttc.find('.');
    EXPECT_TRUE(point == std::string::npos || row->final_ttc.size() - point - 1 <= 2) << row->final_ttc;
    // The impact is passed through exactly as received, so "1.5e1" and "abc" stay as they are even
    // though the price used their numeric reading.
    EXPECT_EQ(row->price_impact, c.impact);
    EXPECT_EQ(row->label, "");
  }
}

}  // namespace
}  // namespace vrk::app
