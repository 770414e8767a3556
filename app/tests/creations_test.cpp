// The creation previews: combination drafts checked and sent, product copies and image
// copies, as tables over their pure parts and through the dispatcher on the fake shop.
#include <gtest/gtest.h>

#include <algorithm>

#include "plans/creations.hpp"
#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

using vrk::records::Draft;

// The first two tests call the pure parts directly: the draft check, the two payload builders and
// the image copy lines. The fixture tests then drive the same rules through the dispatcher: a
// preview command stores a plan, bulk_apply runs it by its planId, and undo_preview turns the
// finished action into another plan that bulk_apply runs in turn. Results are read from the fake
// shop through the connector, and from the catalogue cache under its lock. The helper below makes
// a draft valid by default, with attribute 1, no label and quantity 0, so a case spells out just
// the field it is about.
Draft draft(std::string reference, std::string ean13 = "", std::string impact = "0",
            bool is_default = false) {
  return Draft{{1}, "", std::move(reference), std::move(ean13), std::move(impact), 0, is_default};
}

TEST(Creations, CheckDrafts) {
  // The limit on a typed reference counts bytes: "é" takes two in UTF-8, so 40 of them make 80
  // bytes and fail, though they are fewer than 64 characters.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "é";
  struct Case {
    const char* name;
    std::vector<Draft> drafts;
    // Empty when the drafts are accepted, otherwise the exact text of the refusal.
    std::optional<std::string> refusal;
  };
  // The order of the tests matters to the last rows. Drafts A and B are both default, yet the bad
  // EAN13 of C is what gets reported, since the count of defaults is looked at after each draft
  // has passed its own tests. Empty references and empty EAN13 codes are exempt from the duplicate
  // test.
  const std::vector<Case> cases{
      {"64 bytes pass", {draft(std::string(64, 'R'))}, std::nullopt},
      {"65 bytes fail", {draft(std::string(65, 'R'))}, "référence trop longue : " + std::string(65, 'R')},
      {"40 accented letters fail", {draft(accented)}, "référence trop longue : " + accented},
      {"a repeated reference", {draft("A"), draft("B"), draft("A")}, std::string("référence en double : A")},
      {"empty references may repeat", {draft(""), draft("")}, std::nullopt},
      {"EAN13 123 passes", {draft("A", "123")}, std::nullopt},
      {"EAN13 12a fails", {draft("A", "12a")}, std::string("EAN13 invalide : 12a")},
      {"EAN13 of 14 digits fails",
       {draft("A", "12345678901234")},
       std::string("EAN13 invalide : 12345678901234")},
      {"a repeated EAN13", {draft("A", "123"), draft("B", "123")}, std::string("EAN13 en double : 123")},
      {"an empty impact", {draft("A", "", "")}, std::string("impact prix invalide : ")},
      {"1e25 cannot be held with 6 decimals",
       {draft("A", "", "1e25")},
       std::string("impact prix invalide : 1e25")},
      {"1,5 and 1e1 pass", {draft("A", "", "1,5"), draft("B", "", "1e1")}, std::nullopt},
      {"two defaults, after the per-draft tests",
       {draft("A", "", "0", true), draft("B", "", "0", true)},
       std::string("une seule déclinaison par défaut")},
      {"the per-draft tests come first",
       {draft("A", "", "0", true), draft("B", "", "0", true), draft("C", "x")},
       std::string("EAN13 invalide : x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_drafts(c.drafts), c.refusal);
  }
}

TEST(Creations, PayloadsAndLines) {
  // The second and third drafts cover the odd values: a negative quantity, an empty EAN13 and an
  // empty reference all go out as they are.
  const std::vector<Draft> drafts{
      {{1, 10}, "Taille S · Couleur Rouge", "R-S", "3760123450010", "1,5", 4, true},
      {{2}, "", "R-M", "", "1e1", -1, false},
      {{3}, "", "", "", "0", 0, false},
  };
  // The client key is "d", the stamp given by the caller and the draft's position, so draft 1
  // under stamp 17 is "d17-1". Impacts are rewritten with a point and six decimals: "1,5" becomes
  // "1.500000" and "1e1" becomes "10.000000". The label is for display and is not sent.
  EXPECT_EQ(vrk::base::write_json_value(combination_create_payload(drafts, "17")),
            R"([{"attributeIds":[1,10],"clientKey":"d17-0","default":true,"ean13":"3760123450010",)"
            R"("priceImpact":"1.500000","quantity":4,"reference":"R-S"},)"
            R"({"attributeIds":[2],"clientKey":"d17-1","default":false,"ean13":"","priceImpact":"10.000000",)"
            R"("quantity":-1,"reference":"R-M"},)"
            R"({"attributeIds":[3],"clientKey":"d17-2","default":false,"ean13":"","priceImpact":"0.000000",)"
            R"("quantity":0,"reference":""}])");

  // References cut to 64 characters, the suffix first.
  const auto source = [](std::int64_t id, std::string reference) {
    vrk::store::SelectedProduct p;
    p.id = id;
    p.reference = std::move(reference);
    return p;
  };
  // 62 letters leave room for two more characters, although they already take 124 bytes: the cut
  // made for a copy counts characters, unlike the check on drafts.
  std::string accented;
  for (int i = 0; i < 62; ++i) accented += "é";
  const std::vector<vrk::store::SelectedProduct> sources{
      source(7, std::string(60, 'A')), source(42, std::string(70, 'B')), source(9, accented)};
  const auto lines = duplicate_payload(sources, " (copie)", "-COPIE", true, "99");
  ASSERT_EQ(lines.size(), 3u);
  // Lines are numbered by position from 2^62 + 1, whatever the source product is. The source id
  // travels inside the payload instead, as duplicateOf and at the end of the client key.
  EXPECT_EQ(lines[0].id, (std::uint64_t{1} << 62) + 1);
  EXPECT_EQ(lines[2].id, (std::uint64_t{1} << 62) + 3);
  EXPECT_EQ(lines[0].field, "create");
  EXPECT_EQ(lines[0].old, "");
  // 60 letters and the six of "-COPIE" make 66, two too many, so the suffix loses its last two
  // characters and the source reference stays whole.
  EXPECT_EQ(lines[0].new_, R"x({"clientKey":"p99-7","duplicateOf":7,"images":true,"nameSuffix":" (copie)",)x"
                           R"("reference":")" +
                               std::string(60, 'A') + R"(-COP"})");
  // 70 letters are over the limit on their own: the suffix goes entirely, then the reference is
  // cut to 64.
  EXPECT_EQ(Json::parse(lines[1].new_)["reference"], std::string(64, 'B'));
  EXPECT_EQ(Json::parse(lines[2].new_)["reference"], accented + "-C");
  // The cut applies without a suffix too.
  EXPECT_EQ(Json::parse(duplicate_payload(sources, "", "", false, "1")[1].new_)["reference"],
            std::string(64, 'B'));

  // Parentheses and spaces must stay allowed, as the usual " (copie)" suffix needs them, and an
  // empty suffix is valid.
  EXPECT_TRUE(has_forbidden_char("a#"));
  EXPECT_TRUE(has_forbidden_char("{"));
  EXPECT_FALSE(has_forbidden_char(" (copie)"));
  EXPECT_FALSE(has_forbidden_char(""));

  // 42 is the source itself and 5 comes twice: one line each for 5 and 9 remains, in the order
  // they first appear.
  const std::vector<std::uint64_t> targets{5, 42, 5, 9};
  const auto copies = image_copy_lines(targets, 42, "12");
  std::vector<std::string> shown;
  for (const auto& l : copies) shown.push_back(std::to_string(l.id) + " " + l.field + " " + l.new_);
  EXPECT_EQ(shown, (std::vector<std::string>{R"(5 images [{"clientKey":"k12-5","fromProduct":42}])",
                                             R"(9 images [{"clientKey":"k12-9","fromProduct":42}])"}));
}

// Gives each test its own fake shop, already open, since these tests create and delete products
// and combinations and count what is left.
class CreationsCommandsTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    open(fake);
  }
  // Asks the shop through the connector rather than the cache, so it shows what was really
  // written. On a failed read it records the failure and returns an empty set, which lets the
  // caller go on without touching a missing value.
  vrk::records::Combinations in_shop(std::uint64_t product) {
    const std::vector<std::uint64_t> one{product};
    auto c = shop()->connector->get_combinations(one);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : vrk::records::Combinations{};
  }
  // Returns the product without combinations that comes after `skip` others, among the first 120.
  // The counter drops just for bare products, because the right side of && runs only when the left
  // holds: with skip 1 the first bare product is passed over and the second returned.
  std::uint64_t plain_product(std::size_t skip = 0) {
    for (auto id : first_ids(120))
      if (in_shop(id).combinations.empty() && skip-- == 0) return id;
    ADD_FAILURE() << "no product without combinations";
    return 0;
  }
  // The prefix is Json rather than a string so that a test can pass null, meaning no EAN13 at all.
  Json generate(std::uint64_t product, std::vector<std::uint64_t> values, Json prefix) {
    return ok("combinations_generate", {{"productId", product},
                                        {"values", values},
                                        {"template", "{ref}-{Taille}-{Couleur}"},
                                        {"quantity", 5},
                                        {"eanPrefix", prefix}});
  }
  std::vector<std::string> eans(const Json& drafts) {
    std::vector<std::string> out;
    for (const auto& d : drafts) out.push_back(d["ean13"]);
    return out;
  }
  // Reads the count under the cache lock. The session is taken before the lock, so the lock is
  // released first when both go out of scope.
  std::int64_t cache_count() {
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    return vrk::store::product_count(s->catalog_cache->cache).value();
  }

  vrk::testing::FakeShop fake;
};

TEST_F(CreationsCommandsTest, GenerateNumbersEans) {
  const std::uint64_t product = plain_product();
  const std::string ref = cached({product}).at(0).reference;
  // Four values give three drafts: 999 makes none. The values are sent out of order on purpose,
  // the drafts starting with size S all the same.
  const Json drafts = generate(product, {3, 1, 2, 999}, "376012345");
  // A nine-digit prefix leaves three digits for the number and one for the check digit. For
  // 376012345001 the odd places add up to 18 and the even ones to 14, so 18 + 3 × 14 = 60 and the
  // check digit is 0.
  EXPECT_EQ(eans(drafts), (std::vector<std::string>{"3760123450010", "3760123450027", "3760123450034"}));
  EXPECT_EQ(drafts[0]["reference"], ref + "-S-{Couleur}");  // no value chosen in Couleur
  EXPECT_EQ(drafts[0]["label"], "Taille S");
  // The product has no combination yet, so the first draft is proposed as its default.
  EXPECT_EQ(drafts[0]["default"], true);
  EXPECT_EQ(drafts[1]["default"], false);
  EXPECT_EQ(drafts[0]["priceImpact"], "0");
  EXPECT_EQ(drafts[0]["quantity"], 5);

  // An existing combination holds the second number.
  vrk::records::BulkRequest r;
  r.entity = "product";
  vrk::records::BulkRow row;
  row.id = product;
  // Created straight through the connector, without a plan, to put a taken EAN13 in the shop.
  row.set["combinations"] =
      Json::parse(R"({"create":[{"attributeIds":[4],"ean13":"3760123450027","reference":"X"}]})");
  r.rows.push_back(row);
  ASSERT_TRUE(shop()->connector->post_bulk(r));
  // Number 001 is still free, the earlier drafts never having been created. 002 is taken and
  // skipped, so the three drafts get 001, 003 and 004.
  const Json again = generate(product, {1, 2, 3}, "376012345");
  EXPECT_EQ(eans(again), (std::vector<std::string>{"3760123450010", "3760123450034", "3760123450041"}));
  // The product now has a combination, so no new draft claims the default.
  EXPECT_EQ(again[0]["default"], false);

  // 11 digits serve 9 numbers; 6 digits none, but nothing to number is no failure.
  const std::uint64_t other = plain_product(1);
  // One digit is left for the number and it starts at 1, which gives 9 numbers: just enough for 3
  // sizes by 3 colours.
  EXPECT_EQ(generate(other, {1, 2, 3, 10, 11, 12}, "37601234500").size(), 9u);
  // 4 sizes by 3 colours need 12 numbers. The whole request is refused rather than numbered in
  // part.
  EXPECT_EQ(refusal("combinations_generate", {{"productId", other},
                                              {"values", {1, 2, 3, 4, 10, 11, 12}},
                                              {"template", ""},
                                              {"quantity", 0},
                                              {"eanPrefix", "37601234500"}}),
            "préfixe EAN 37601234500 : plus de numéros disponibles");
  EXPECT_EQ(generate(other, {}, "376012"), Json::array());
  EXPECT_EQ(refusal("combinations_generate", {{"productId", other},
                                              {"values", {1}},
                                              {"template", ""},
                                              {"quantity", 0},
                                              {"eanPrefix", "376012"}}),
            "préfixe EAN 376012 : plus de numéros disponibles");
  // Without a prefix the drafts are still made, each with an empty EAN13.
  EXPECT_EQ(eans(generate(other, {1}, nullptr)), std::vector<std::string>{""});
}

TEST_F(CreationsCommandsTest, CreationPlanAppliedThenUndone) {
  const std::uint64_t product = plain_product();
  const std::string ref = cached({product}).at(0).reference;
  // Two sizes by one colour: two drafts.
  Json drafts = generate(product, {1, 2, 10}, "376012345");
  ASSERT_EQ(drafts.size(), 2u);
  drafts[1]["priceImpact"] = "1,5";
  // Put in the slot by hand, so that the refusals below can be shown to leave a waiting plan
  // alone.
  const std::uint64_t waiting = shop()->plan_slot.put(StoredPlan{0, "price", "avant", "", std::nullopt, {}});
  drafts[1]["reference"] = drafts[0]["reference"];
  EXPECT_EQ(refusal("combinations_plan", {{"productId", product}, {"drafts", drafts}}),
            "référence en double : " + drafts[0]["reference"].get<std::string>());
  EXPECT_EQ(refusal("combinations_plan", {{"productId", product}, {"drafts", Json::array()}}),
            "aucune déclinaison à créer");
  EXPECT_EQ(shop()->plan_slot.waiting_id(), waiting);
  drafts[1]["reference"] = "AUTRE";

  const Json plan = ok("combinations_plan", {{"productId", product}, {"drafts", drafts}});
  EXPECT_EQ(plan["label"], "Déclinaisons " + ref + " : 2 créée(s)");
  EXPECT_EQ(plan["lines"], 2);
  // A product the cache does not know is still planned, its number standing in for the reference
  // in the label.
  EXPECT_EQ(ok("combinations_plan", {{"productId", 99999999}, {"drafts", drafts}})["label"],
            "Déclinaisons #99999999 : 2 créée(s)");
  // Planned again because the call just above stored a plan for another product.
  const Json kept = ok("combinations_plan", {{"productId", product}, {"drafts", drafts}});
  const Json run = ok("bulk_apply", {{"planId", kept["planId"]}});
  // The plan counts two lines, but the report counts one success: both combinations belong to one
  // product and are sent as one row.
  EXPECT_EQ(run["report"]["ok"], 1);
  const auto made = in_shop(product).combinations;
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].reference, "AUTRE");
  // The comma typed in the draft reached the shop as a point with six decimals.
  EXPECT_EQ(made[1].price_impact, "1.500000");
  EXPECT_EQ(made[0].ean13, "3760123450010");

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", undo["planId"]}})["report"]["ok"], 1);
  EXPECT_TRUE(in_shop(product).combinations.empty());
}

TEST_F(CreationsCommandsTest, ProductsDuplicatedThenUndone) {
  const auto ids = first_ids(3);
  const std::int64_t before = cache_count();
  // One id is given twice and the order is mixed; the product is copied once, hence three lines
  // for four ids.
  const Json plan = ok("products_duplicate_preview", {{"ids", {ids[2], ids[0], ids[1], ids[0]}},
                                                      {"nameSuffix", " (copie)"},
                                                      {"referenceSuffix", "-COPIE"},
                                                      {"images", true}});
  EXPECT_EQ(plan["label"], "Dupliquer 3 produits (avec images)");
  EXPECT_EQ(plan["lines"], 3);
  // Emptied so that the count of bulk requests below covers the apply alone.
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", plan["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3);
  // The copies are in the cache as soon as the apply returns, with no synchronisation in between.
  EXPECT_EQ(cache_count(), before + 3);
  const auto copies = fake.targets();
  // The three copies must travel in a single bulk request.
  EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                          [](const std::string& t) { return t.find("vrk_bulk") != std::string::npos; }),
            1);
  // Holds for source references of at most 58 characters; a longer one would have its suffix cut.
  const std::string copy_ref = cached({ids[0]}).at(0).reference + "-COPIE";
  bool found = false;
  {
    // The block ends the lock and the statement before the undo commands below run, so the test
    // does not hold the cache while they work.
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    auto st = s->catalog_cache->cache.db().prepare("SELECT count(*) FROM products WHERE reference = ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(copy_ref));
    found = st->rows([](vrk::store::Row& r) { return r.get<std::int64_t>(0); }).value().at(0) == 1;
  }
  EXPECT_TRUE(found) << copy_ref;

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", undo["planId"]}})["report"]["ok"], 3);
  // The undo takes the copies out of the cache as well as out of the shop.
  EXPECT_EQ(cache_count(), before);
}

TEST_F(CreationsCommandsTest, ImagesCopiedOnce) {
  const auto ids = first_ids(3);
  const std::uint64_t a = ids[0], source = ids[1], b = ids[2];
  const auto images_of = [&](std::uint64_t p) { return in_shop(p).images.size(); };
  const std::size_t from = images_of(source), a0 = images_of(a), b0 = images_of(b);
  // With a source without images, the sums below would hold even if nothing were copied.
  ASSERT_GT(from, 0u);
  // The source is among the targets and is left out.
  EXPECT_EQ(ok("products_copy_images_preview", {{"ids", {a, source, b}}, {"source", source}})["lines"], 2);
  const std::string ref = cached({source}).at(0).reference;
  const Json plan = ok("products_copy_images_preview", {{"ids", {a, a, b}}, {"source", source}});
  EXPECT_EQ(plan["lines"], 2);
  EXPECT_EQ(plan["label"], "Images de « " + ref + " » copiées vers 2 produits");
  EXPECT_EQ(ok("bulk_apply", {{"planId", plan["planId"]}})["report"]["ok"], 2);
  EXPECT_EQ(images_of(a), a0 + from);
  EXPECT_EQ(images_of(b), b0 + from);
  // A second copy from the same source succeeds but adds nothing, so the number of images does not
  // move.
  const Json again = ok("products_copy_images_preview", {{"ids", {a}}, {"source", source}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", again["planId"]}})["report"]["ok"], 1);
  EXPECT_EQ(images_of(a), a0 + from);
  EXPECT_EQ(refusal("products_copy_images_preview", {{"ids", {a}}, {"source", 99999999}}),
            "produit source n° 99999999 absent du cache");
}

TEST_F(CreationsCommandsTest, Refusals) {
  // The same id 501 times: the limit is on the ids received, before repeats are dropped.
  std::vector<std::uint64_t> many(501, first_ids(1).at(0));
  const Json dup = {{"ids", many}, {"nameSuffix", ""}, {"referenceSuffix", ""}, {"images", false}};
  EXPECT_EQ(refusal("products_duplicate_preview", dup), "500 produits au plus par duplication");
  Json bad = dup;
  bad["ids"] = {1};
  bad["nameSuffix"] = "{x}";
  EXPECT_EQ(refusal("products_duplicate_preview", bad), "suffixe : caractères interdits (<>;=#{})");
  bad["nameSuffix"] = "";
  bad["referenceSuffix"] = ";";
  EXPECT_EQ(refusal("products_duplicate_preview", bad), "suffixe : caractères interdits (<>;=#{})");

  // Takes the needed capability away. That test comes before the others: the request with 501 ids
  // and the one with an unknown source both get the message about the module, not their own
  // refusal.
  fake.config({{"capabilities", {"pages.before", "bulk.price"}}});
  const std::string gate = "duplication et copie d'images : mettez à jour le module Kelvaro (0.21.0 ou plus)";
  EXPECT_EQ(refusal("products_duplicate_preview", dup), gate);
  EXPECT_EQ(refusal("products_copy_images_preview", {{"ids", {1}}, {"source", 99999999}}), gate);
}

}  // namespace
}  // namespace vrk::app
