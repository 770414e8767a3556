// The extra product fields: their value rules, and the commands through the dispatcher
// against the fake shop (values read live, the plan of kind "extra" applied in bulk).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "plans/extra_preview.hpp"
#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

TEST(ParseFieldValue, EveryKindWithItsRefusals) {
  struct Case {
    const char* key;
    std::string value;
    // One string can stand for both outcomes because the mark sets a refusal apart from a value.
    std::string expected;  // the normalised value, or the refusal after "!"
  };
  // Decimals take a comma or a point, lose their blanks, no-break ones included, and are rounded
  // to six places: 0.0000015 gives 0.000002. Whole numbers drop a plus sign and leading zeros and
  // must fit 64 bits unsigned, so 18446744073709551615 passes and the next one does not. Lengths
  // count characters, not bytes: 16 x and 16 é make 32 and fit the ISBN, though they take 48
  // bytes. For onSale, whatever is not "true" once trimmed becomes "false" and is never refused.
  // Keys are case-sensitive.
  const std::vector<Case> cases = {
      {"width", "12,50", "12.5"},
      {"ecotax", " 1 000,5 ", "1000.5"},
      {"ecotax", "1\u00a0000,5", "1000.5"},
      {"depth", "1e3", "1000"},
      {"height", "2.5E-1", "0.25"},
      {"width", "0.0000005", "0"},
      {"width", "0.0000015", "0.000002"},
      {"width", "0", "0"},
      {"width", "-1", "!Largeur : nombre positif attendu"},
      {"width", "", "!Largeur : nombre positif attendu"},
      {"width", "douze", "!Largeur : nombre positif attendu"},
      {"ecotax", "1e40", "!Écotaxe : nombre positif attendu"},
      {"minimalQuantity", "0", "!quantité minimale : 1 au moins"},
      {"minimalQuantity", "+007", "7"},
      {"minimalQuantity", "-3", "!Quantité minimale : entier positif attendu"},
      {"lowStockThreshold", "+", "!Seuil de stock bas : entier positif attendu"},
      {"lowStockThreshold", "", "!Seuil de stock bas : entier positif attendu"},
      {"lowStockThreshold", "000", "0"},
      {"lowStockThreshold", "1.5", "!Seuil de stock bas : entier positif attendu"},
      {"taxRulesGroup", "18446744073709551615", "18446744073709551615"},
      {"taxRulesGroup", "18446744073709551616", "!Règle de taxe : entier positif attendu"},
      {"onSale", "TRUE", "false"},
      {"onSale", "1", "false"},
      {"onSale", "oui", "false"},
      {"onSale", " true ", "true"},
      {"upc", "12a4", "!UPC : chiffres uniquement"},
      {"upc", "1234567890123", "!UPC : 12 caractères au plus, sans < > ; = { } #"},
      {"upc", "", ""},
      {"upc", " 012345678905 ", "012345678905"},
      {"mpn", "A<B", "!MPN : 40 caractères au plus, sans < > ; = { } #"},
      {"isbn", std::string(16, 'x') + "éééééééééééééééé", std::string(16, 'x') + "éééééééééééééééé"},
      {"isbn", std::string(17, 'x') + "éééééééééééééééé",
       "!ISBN : 32 caractères au plus, sans < > ; = { } #"},
      {"supplierReference", "F#12", "!Référence fournisseur : 64 caractères au plus, sans < > ; = { } #"},
      {"availableDate", "2024-13-45", "2024-13-45"},
      {"availableDate", "2024/01/02", "!Date de disponibilité : date AAAA-MM-JJ attendue"},
      {"availableDate", "24-01-2024", "!Date de disponibilité : date AAAA-MM-JJ attendue"},
      {"availableDate", "", ""},
      {"condition", "New", "!État : valeur inconnue"},
      {"condition", "refurbished", "refurbished"},
      {"visibility", "none", "none"},
      {"outOfStock", "3", "!Hors stock : valeur inconnue"},
      {"Width", "1", "!champ inconnu : Width"},
  };
  for (const Case& c : cases) {
    const auto got = parse_field_value(c.key, c.value);
    // A refusal gets its "!" here; parse_field_value returns the bare message.
    EXPECT_EQ(got ? *got : "!" + got.error(), c.expected) << c.key << " = " << c.value;
  }
  EXPECT_EQ(field_label("ecotax")->label, "Écotaxe");
  // A key outside the table has no label, and the caller has to test for that before using it.
  EXPECT_FALSE(field_label("price"));

  // Rows are key, value and the text shown to the user. A value with no wording of its own for
  // that key is returned as it is, like "new" for visibility, and an empty one reads "vide".
  // Numbers keep the form in which they were typed: 12,50 does not become 12.5.
  const std::vector<std::array<std::string, 3>> texts = {{"onSale", "true", "Oui"},
                                                         {"condition", "false", "Non"},
                                                         {"condition", "used", "Occasion"},
                                                         {"visibility", "none", "Nulle part"},
                                                         {"outOfStock", "1", "Accepter les commandes"},
                                                         {"visibility", "new", "new"},
                                                         {"upc", "", "vide"},
                                                         {"width", "12,50", "12,50"}};
  for (const auto& [key, value, text] : texts)
    EXPECT_EQ(field_value_text(key, value), text) << key << " " << value;
}

// What the shop holds is compared by value for the decimal fields only.
TEST(SameFieldValue, DecimalsByValue) {
  struct Case {
    // The two sides are not alike: `current` is text as the shop wrote it, while `normalised` has
    // the form parse_field_value produces.
    std::string current, normalised;
    bool same;
  };
  // Both sides count to six places, so 12.5000004 equals 12.5 but 12.500001 does not. An empty or
  // unreadable current value is not zero; treating it as zero would leave a product without a
  // value out of the plan when the user sets 0.
  const std::vector<Case> decimal_cases = {
      {"12.500000", "12.5", true}, {"12.5", "12.5", true},       {"12,5", "12.5", true},
      {" 12.50 ", "12.5", true},   {"0.000000", "0", true},      {"0", "0", true},
      {"1 000,5", "1000.5", true}, {"12.500001", "12.5", false}, {"", "0", false},
      {"-0.5", "0.5", false},      {"abc", "0", false},          {"12.5000004", "12.5", true},
  };
  for (const char* key : {"width", "height", "depth", "ecotax"})
    for (const auto& c : decimal_cases)
      EXPECT_EQ(same_field_value(key, c.current, c.normalised), c.same) << key << " " << c.current;
  // Other kinds keep the text: a reference "12.50" is not "12.5".
  for (const char* key : {"mpn", "location", "minimalQuantity", "availableDate", "unknown"}) {
    // Here 12.500000 and 12.5 are different texts and so a change. A key that is not in the table
    // is compared as text too.
    EXPECT_FALSE(same_field_value(key, "12.500000", "12.5")) << key;
    EXPECT_TRUE(same_field_value(key, "12.5", "12.5")) << key;
  }
}

// Opens the fake shop and keeps its first three product ids for the tests. They preview through
// the commands, then look at the answer, the plan slot and the requests the fake logged.
class ExtraCommandsTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before the shop is opened on it.
    ShopTest::SetUp();
    open(fake);
    ids = first_ids(3);
    // The tests index ids[0] to ids[2] freely, so a shorter list must stop them here.
    ASSERT_EQ(ids.size(), 3u);
  }
  Json preview(const std::vector<std::uint64_t>& which, const std::string& field, const std::string& value,
               bool only_if_empty = false) {
    return ok("extra_preview",
              {{"ids", which}, {"field", field}, {"value", value}, {"onlyIfEmpty", only_if_empty}});
  }
  // The next vrk_products answer, as scripted.
  void next_extra(const Json& extra) {
    // Scripted for one request only; the requests after it get the fake shop's own answers again.
    fake.fault(
        {{"route", "vrk_products"}, {"status", 200}, {"body", Json{{"extra", extra}}.dump()}, {"times", 1}});
  }
  // Targets of the logged product requests, in the order they were made. Clear the log first to
  // see those of a single call.
  std::vector<std::string> product_targets() {
    std::vector<std::string> out;
    for (const auto& t : fake.targets())
      if (t.find("vrk_products") != std::string::npos) out.push_back(t);
    return out;
  }

  vrk::testing::FakeShop fake;
  std::vector<std::uint64_t> ids;
};

TEST_F(ExtraCommandsTest, FieldsAndTheirOrder) {
  // The answer is compared as raw text, since the order of the keys and fields is part of what is
  // tested and parsing could hide it.
  const std::string answer = call("extra_fields").value;
  EXPECT_TRUE(answer.starts_with(R"({"fields":["upc","mpn","isbn","supplierReference","location",)"))
      << answer;
  EXPECT_NE(answer.find(R"x("taxRulesGroups":[{"id":1,"name":"FR Taux standard (20%)"})x"),
            std::string::npos);
  // The call names no product, so it brings the field list and the tax rules but no items.
  EXPECT_TRUE(answer.ends_with(R"("items":[]})")) << answer;
  EXPECT_EQ(Json::parse(answer)["fields"].size(), 21u);

  // Values come in key byte order whatever order the shop wrote them in.
  next_extra(
      {{"fields", Json::array({"upc"})},
       {"taxRulesGroups", Json::array()},
       {"items", Json::array({{{"id", 5}, {"values", Json::parse(R"({"width":"1","depth":"2"})")}}})}});
  // The script gives width before depth, and the answer has depth first.
  EXPECT_EQ(
      call("extra_fields").value,
      R"({"fields":["upc"],"taxRulesGroups":[],"items":[{"id":5,"values":{"depth":"2","width":"1"}}]})");
}

TEST_F(ExtraCommandsTest, LabelsPlansAndRequests) {
  const Json hidden = preview(ids, "visibility", "none");
  EXPECT_EQ(hidden["label"], "Visibilité = « Nulle part » · 3 produits");
  // The blanks and the comma are there to show two forms side by side: the label keeps what the
  // user typed, trimmed, while the lines carry the normalised 12.5.
  const Json width = preview(ids, "width", " 12,50 ");
  EXPECT_EQ(width["label"], "Largeur = « 12,50 » · 3 produits");
  EXPECT_EQ(width["selected"], 3);
  EXPECT_EQ(width["changed"], 3);
  EXPECT_EQ(width["unchanged"], 0);
  EXPECT_EQ(width["negative"], 0);
  EXPECT_TRUE(width["blockedReason"].is_null());
  // The reference and the name in a line match the local cache; the value before the change is the
  // one read from the shop.
  const auto p = cached({ids[0]}).at(0);
  EXPECT_EQ(width["lines"][0], (Json{{"id", ids[0]},
                                     {"reference", p.reference},
                                     {"name", p.name},
                                     {"before", "0.000000"},
                                     {"after", "12.5"}}));
  // The preview's answer carries only an id. The plan itself waits in the shop's slot, and that is
  // where the apply step looks for it.
  auto plan = shop()->plan_slot.take(width["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "extra");
  EXPECT_EQ(plan->params, R"({"field":"width"})");
  EXPECT_EQ(plan->label, "Largeur = « 12,50 » · 3 produits");
  EXPECT_EQ(plan->lines.size(), 3u);
  // A change holds the product, the field, the old value and the new one. The old value keeps the
  // shop's own text, 0.000000, because it is later sent along as the value the shop is expected to
  // hold.
  EXPECT_EQ(plan->lines[0], (PlanChange{ids[0], "width", "0.000000", "12.5"}));

  // A field outside the table: refused before the cache or the shop is read.
  fake.clear_log();
  EXPECT_EQ(
      refusal("extra_preview", {{"ids", ids}, {"field", "price"}, {"value", "1"}, {"onlyIfEmpty", false}}),
      "champ inconnu : price");
  EXPECT_TRUE(fake.targets().empty());

  // No id: no request, and an empty plan is stored.
  const Json none = preview({}, "width", "3");
  EXPECT_TRUE(fake.targets().empty());
  // The plural starts at two: 0 and 1 both read "produit".
  EXPECT_EQ(none["label"], "Largeur = « 3 » · 0 produit");
  plan = shop()->plan_slot.take(none["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->lines.empty());
  EXPECT_EQ(preview({ids[0]}, "width", "3")["label"], "Largeur = « 3 » · 1 produit");

  // 1,001 ids: 500, 500 and 1 a call; a repeated id is asked once, counted as selected twice.
  std::vector<std::uint64_t> many;
  // That makes 1,002 entries for 1,001 distinct ids. Split by 500, they need three requests.
  for (std::uint64_t id = 1; id <= 1001; ++id) many.push_back(id);
  many.push_back(1);
  fake.clear_log();
  EXPECT_EQ(preview(many, "mpn", "X")["selected"], 1002);
  const auto targets = product_targets();
  ASSERT_EQ(targets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& t = targets[i];
    // Cuts out the id list: it starts after the four characters of "ids=" and runs to the next
    // "&", or to the end when there is none.
    const auto from = t.find("ids=") + 4;
    const std::string list = t.substr(from, t.find('&', from) - from);
    // Ids are separated by commas, so 499 commas mean 500 ids.
    EXPECT_EQ(1 + std::count(list.begin(), list.end(), ','), i < 2 ? 500 : 1) << t;
    EXPECT_NE(t.find("fields=mpn"), std::string::npos) << t;
  }
}

TEST_F(ExtraCommandsTest, AnswersOfTheShop) {
  // The version of PrestaShop lacks the field.
  next_extra({{"fields", Json::array({"upc", "width"})},
              {"taxRulesGroups", Json::array()},
              {"items", Json::array()}});
  // The key is in the program's table, so the value is fine as such. It is the list of fields in
  // the shop's answer that lacks it, and the preview is refused outright instead of returning an
  // empty plan.
  EXPECT_EQ(
      refusal("extra_preview", {{"ids", ids}, {"field", "ecotax"}, {"value", "1"}, {"onlyIfEmpty", false}}),
      "Écotaxe : champ absent de cette version de PrestaShop");

  // A product without the field is unchanged; one the shop leaves out counts nowhere.
  next_extra({{"fields", Json::array({"width"})},
              {"items", Json::array({{{"id", ids[0]}, {"values", Json::object()}},
                                     {{"id", ids[1]}, {"values", {{"width", "1.000000"}}}}})}});
  const Json partial = preview(ids, "width", "2");
  // The selection counts what was asked for, so it may exceed changed plus unchanged: here 3
  // against 1 and 1.
  EXPECT_EQ(partial["selected"], 3);
  EXPECT_EQ(partial["changed"], 1);
  EXPECT_EQ(partial["unchanged"], 1);
  // Only changed products get a line, which makes ids[1] the first one.
  ASSERT_EQ(partial["lines"].size(), 1u);
  EXPECT_EQ(partial["lines"][0]["id"], ids[1]);

  // A shop that writes six places: what it holds is not planned again, field by field.
  for (const std::string field : {"width", "height", "depth", "ecotax"}) {
    next_extra({{"fields", Json::array({field})},
                {"items", Json::array({{{"id", ids[0]}, {"values", {{field, "12.500000"}}}},
                                       {{"id", ids[1]}, {"values", {{field, "0.000000"}}}},
                                       {{"id", ids[2]}, {"values", {{field, "12.510000"}}}}})}});
    // Typed as 12,5 and normalised to 12.5, the value equals the 12.500000 of the first product,
    // which drops out. The other two stay in the order of the answer, with the shop's six places
    // kept as their old value.
    const Json six = preview(ids, field, "12,5");
    EXPECT_EQ(six["changed"], 2) << field;
    EXPECT_EQ(six["unchanged"], 1) << field;
    ASSERT_EQ(six["lines"].size(), 2u) << field;
    EXPECT_EQ(six["lines"][0]["before"], "0.000000") << field;
    EXPECT_EQ(six["lines"][1]["before"], "12.510000") << field;
  }

  // Only if empty: a set value stays, an empty one changes; an equal value is unchanged.
  next_extra({{"fields", Json::array({"upc"})},
              {"items", Json::array({{{"id", ids[0]}, {"values", {{"upc", "123"}}}},
                                     {{"id", ids[1]}, {"values", {{"upc", ""}}}},
                                     {{"id", ids[2]}, {"values", {{"upc", "999"}}}}})}});
  // The first product would change without the last argument, as 123 is not 999. With it, a value
  // already set counts as unchanged, and so does the equal 999 of the third, which gives 1 and 2.
  const Json empty_only = preview(ids, "upc", "999", true);
  EXPECT_EQ(empty_only["changed"], 1);
  EXPECT_EQ(empty_only["unchanged"], 2);
  EXPECT_EQ(empty_only["lines"][0]["id"], ids[1]);
}

// The cache is read while the shop is asked: when both fail, the cache's failure is the one
// told, as it is met first; the shop's alone is told as it is.
TEST_F(ExtraCommandsTest, TheCachesFailureComesBeforeTheShops) {
  const Json args{{"ids", ids}, {"field", "upc"}, {"value", "1"}, {"onlyIfEmpty", false}};
  // The script serves one request, so this refusal uses it up and the next call meets a working
  // shop.
  fake.fault({{"route", "vrk_products"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  const std::string shop_failure = refusal("extra_preview", args);
  // Without the table the cache read fails while the shop still answers, which gives the cache's
  // message on its own.
  cache_exec("DROP TABLE products");
  const std::string cache_failure = refusal("extra_preview", args);
  // The two messages must differ, or the last check could not tell which failure was reported.
  EXPECT_NE(cache_failure, shop_failure);
  fake.fault({{"route", "vrk_products"}, {"status", 500}, {"body", "panne"}, {"times", 1}});
  EXPECT_EQ(refusal("extra_preview", args), cache_failure);
}

TEST_F(ExtraCommandsTest, ABlockedPreviewEmptiesTheSlot) {
  // A valid plan is stored first, to show below that a blocked preview removes it.
  const Json stored = preview(ids, "width", "12,50");
  for (const std::string value : {"-1", ""}) {
    // A bad value for a known field is not a refusal: the preview succeeds and gives the reason in
    // its answer, with every selected product counted as unchanged.
    const Json blocked = preview(ids, "width", value);
    EXPECT_EQ(blocked["blockedReason"], "Largeur : nombre positif attendu");
    EXPECT_EQ(blocked["changed"], 0);
    EXPECT_EQ(blocked["unchanged"], 3);
    EXPECT_EQ(blocked["lines"], Json::array());
    EXPECT_FALSE(shop()->plan_slot.waiting_id());
    EXPECT_EQ(refusal("bulk_apply", {{"planId", blocked["planId"]}}), "aperçu périmé : relancez l'aperçu");
  }
  // The plan from the first preview was valid, yet it cannot be applied any more. Otherwise the
  // user could apply a change other than the one last previewed.
  EXPECT_EQ(refusal("bulk_apply", {{"planId", stored["planId"]}}), "aperçu périmé : relancez l'aperçu");
}

TEST_F(ExtraCommandsTest, AppliedWithTypedValues) {
  const Json sale = preview({ids[0], ids[1]}, "onSale", "true");
  EXPECT_EQ(sale["label"], "En solde = « Oui » · 2 produits");
  // The log is cleared once, ahead of both apply calls, so the rows collected below come from the
  // two of them together.
  fake.clear_log();
  EXPECT_EQ(ok("bulk_apply", {{"planId", sale["planId"]}})["report"]["ok"], 2);
  const Json eco = preview({ids[0]}, "ecotax", " 1 000,5 ");
  EXPECT_EQ(eco["label"], "Écotaxe = « 1 000,5 » · 1 produit");
  EXPECT_EQ(ok("bulk_apply", {{"planId", eco["planId"]}})["report"]["ok"], 1);
  // Rows are gathered from all bulk requests, so the checks do not depend on how many requests
  // carried them.
  std::vector<Json> rows;
  for (const auto& e : fake.log())
    if (e["target"].get<std::string>().find("vrk_bulk") != std::string::npos) {
      // The logged body is JSON text within the log entry and needs a parse of its own.
      const Json body = Json::parse(e["body"].get<std::string>());
      for (const auto& row : body["rows"]) rows.push_back(row);
    }
  // Two rows for the sale, then one for the ecotax, which is therefore rows[2].
  ASSERT_EQ(rows.size(), 3u);
  // The plan keeps values as text, but the request carries a real boolean for onSale.
  EXPECT_EQ(rows[0]["set"], (Json{{"onSale", true}}));
  EXPECT_EQ(rows[0]["expect"], (Json{{"onSale", false}}));
  // A decimal travels as a string in its normalised form, and `expect` repeats the text the shop
  // had given.
  EXPECT_EQ(rows[2]["set"], (Json{{"ecotax", "1000.5"}}));
  EXPECT_EQ(rows[2]["expect"], (Json{{"ecotax", "0.000000"}}));

  // Read back: both now hold the values, so the same previews change nothing.
  EXPECT_EQ(preview({ids[0], ids[1]}, "onSale", "true")["changed"], 0);
  // Typed differently from the first time, without blanks, it is still the same value and leaves
  // nothing to change.
  EXPECT_EQ(preview({ids[0]}, "ecotax", "1000,5")["unchanged"], 1);
  // The third product was in neither plan, so it still counts as a change. This shows that the
  // zero above comes from the values applied.
  EXPECT_EQ(preview({ids[2]}, "onSale", "true")["changed"], 1);
}

}  // namespace
}  // namespace vrk::app
