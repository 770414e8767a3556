// The product text commands through the dispatcher against the fake shop (texts read
// live, 500 ids a call), and the plan of kind "texts" applied in bulk and undone.
#include <gtest/gtest.h>

#include <algorithm>

#include "plans/texts_preview.hpp"
#include "shop_fixture.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::app {
namespace {

// The number of ids of each vrk_texts request in the fake's log.
std::vector<std::size_t> texts_calls(const std::vector<std::string>& targets) {
  std::vector<std::size_t> out;
  for (const auto& t : targets) {
    const auto at = t.find("vrk_texts?ids=");
    if (at == std::string::npos) continue;
    std::string ids = t.substr(at + 14);
    ids = ids.substr(0, ids.find('&'));
    out.push_back(ids.empty() ? 0 : 1 + std::count(ids.begin(), ids.end(), ','));
  }
  return out;
}

using Templates = std::vector<std::pair<std::string, std::string>>;

Json template_op(std::vector<std::string> fields, const Templates& templates,
                 std::vector<std::uint64_t> langs = {1}) {
  Json pairs = Json::array();
  for (const auto& [field, text] : templates) pairs.push_back(Json::array({field, text}));
  return {{"mode", "template"}, {"fields", fields}, {"langs", langs}, {"templates", pairs}};
}

// 1,500 lines: those with an alert first, then by id, a product's French line before its
// English one.
void expect_shown_first(const Json& lines, std::uint64_t alerted) {
  ASSERT_EQ(lines.size(), 1500u);
  ASSERT_GT(alerted, 0u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["alerts"].empty(), i >= alerted);
    if (i == 0 || (i == alerted)) continue;
    const Json &prev = lines[i - 1], &cur = lines[i];
    EXPECT_TRUE(prev["id"] < cur["id"] ||
                (prev["id"] == cur["id"] && prev["lang"] == "fr" && cur["lang"] == "en"));
  }
}

class TextsCommandsTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    open(fake);
    ids = first_ids(1000);
    ASSERT_EQ(ids.size(), 1000u);
  }
  Json preview(const std::vector<std::uint64_t>& which, const Json& op) {
    return ok("texts_preview", {{"ids", which}, {"op", op}});
  }
  // Texts of product `id` in language `lang` as the shop now holds them.
  void edit_texts(std::uint64_t id, const Json& by_lang) {
    fake.control(vrk::shop::HttpMethod::Post, "edit",
                 {{"entity", "product"}, {"id", id}, {"set", {{"texts", by_lang}}}});
  }
  vrk::records::ProductTexts shop_texts(std::uint64_t id, std::uint64_t lang) {
    const std::vector<std::uint64_t> one{id};
    auto data = shop()->connector->get_texts(one);
    EXPECT_TRUE(data.has_value());
    for (auto& item : data->items)
      if (item.lang_id == lang) return item;
    ADD_FAILURE() << "no texts for " << id << " in " << lang;
    return {};
  }

  vrk::testing::FakeShop fake{{"--products", "1000"}};
  std::vector<std::uint64_t> ids;
};

TEST_F(TextsCommandsTest, LanguagesRequestsAndRefusals) {
  fake.clear_log();
  EXPECT_EQ(call("texts_languages").value,
            R"([{"id":1,"iso":"fr","name":"Français"},{"id":2,"iso":"en","name":"English"}])");
  EXPECT_EQ(texts_calls(fake.targets()), (std::vector<std::size_t>{0}));

  // No field or no language: refused before the shop is asked.
  fake.clear_log();
  const Json name_only = template_op({"name"}, {{"name", "{name} !"}});
  for (const Json& op : {template_op({}, {}, {1}), template_op({"name"}, {}, {})})
    EXPECT_EQ(refusal("texts_preview", {{"ids", {ids[0]}}, {"op", op}}),
              "choisissez au moins un champ et une langue");
  EXPECT_TRUE(fake.targets().empty());

  // 1,001 ids in calls of 500, 500 and 1, one after the other.
  std::vector<std::uint64_t> many;
  for (std::uint64_t id = 1; id <= 1001; ++id) many.push_back(id);
  preview(many, name_only);
  EXPECT_EQ(texts_calls(fake.targets()), (std::vector<std::size_t>{500, 500, 1}));

  // A repeated id is asked and counted once.
  fake.clear_log();
  const Json twice = preview({ids[0], ids[0], ids[1]}, name_only);
  EXPECT_EQ(texts_calls(fake.targets()), (std::vector<std::size_t>{2}));
  EXPECT_EQ(twice["texts"], 2);
  EXPECT_EQ(twice["label"], "Textes (Nom) : 2 textes sur 2 produits");

  // No id: no request, nothing to change, and the earlier plan is replaced all the same.
  fake.clear_log();
  const Json none = preview({}, name_only);
  EXPECT_TRUE(fake.targets().empty());
  EXPECT_EQ(none["label"], "Textes (Nom) : 0 texte sur 0 produit");
  EXPECT_EQ(none["texts"], 0);
  EXPECT_EQ(none["products"], 0);
  EXPECT_EQ(none["lines"], Json::array());
  EXPECT_EQ(shop()->plan_slot.waiting_id(), none["planId"].get<std::uint64_t>());
  EXPECT_EQ(refusal("bulk_apply", {{"planId", twice["planId"]}}), "aperçu périmé : relancez l'aperçu");

  // A field repeated in the operation is edited once.
  const Json repeated = preview({ids[0]}, template_op({"name", "name"}, {{"name", "{name} !"}}));
  EXPECT_EQ(repeated["label"], "Textes (Nom) : 1 texte sur 1 produit");
  EXPECT_EQ(repeated["lines"][0]["diffs"].size(), 1u);
}

TEST_F(TextsCommandsTest, EdgeCasesOfTheTextRule) {
  const std::uint64_t boots = ids[0], nameless = ids[1], promo = ids[2], cheap = ids[3], cheaper = ids[4];
  edit_texts(boots, {{"1", {{"name", "Bottes Été 2024"}, {"manufacturer", ""}}}});
  edit_texts(nameless, {{"1", {{"name", ""}}}});
  edit_texts(promo, {{"1", {{"name", "PROMO été"}}}});
  cache_exec("UPDATE products SET price = ?2, tax_rate = '0' WHERE id = ?1", static_cast<std::int64_t>(cheap),
             std::string("19.995"));
  cache_exec("UPDATE products SET price = ?2, tax_rate = '0' WHERE id = ?1",
             static_cast<std::int64_t>(cheaper), std::string("19.985"));
  const std::string boots_name = "Bottes Été 2024";
  const auto diff = [](const char* field, const std::string& before, const std::string& after,
                       std::uint64_t length, Json limit) {
    return Json{{"field", field}, {"before", before}, {"after", after}, {"length", length}, {"limit", limit}};
  };
  struct Case {
    const char* what;
    std::uint64_t id;
    Json op;
    Json diffs;
    Json alerts;
    std::vector<int> counters;  // texts, products, tooLongTitle, tooLongDescription, emptyVariable, blocked
  };
  const std::string title71 = boots_name + " " + std::string(55, 'x');
  const std::string title70 = boots_name + " " + std::string(54, 'x');
  const std::string name130 = boots_name + " " + std::string(114, 'y');
  const std::string current_title = shop_texts(boots, 1).meta_title;
  const std::string current_url = shop_texts(boots, 1).link_rewrite;
  const auto one = [](Json d) { return Json::array({std::move(d)}); };
  const auto alerts = [](std::vector<std::string> a) { return Json(a); };
  const std::vector<Case> cases = {
      {"a 71-character title",
       boots,
       template_op({"metaTitle"}, {{"metaTitle", "{name} " + std::string(55, 'x')}}),
       one(diff("metaTitle", current_title, title71, 71, 70)),
       alerts({"Meta title trop long (71 / 70)"}),
       {1, 1, 1, 0, 0, 0}},
      {"a 70-character title",
       boots,
       template_op({"metaTitle"}, {{"metaTitle", "{name} " + std::string(54, 'x')}}),
       one(diff("metaTitle", current_title, title70, 70, 70)),
       alerts({}),
       {1, 1, 0, 0, 0, 0}},
      {"a 130-character Nom",
       boots,
       template_op({"name"}, {{"name", "{name} " + std::string(114, 'y')}}),
       one(diff("name", boots_name, name130, 130, 128)),
       alerts({"Nom trop long (130 / 128)"}),
       {1, 1, 0, 0, 0, 0}},
      {"an empty Nom is blocked",
       nameless,
       template_op({"name"}, {{"name", "{name}"}}),
       Json::array(),
       alerts({"{name} vide", "Nom vide : ligne ignorée"}),
       {0, 0, 0, 0, 1, 1}},
      {"a slug",
       boots,
       template_op({"linkRewrite"}, {{"linkRewrite", "{name}"}}),
       one(diff("linkRewrite", current_url, "bottes-ete-2024", 15, nullptr)),
       alerts({}),
       {1, 1, 0, 0, 0, 0}},
      {"an empty placeholder",
       boots,
       template_op({"metaTitle"}, {{"metaTitle", "{name} - {manufacturer}"}}),
       one(diff("metaTitle", current_title, boots_name + " -", 17, 70)),
       alerts({"{manufacturer} vide"}),
       {1, 1, 0, 0, 1, 0}},
      {"an empty placeholder left out when asked",
       boots,
       [&] {
         Json op = template_op({"metaTitle", "name"},
                               {{"metaTitle", "{name} - {manufacturer}"}, {"name", "{name} !"}});
         op["skipEmptyVariable"] = true;
         return op;
       }(),
       one(diff("name", boots_name, boots_name + " !", 17, 128)),
       alerts({"Meta title : {manufacturer} vide, texte inchangé"}),
       {1, 1, 0, 0, 1, 0}},
      {"replaced whatever the case",
       promo,
       {{"mode", "replace"},
        {"fields", std::vector<std::string>{"name"}},
        {"langs", std::vector<int>{1}},
        {"search", "Promo"},
        {"replace", "Soldes"}},
       one(diff("name", "PROMO été", "Soldes été", 10, 128)),
       alerts({}),
       {1, 1, 0, 0, 0, 0}},
      {"a price rounded up",
       cheap,
       template_op({"descriptionShort"}, {{"descriptionShort", "{price}"}}),
       one(diff("descriptionShort", shop_texts(cheap, 1).description_short, "20,00 €", 7, nullptr)),
       alerts({}),
       {1, 1, 0, 0, 0, 0}},
      {"a price rounded to even",
       cheaper,
       template_op({"descriptionShort"}, {{"descriptionShort", "{price}"}}),
       one(diff("descriptionShort", shop_texts(cheaper, 1).description_short, "19,98 €", 7, nullptr)),
       alerts({}),
       {1, 1, 0, 0, 0, 0}},
      {"the same text changes nothing",
       boots,
       template_op({"name"}, {{"name", "{name}"}}),
       nullptr,
       nullptr,
       {0, 0, 0, 0, 0, 0}},
  };
  const std::vector<std::string> counters = {
      "texts", "products", "tooLongTitle", "tooLongDescription", "emptyVariable", "blocked"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json a = preview({c.id}, c.op);
    for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(a[counters[i]], c.counters[i]) << counters[i];
    if (c.diffs.is_null()) {
      EXPECT_EQ(a["lines"], Json::array());
      continue;
    }
    ASSERT_EQ(a["lines"].size(), 1u);
    const Json& line = a["lines"][0];
    EXPECT_EQ(line["id"], c.id);
    EXPECT_EQ(line["lang"], "fr");
    EXPECT_EQ(line["diffs"], c.diffs);
    EXPECT_EQ(line["alerts"], c.alerts);
  }

  // A language not asked for gives nothing, not even a line.
  const Json english = preview({nameless}, template_op({"name"}, {{"name", "{name}"}}, {2}));
  ASSERT_EQ(english["lines"].size(), 1u);
  EXPECT_EQ(english["lines"][0]["lang"], "en");
  EXPECT_EQ(english["blocked"], 0);
}

// Asked from the highest id down, the first chunks' lines are those shown last, if at all:
// the lines kept along the way and the plan are those of the whole selection.
TEST_F(TextsCommandsTest, AFiveChunkSelectionAskedBackwardsKeepsTheOrderOfTheWhole) {
  vrk::testing::FakeShop big({"--products", "2600"});
  open(big);
  auto all = first_ids(2600);
  ASSERT_EQ(all.size(), 2600u);
  std::reverse(all.begin(), all.end());
  const Json a = preview(all, template_op({"metaTitle"}, {{"metaTitle", "{name} · {manufacturer}"}}, {1, 2}));
  EXPECT_EQ(a["texts"], 5200);
  EXPECT_EQ(a["products"], 2600);
  const std::uint64_t alerted = a["emptyVariable"];
  expect_shown_first(a["lines"], alerted);
  // More alerted lines than can be shown: those of the products without manufacturer of the
  // lowest ids, in both languages.
  std::vector<std::uint64_t> without;
  for (std::size_t at = 0; at < all.size(); at += 500) {
    auto data = shop()->connector->get_texts(std::span(all).subspan(at, std::min<std::size_t>(500, all.size() - at)));
    ASSERT_TRUE(data.has_value());
    for (const auto& item : data->items)
      if (item.lang_id == 1 && item.manufacturer.empty()) without.push_back(item.id);
  }
  std::sort(without.begin(), without.end());
  ASSERT_EQ(2 * without.size(), alerted);
  ASSERT_GT(alerted, 1500u);
  for (std::size_t i = 0; i < 1500; ++i) ASSERT_EQ(a["lines"][i]["id"], without[i / 2]) << i;
  auto plan = shop()->plan_slot.take(a["planId"]);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->lines.size(), 2600u);
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(plan->lines[i].id, all[i]) << i;
}

TEST_F(TextsCommandsTest, TwoThousandChangesShowFifteenHundredLinesAlertsFirst) {
  // Products without manufacturer raise an alert in both languages.
  const Json a = preview(ids, template_op({"metaTitle"}, {{"metaTitle", "{name} · {manufacturer}"}}, {1, 2}));
  EXPECT_EQ(a["texts"], 2000);
  EXPECT_EQ(a["products"], 1000);
  EXPECT_EQ(a["label"], "Textes (Meta title) : 2000 textes sur 1000 produits");
  EXPECT_EQ(a["byLang"], Json::parse(R"([{"lang":"fr","texts":1000},{"lang":"en","texts":1000}])"));
  const std::uint64_t alerted = a["emptyVariable"];
  ASSERT_LT(alerted, 1500u);
  expect_shown_first(a["lines"], alerted);
  auto plan = shop()->plan_slot.take(a["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "texts");
  EXPECT_EQ(plan->lines.size(), 1000u);
  EXPECT_EQ(plan->params, R"({"mode":"template","fields":["metaTitle"],"langs":[1,2],)"
                          R"("templates":[["metaTitle","{name} · {manufacturer}"]],"search":"","replace":"",)"
                          R"("caseSensitive":false,"skipEmptyVariable":false})");

  // Left out, the texts with an empty variable are neither planned nor counted by language.
  Json skip = template_op({"metaTitle"}, {{"metaTitle", "{name} · {manufacturer}"}}, {2, 1});
  skip["skipEmptyVariable"] = true;
  const Json skipped = preview(ids, skip);
  const std::uint64_t kept = 2000 - alerted;
  EXPECT_EQ(skipped["texts"], kept);
  EXPECT_EQ(skipped["emptyVariable"], alerted);
  EXPECT_EQ(skipped["byLang"][0]["lang"], "fr");
  EXPECT_EQ(skipped["byLang"][1]["lang"], "en");
  EXPECT_EQ(
      skipped["byLang"][0]["texts"].get<std::uint64_t>() + skipped["byLang"][1]["texts"].get<std::uint64_t>(),
      kept);
  EXPECT_EQ(shop()->plan_slot.take(skipped["planId"])->lines.size(), kept / 2);
}

TEST_F(TextsCommandsTest, AppliedInBatchesOfFiftyWithAConflictThenUndone) {
  const std::vector<std::uint64_t> some(ids.begin(), ids.begin() + 120);
  std::vector<std::string> before_fr, before_en;
  for (auto id : some) {
    before_fr.push_back(shop_texts(id, 1).meta_title);
    before_en.push_back(shop_texts(id, 2).meta_title);
  }
  const Json p = preview(some, template_op({"metaTitle"}, {{"metaTitle", "{name} · soldes"}}, {1, 2}));
  EXPECT_EQ(p["products"], 120);
  // Meanwhile the shop changes one product's English title.
  edit_texts(some[7], {{"2", {{"metaTitle", "Changed in the shop"}}}});
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", p["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 119);
  EXPECT_EQ(run["report"]["conflicts"], 1);
  std::vector<std::size_t> batches;
  for (const auto& e : fake.log())
    if (e["target"].get<std::string>().find("vrk_bulk") != std::string::npos) {
      const Json body = Json::parse(e["body"].get<std::string>());
      EXPECT_EQ(body["entity"], "product");
      batches.push_back(body["rows"].size());
    }
  EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(shop_texts(some[0], 1).meta_title, shop_texts(some[0], 1).name + " · soldes");
  EXPECT_EQ(shop_texts(some[7], 2).meta_title, "Changed in the shop");

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(undo["lines"], 119);
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["ok"], 119);
  for (std::size_t i = 0; i < some.size(); ++i) {
    SCOPED_TRACE(some[i]);
    EXPECT_EQ(shop_texts(some[i], 1).meta_title, before_fr[i]);
    EXPECT_EQ(shop_texts(some[i], 2).meta_title, i == 7 ? std::string("Changed in the shop") : before_en[i]);
  }
}

// The plan's bytes: languages as decimal texts in byte order (10 before 2), field keys
// sorted, one line per product. The fake shop has two languages only: an in-memory one.
TEST(TextsPlan, LanguagesAndFieldsInByteOrder) {
  testing::TempHome home;
  auto opened = vrk::store::open_catalog_cache(home.root() / "cache.db");
  ASSERT_TRUE(opened);
  auto connector = std::make_shared<vrk::shop::FakeConnector>();
  ShopSession shop;
  shop.connector = connector;
  shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  const auto item = [](std::uint64_t lang, std::string name) {
    vrk::records::ProductTexts t;
    t.id = 7;
    t.lang_id = lang;
    t.reference = "R7";
    t.name = name;
    t.meta_title = "old " + name;
    return t;
  };
  connector->texts = [&](std::vector<std::uint64_t>) -> vrk::base::Result<vrk::records::TextsData> {
    return vrk::records::TextsData{{{2, "en", "English"}, {10, "de", "Deutsch"}},
                                   {item(2, "Boots"), item(10, "Stiefel")}};
  };
  vrk::records::TextOp op;
  op.fields = {vrk::records::TextField::Name, vrk::records::TextField::MetaTitle};
  op.langs = {10, 2};
  op.templates = {{vrk::records::TextField::Name, "{name}!"},
                  {vrk::records::TextField::MetaTitle, "{name} ·"}};
  const std::vector<std::uint64_t> ids{7};
  auto a = texts_preview(shop, ids, op);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->texts, 4u);
  EXPECT_EQ(a->products, 1u);
  EXPECT_EQ(a->label, "Textes (Nom, Meta title) : 4 textes sur 1 produit");
  ASSERT_EQ(a->lines.size(), 2u);
  EXPECT_EQ(a->lines[0].lang, "en");  // the shop's order within one product
  EXPECT_EQ(a->lines[1].lang, "de");
  auto plan = shop.plan_slot.take(a->plan_id);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->lines.size(), 1u);
  EXPECT_EQ(plan->lines[0].id, 7u);
  EXPECT_EQ(plan->lines[0].field, "texts");
  EXPECT_EQ(
      plan->lines[0].old,
      R"({"10":{"metaTitle":"old Stiefel","name":"Stiefel"},"2":{"metaTitle":"old Boots","name":"Boots"}})");
  EXPECT_EQ(
      plan->lines[0].new_,
      R"({"10":{"metaTitle":"Stiefel ·","name":"Stiefel!"},"2":{"metaTitle":"Boots ·","name":"Boots!"}})");
  EXPECT_EQ(connector->calls(), (std::vector<std::string>{"get_texts(7)"}));
}

}  // namespace
}  // namespace vrk::app
