// The promotion commands: the texts they build, the purge selection, and the commands
// through the dispatcher against the fake shop, whose request log shows what was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "plans/promo_preview.hpp"
#include "plans/promos.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"
#include "vrk/base/json.hpp"
#include "vrk/engine/payloads.hpp"

namespace vrk::app {
namespace {

using vrk::records::PromoKind;
using vrk::records::PromoOp;
using vrk::records::Rounding;
using vrk::shop::HttpMethod;

TEST(PromoTexts, ShortDate) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-12-24", "24/12"}, {"2025-07-31 23:59:59", "31/07"}, {"2025-07-01 00:00:00", "01/07"}, {"", "…"},
      {"2025-12-2", "…"},      {"0000-00-00 00:00:00", "00/00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(short_date(in, "2025"), out) << in;
  // Another year than the current one is written.
  EXPECT_EQ(short_date("2027-02-15", "2026"), "15/02/2027");
  EXPECT_EQ(short_date("2025-12-24 10:00:00", "2026"), "24/12/2025");
  EXPECT_EQ(short_date("0000-00-00 00:00:00", "2026"), "00/00");
  EXPECT_EQ(full_date("2025-07-31 23:59:59"), "31/07/2025");
  EXPECT_EQ(full_date("2025-12-2"), "…");
}

TEST(PromoTexts, PlanLabel) {
  struct Case {
    PromoKind kind;
    const char* value;
    const char* from;
    const char* to;
    std::optional<Rounding> rounding;
    const char* label;
  };
  const Case cases[] = {
      {PromoKind::Percent, "20", "2026-06-24", "", Rounding::X90,
       "Campagne « Soldes été » : −20 % · 24/06 → … · arrondi x,90"},
      {PromoKind::Percent, "20.00", "2026-06-24", "", std::nullopt,
       "Campagne « Soldes été » : −20 % · 24/06 → …"},
      {PromoKind::Amount, "12.50", "", "2026-07-31", Rounding::Cent,
       "Campagne « Soldes été » : −12.5 € TTC · … → 31/07 · arrondi centime"},
      {PromoKind::Amount, "3", "2026-01-02", "2026-02-03", Rounding::X99,
       "Campagne « Soldes été » : −3 € TTC · 02/01 → 03/02 · arrondi x,99"},
  };
  // The dates are of the current year, whose labels leave the year out.
  const std::string year = local_now_text().substr(0, 4);
  const auto this_year = [&](std::string text) { return text.empty() ? text : year + text.substr(4); };
  for (const auto& c : cases) {
    PromoOp op;
    op.campaign = " Soldes été ";
    op.kind = c.kind;
    op.value = *vrk::base::Decimal::parse(c.value);
    op.from = this_year(c.from);
    op.to = this_year(c.to);
    op.rounding = c.rounding;
    EXPECT_EQ(promo_plan_label(op), c.label);
  }
}

TEST(PromoTexts, ClientKey) {
  EXPECT_EQ(promo_client_key(1750000000123456789u, 42), "c18493fba6c4acd15-42");
  EXPECT_EQ(promo_client_key(0, 7), "c0-7");
  EXPECT_EQ(promo_client_key(255, 18446744073709551615u), "cff-18446744073709551615");
  // The longest key: every digit of both numbers.
  EXPECT_EQ(clock_client_key('d', 18446744073709551615u, 18446744073709551615u),
            "dffffffffffffffff-18446744073709551615");
}

// The command layer reads the argument text with the JSON core: a repeated key keeps its
// later value.
TEST(PromoTexts, RepeatedKeyOfTheOperation) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"campaign":"A","kind":"percent","value":"10","groupId":3,"groupId":4,"fromQuantity":1,"floorAtCost":false})",
       4},
      {R"({"groupId":9,"campaign":"A","kind":"percent","value":"10","fromQuantity":1,"floorAtCost":false,"groupId":0})",
       0},
  };
  for (const auto& [text, group] : cases) {
    auto value = vrk::base::parse_json_value_body(text);
    ASSERT_TRUE(value.has_value());
    auto op = vrk::records::promo_op_from_value(*value);
    ASSERT_TRUE(op.has_value()) << op.error().text();
    EXPECT_EQ(op->group_id, group) << text;
  }
}

TEST(PromoTexts, PurgeSelection) {
  const auto list = *vrk::base::parse_json_value_body(R"({"items": [
    {"id": 1, "code": "A", "name": "n1", "to": "2025-06-30 23:59:58", "orders": 0, "carts": 3},
    {"id": 2, "code": "B", "name": "n2", "to": "2025-06-30 23:59:59", "orders": 0},
    {"id": 3, "code": "C", "to": "0000-00-00 00:00:00", "orders": 0},
    {"id": 4, "code": "D", "to": "", "orders": 0},
    {"id": 5, "code": "E", "to": "2024-01-01 00:00:00", "orders": 1, "carts": 0},
    {"id": 6, "code": "F", "to": "2024-01-01 00:00:00"},
    {"id": 7, "code": "G", "to": "2024-01-01 00:00:00", "orders": 0.0},
    {"code": "H", "to": "2024-01-01 00:00:00", "orders": 0},
    {"id": 0, "code": "I", "to": "2024-01-01 00:00:00", "orders": 0},
    {"id": 10, "code": "", "name": "Automatique", "to": "2024-01-01 00:00:00", "orders": 0, "carts": 1},
    {"id": 11, "code": 5, "name": null, "to": "2024-01-01", "orders": 0, "carts": "2"},
    {"id": 12, "to": "000", "orders": 0},
    {"id": 13, "to": 20240101, "orders": 0},
    {"id": "14", "to": "2024-01-01", "orders": 0},
    {"id": 15, "to": "2024-01-01", "orders": "0"},
    {"id": 16, "to": "2024-01-01", "orders": -0},
    {"id": -17, "to": "2024-01-01", "orders": 0}
  ]})");
  const std::vector<CartRulePurgeRow> want = {
      {1, "A", "n1", "2025-06-30 23:59:58", 3},
      {10, "", "Automatique", "2024-01-01 00:00:00", 1},
      {11, "", "", "2024-01-01", 0},
      {12, "", "", "000", 0},
  };
  EXPECT_EQ(purge_selection(list, "2025-06-30 23:59:59"), want);
  // An empty or odd nowLocal is not an error; a list without items gives nothing.
  EXPECT_TRUE(purge_selection(list, "").empty());
  EXPECT_EQ(purge_selection(list, "2"), (std::vector<CartRulePurgeRow>{{12, "", "", "000", 0}}));
  EXPECT_TRUE(purge_selection(Json::parse(R"({"orders": []})"), "2030").empty());
  EXPECT_TRUE(purge_selection(Json::parse(R"({"items": {}})"), "2030").empty());
  EXPECT_TRUE(purge_selection(Json(), "2030").empty());

  EXPECT_EQ(purge_label(0), "Suppression de 0 code promo périmé non utilisé");
  EXPECT_EQ(purge_label(1), "Suppression de 1 code promo périmé non utilisé");
  EXPECT_EQ(purge_label(2), "Suppression de 2 codes promo périmés non utilisés");
}

Json promo_op(const std::string& campaign, std::uint64_t group = 0, const std::string& from = "") {
  return {{"campaign", campaign}, {"kind", "percent"}, {"value", "20"},      {"from", from},
          {"groupId", group},     {"fromQuantity", 1}, {"floorAtCost", true}};
}

class PromosTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    open(fake);
    // Products the shop holds no price for, with prices the cases can work out.
    std::vector<std::uint64_t> priced;
    const Json overview = ok("promos_overview");
    for (const auto& p : overview["prices"]) priced.push_back(p["productId"]);
    ASSERT_FALSE(priced.empty());
    for (auto id : first_ids(120))
      if (std::find(priced.begin(), priced.end(), id) == priced.end()) free.push_back(id);
    ASSERT_GE(free.size(), 12u);
    for (auto id : free) set_prices(id, "10.000000", "1.000000", "20.000");
    fake.clear_log();
  }
  void set_prices(std::uint64_t id, const std::string& price, const std::string& cost,
                  const std::string& tax) {
    cache_exec("UPDATE products SET price = ?2, wholesale_price = ?3, tax_rate = ?4 WHERE id = ?1",
               static_cast<std::int64_t>(id), price, cost, tax);
  }
  Json add_price(Json values) {
    return fake.control(HttpMethod::Post, "add",
                        {{"entity", "specific_price"}, {"values", std::move(values)}});
  }
  Json preview(const std::vector<std::uint64_t>& ids, const Json& o) {
    return ok("promo_preview", {{"ids", ids}, {"op", o}});
  }
  std::vector<std::string> promo_requests() {
    std::vector<std::string> out;
    for (const auto& t : fake.targets())
      if (t.find("vrk_promos") != std::string::npos) out.push_back(t);
    return out;
  }
  std::optional<StoredPlan> waiting(std::uint64_t plan_id) { return shop()->plan_slot.take(plan_id); }
  // Notes by product id.
  static std::map<std::uint64_t, Json> by_id(const Json& lines) {
    std::map<std::uint64_t, Json> out;
    for (const auto& l : lines) out[l["id"].get<std::uint64_t>()] = l;
    return out;
  }

  vrk::testing::FakeShop fake;
  std::vector<std::uint64_t> free;
};

TEST_F(PromosTest, PricesAreFetchedByChunksOfTheIdsAsReceived) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 1001; i >= 1; --i) ids.push_back(i);
  const Json a = preview(ids, promo_op("Lot"));
  EXPECT_EQ(a["selected"], 1001);
  std::vector<std::uint64_t> first(ids.begin(), ids.begin() + 500),
      second(ids.begin() + 500, ids.begin() + 1000);
  EXPECT_EQ(promo_requests(),
            (std::vector<std::string>{"GET /api/vrk_promos?ids=" + vrk::base::join_ids(first),
                                      "GET /api/vrk_promos?ids=" + vrk::base::join_ids(second),
                                      "GET /api/vrk_promos?ids=1"}));
}

TEST_F(PromosTest, EmptySelectionAndRefusedLabel) {
  // Another kind of plan waits; the empty promotion plan replaces it.
  const Json other = ok("cart_rules_purge_preview", {{"nowLocal", "2000-01-01 00:00:00"}});
  fake.clear_log();
  const Json a = preview({}, promo_op("Vide"));
  EXPECT_TRUE(fake.targets().empty());
  EXPECT_EQ(a["selected"], 0);
  EXPECT_EQ(a["created"], 0);
  EXPECT_EQ(a["lines"], Json::array());
  EXPECT_NE(a["planId"], other["planId"]);
  auto plan = waiting(a["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo");
  EXPECT_TRUE(plan->lines.empty());
  EXPECT_EQ(plan->label, "Campagne « Vide » : −20 % · … → …");

  std::string long_label;
  for (int i = 0; i < 128; ++i) long_label += "é";
  EXPECT_EQ(preview({free[0]}, promo_op(long_label))["created"], 1);
  fake.clear_log();
  const Json waiting_before = shop()->plan_slot.waiting_id().value();
  struct Refused {
    Json op;
    const char* text;
  };
  Json bad_value = promo_op("Soldes");
  bad_value["value"] = "100";
  Json bad_order = promo_op("Soldes");
  bad_order["from"] = "2026-02-01";
  bad_order["to"] = "2026-01-31";
  const Refused refused[] = {
      {promo_op(long_label + "é"), "donnez une étiquette à la campagne (128 caractères au plus)"},
      {promo_op("   "), "donnez une étiquette à la campagne (128 caractères au plus)"},
      {bad_value, "réduction invalide"},
      {bad_order, "la date de fin précède la date de début"},
  };
  for (const auto& r : refused) EXPECT_EQ(refusal("promo_preview", {{"ids", free}, {"op", r.op}}), r.text);
  EXPECT_TRUE(fake.targets().empty());
  EXPECT_EQ(shop()->plan_slot.waiting_id().value(), waiting_before);
}

TEST_F(PromosTest, PromotionPlanStore) {
  const Json other = ok("cart_rules_purge_preview", {{"nowLocal", "2000-01-01 00:00:00"}});
  const std::vector<PlanChange> lines = {{free[0], "specificPrice", "", "{}"},
                                         {free[1], "specificPrice", "", "{}"}};
  const PlanSummary s = store_promo_plan(*shop(), "promo_dates", "Campagne « A » : nouvelles dates … → …",
                                         {{"to", ""}, {"from", 1}}, lines);
  EXPECT_EQ(s.label, "Campagne « A » : nouvelles dates … → …");
  EXPECT_EQ(s.lines, 2u);
  EXPECT_NE(s.plan_id, other["planId"]);
  EXPECT_EQ(refusal("bulk_apply", {{"planId", other["planId"]}}), "aperçu périmé : relancez l'aperçu");
  auto plan = waiting(s.plan_id);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo_dates");
  EXPECT_EQ(plan->label, s.label);
  EXPECT_EQ(plan->params, R"({"from":1,"to":""})");
  EXPECT_FALSE(plan->undo_of);
  EXPECT_EQ(plan->lines, lines);
  const PlanSummary empty = store_promo_plan(*shop(), "promo", "x", Json::object(), {});
  EXPECT_EQ(empty.lines, 0u);
  EXPECT_GT(empty.plan_id, s.plan_id);
  EXPECT_EQ(shop()->plan_slot.waiting_id(), empty.plan_id);
}

TEST_F(PromosTest, NotesCountsAndPlan) {
  // The campaign's group takes no reduction of its own here: the prices are the products'.
  fake.control(HttpMethod::Post, "edit", {{"entity", "group"}, {"id", 4}, {"set", {{"reduction", "0.00"}}}});
  // free[0]: already in the campaign on a disjoint period, and overlapped by another one.
  add_price({{"productId", free[0]},
             {"campaign", "Noël"},
             {"from", "2020-01-01 00:00:00"},
             {"to", "2020-01-31 23:59:59"}});
  add_price({{"productId", free[0]}, {"campaign", "Hiver"}});
  // free[1]: another campaign by its letter case.
  add_price({{"productId", free[1]}, {"campaign", "noël"}});
  // free[2]: a price without campaign, open, after one of a group that does not meet the new one.
  add_price({{"productId", free[2]}, {"campaign", "Pros"}, {"groupId", 3}});
  const std::uint64_t plain = add_price({{"productId", free[2]}, {"countryId", 8}})["id"];
  // free[3]: group 3 only: no overlap with group 4. free[4]: group 0 overlaps.
  add_price({{"productId", free[3]}, {"campaign", "G3"}, {"groupId", 3}});
  add_price({{"productId", free[4]}, {"campaign", "Tous"}, {"groupId", 0}});
  // free[5]: a period that ended before the new one: no overlap. free[6] the zero date: open.
  add_price({{"productId", free[5]}, {"campaign", "Passé"}, {"to", "2020-01-31 23:59:59"}});
  add_price({{"productId", free[6]},
             {"campaign", "Zéro"},
             {"from", "0000-00-00 00:00:00"},
             {"to", "0000-00-00 00:00:00"}});
  // free[7]: floored without overlap; free[8]: floored with one.
  set_prices(free[7], "10.000000", "9.000000", "20.000");
  set_prices(free[8], "10.000000", "9.000000", "20.000");
  add_price({{"productId", free[8]}, {"campaign", "Hiver"}});
  // free[9]: already at cost: refused by the rules.
  set_prices(free[9], "10.000000", "10.000000", "20.000");

  std::vector<std::uint64_t> ids(free.begin(), free.begin() + 11);
  ids.push_back(99999999);  // not cached
  ids.push_back(free[10]);  // repeated
  const Json a = preview(ids, promo_op(" Noël ", 4, "2025-01-01"));
  // A past year is written.
  EXPECT_EQ(a["label"], "Campagne « Noël » : −20 % · 01/01/2025 → …");
  EXPECT_EQ(a["selected"], 13);
  EXPECT_EQ(a["blocked"], 2);
  EXPECT_EQ(a["created"], 9);
  EXPECT_EQ(a["floored"], 3);
  EXPECT_EQ(a["overlaps"], 6);
  ASSERT_EQ(a["lines"].size(), 11u);
  auto lines = by_id(a["lines"]);
  const std::pair<std::uint64_t, Json> notes[] = {
      {free[0], "déjà dans cette campagne"},
      {free[1], "Chevauche noël"},
      // the campaign's group weighs more than the price's country in the shop's order
      {free[2], "Chevauche prix spécifique #" + std::to_string(plain)},
      {free[3], nullptr},
      {free[4], "Chevauche Tous"},
      {free[5], nullptr},
      {free[6], "Chevauche Zéro"},
      {free[7], "Limité au prix d'achat"},
      {free[8], "Chevauche Hiver"},
      {free[9], "déjà au prix d'achat"},
      {free[10], nullptr},
  };
  for (const auto& [id, note] : notes) EXPECT_EQ(lines[id]["note"], note) << id;
  EXPECT_EQ(lines[free[0]]["blocked"], true);
  EXPECT_EQ(lines[free[9]]["blocked"], true);
  EXPECT_EQ(lines[free[8]]["blocked"], false);
  // The lines with a note come first, each part in id order.
  std::vector<std::uint64_t> order;
  for (const auto& l : a["lines"]) order.push_back(l["id"]);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{free[0], free[1], free[2], free[4], free[6], free[7], free[8],
                                               free[9], free[3], free[5], free[10]}));
  const auto p = cached({free[3]}).at(0);
  EXPECT_EQ(lines[free[3]].dump(), Json({{"id", free[3]},
                                         {"reference", p.reference},
                                         {"name", p.name},
                                         {"priceTtc", "12.00"},
                                         {"finalTtc", "9.60"},
                                         {"margin", lines[free[3]]["margin"]},
                                         {"note", nullptr},
                                         {"blocked", false},
                                         {"rise", false},
                                         {"defaultTtc", nullptr},
                                         {"defaultFinalTtc", nullptr}})
                                       .dump());

  auto plan = waiting(a["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo");
  EXPECT_EQ(plan->label, a["label"]);
  EXPECT_EQ(plan->params,
            R"({"campaign":" Noël ","kind":"percent","value":"20","from":"2025-01-01","to":"","groupId":4,)"
            R"("countryId":0,"fromQuantity":1,"rounding":null,"floorAtCost":true})");
  ASSERT_EQ(plan->lines.size(), 9u);
  const auto& first = plan->lines[0];
  EXPECT_EQ(first.id, free[1]);
  EXPECT_EQ(first.field, "specificPrice");
  EXPECT_EQ(first.old, "");
  const Json payload = Json::parse(first.new_);
  const std::string key = payload["clientKey"];
  EXPECT_EQ(first.new_,
            R"({"clientKey":")" + key +
                R"(","campaign":"Noël","reduction":"0.200000","reductionType":"percentage",)"
                R"("reductionTax":true,"from":"2025-01-01 00:00:00","to":"","groupId":4,"countryId":0,)"
                R"("fromQuantity":1})");
  // One clock reading: the keys differ by the product id only.
  const std::string stamp = key.substr(0, key.rfind('-') + 1);
  for (const auto& l : plan->lines) EXPECT_EQ(Json::parse(l.new_)["clientKey"], stamp + std::to_string(l.id));
  EXPECT_TRUE(std::is_sorted(plan->lines.begin(), plan->lines.end(),
                             [](const PlanChange& x, const PlanChange& y) { return x.id < y.id; }));

  // Group 0 on the new side meets the group-3 price too.
  // and the group-3 price stays for that group, as the shop scores it above one for all groups.
  EXPECT_EQ(by_id(preview({free[3]}, promo_op("Noël"))["lines"])[free[3]]["note"],
            "Chevauche G3 · ne s'applique pas à groupe Client : son prix propre reste");
}

TEST_F(PromosTest, AppliedThenUndone) {
  const std::vector<std::uint64_t> ids(free.begin(), free.begin() + 3);
  const Json a = preview(ids, promo_op("Printemps"));
  ASSERT_EQ(a["created"], 3);
  const Json run = ok("bulk_apply", {{"planId", a["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3);
  const Json prices = ok("campaign_prices", {{"label", "Printemps"}});
  ASSERT_EQ(prices.size(), 3u);
  std::string stamp;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(prices[i]["productId"], ids[i]);
    EXPECT_EQ(prices[i]["reduction"], "0.200000");
    const std::string key = prices[i]["clientKey"];
    if (stamp.empty()) stamp = key.substr(0, key.rfind('-') + 1);
    EXPECT_EQ(key, stamp + std::to_string(ids[i]));
  }
  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", undo["planId"]}})["report"]["ok"], 3);
  EXPECT_EQ(ok("campaign_prices", {{"label", "Printemps"}}), Json::array());
}

TEST_F(PromosTest, ManyAcceptedProducts) {
  // Shops of their own, large enough; the larger selection is priced in several stretches
  // side by side and must come out as one pass in id order would give it.
  for (const std::size_t count : {2500u, 9000u}) {
    SCOPED_TRACE(count);
    vrk::testing::FakeShop big({"--products", std::to_string(count + 200)});
    open(big);
    auto ids = first_ids(count);
    ASSERT_EQ(ids.size(), count);
    cache_exec("UPDATE products SET price = '10.000000', wholesale_price = '1.000000', tax_rate = '20.000'");
    std::reverse(ids.begin(), ids.end());
    const Json a = preview(ids, promo_op("Grand"));
    EXPECT_EQ(a["created"], count);
    EXPECT_EQ(a["blocked"], 0);
    ASSERT_EQ(a["lines"].size(), 2000u);
    const std::uint64_t noted = a["overlaps"];
    ASSERT_GT(noted, 0u);
    for (std::size_t i = 0; i < a["lines"].size(); ++i)
      EXPECT_EQ(a["lines"][i]["note"].is_null(), i >= noted) << i;
    auto plan = waiting(a["planId"]);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->lines.size(), count);
    std::sort(ids.begin(), ids.end());
    // The stretches' lines joined as one pass shows them: the noted ones in id order, then
    // the products without a note of the smallest ids, though the first stretch alone has
    // more of them than are shown.
    std::vector<std::uint64_t> shown, want;
    for (const auto& l : a["lines"]) shown.push_back(l["id"]);
    const std::set<std::uint64_t> with_note(shown.begin(),
                                            shown.begin() + static_cast<std::ptrdiff_t>(noted));
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(noted)));
    want.assign(with_note.begin(), with_note.end());
    for (const auto id : ids)
      if (want.size() < 2000 && !with_note.contains(id)) want.push_back(id);
    EXPECT_EQ(shown, want);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(plan->lines[i].id, ids[i]) << i;
      ASSERT_NE(plan->lines[i].new_.find("\"reduction\":\"0.200000\""), std::string::npos) << i;
    }
  }
}

TEST_F(PromosTest, DatedPromotionOverStretchesNotesAsOnePass) {
  // The shop's prices of products in the last stretch, against a dated period: the notes,
  // counts and payloads of the large selection are those of the same products priced alone.
  vrk::testing::FakeShop big({"--products", "9200"});
  open(big);
  auto ids = first_ids(9000);
  ASSERT_EQ(ids.size(), 9000u);
  cache_exec("UPDATE products SET price = '10.000000', wholesale_price = '1.000000', tax_rate = '20.000'");
  const std::uint64_t last = ids.back();
  const Json shop_prices[] = {
      {{"productId", last}, {"campaign", "Passé"}, {"to", "2024-12-31 23:59:59"}},
      {{"productId", last - 1}, {"campaign", "Hiver"}},
      {{"productId", last - 1}, {"campaign", "Hiver bis"}},  // the shop's first overlap is named
      {{"productId", last - 2}, {"campaign", "Grand"}},
      {{"productId", last - 3}, {"campaign", "Après"}, {"from", "2025-02-01 00:00:00"}},
      {{"productId", last - 4}, {"campaign", "Bord"}, {"to", "2025-01-10 00:00:00"}},
  };
  for (const auto& values : shop_prices)
    big.control(HttpMethod::Post, "add", {{"entity", "specific_price"}, {"values", values}});
  Json op = promo_op("Grand", 0, "2025-01-10");
  op["to"] = "2025-01-31";
  std::reverse(ids.begin(), ids.end());
  const Json all = preview(ids, op);
  auto all_plan = waiting(all["planId"]);
  ASSERT_TRUE(all_plan);
  std::uint64_t noted = 0;
  for (const auto& line : all["lines"]) noted += line["note"].is_null() ? 0 : 1;
  ASSERT_GT(all["lines"].size(), noted);
  std::vector<std::uint64_t> alone;
  for (std::size_t i = 0; i < noted; ++i) alone.push_back(all["lines"][i]["id"]);
  for (const std::uint64_t id : {last, last - 3})
    if (std::find(alone.begin(), alone.end(), id) == alone.end()) alone.push_back(id);
  const Json few = preview(alone, op);
  auto few_plan = waiting(few["planId"]);
  ASSERT_TRUE(few_plan);
  const auto lines = by_id(all["lines"]), few_lines = by_id(few["lines"]);
  const std::pair<std::uint64_t, Json> notes[] = {{last, nullptr},
                                                  {last - 1, "Chevauche Hiver"},
                                                  {last - 2, "déjà dans cette campagne"},
                                                  {last - 3, nullptr},
                                                  {last - 4, "Chevauche Bord"}};
  for (const auto& [id, note] : notes) EXPECT_EQ(few_lines.at(id)["note"], note) << id;
  // Every line with a note is shown by both; the large one shows its smallest ids without one.
  for (const auto& [id, line] : few_lines)
    if (!line["note"].is_null() || lines.contains(id)) {
      EXPECT_EQ(lines.at(id), line) << id;
    }
  for (const char* count : {"overlaps", "blocked", "floored"}) EXPECT_EQ(all[count], few[count]) << count;
  // The payloads, their clock stamps aside.
  const auto unstamped = [](const PlanChange& line) {
    Json payload = Json::parse(line.new_);
    payload.erase("clientKey");
    return payload.dump();
  };
  std::map<std::uint64_t, std::string> sent;
  for (const auto& line : all_plan->lines) sent[line.id] = unstamped(line);
  ASSERT_EQ(few_plan->lines.size(), alone.size() - 1);  // the one in the campaign is not sent
  for (const auto& line : few_plan->lines) EXPECT_EQ(sent.at(line.id), unstamped(line)) << line.id;
}

TEST_F(PromosTest, OverviewAndCampaignPrices) {
  const std::uint64_t a = free[0], b = free[1];
  const std::uint64_t absent = 99999999;
  set_prices(a, "10.000000", "1.000000", "20.000");
  set_prices(b, "0.125000", "0.000000", "0.000");
  set_prices(free[2], "10", "1", "20");
  add_price({{"productId", a}, {"campaign", "Trois"}, {"clientKey", "k-a"}});
  add_price({{"productId", absent}, {"campaign", "Trois"}});
  add_price({{"productId", a}, {"campaign", "Trois"}, {"groupId", 3}});
  add_price({{"productId", b}, {"campaign", "Quatre"}});
  add_price({{"productId", free[2]}, {"campaign", "Quatre"}});
  fake.clear_log();

  const Json rows = ok("campaign_prices", {{"label", "Trois"}});
  // the shop's rounding comes with its meta
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"GET /api/vrk_promos?campaign=Trois",
                                                      "GET /api/vrk_meta?output_format=JSON"}));
  ASSERT_EQ(rows.size(), 3u);
  const auto pa = cached({a}).at(0);
  const std::vector<std::string> keys = {
      "id",        "productId", "reduction",     "reductionType", "reductionTax", "fixedPrice",
      "from",      "to",        "groupId",       "countryId",     "fromQuantity", "campaign",
      "clientKey", "spec",      "combinationId", "customerId",    "currencyId",   "shopId",
      "ruleId",    "ruleName",  "reference",     "name",          "priceTtc"};
  std::vector<std::string> got;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) got.push_back(it.key());
  auto sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  EXPECT_EQ(got, sorted_keys);
  const std::string text = call("campaign_prices", {{"label", "Trois"}}).value;
  std::size_t at = 0;
  for (const auto& k : keys) {  // written in this order
    const auto found = text.find("\"" + k + "\":", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_EQ(rows[0]["productId"], a);
  EXPECT_EQ(rows[0]["clientKey"], "k-a");
  EXPECT_EQ(rows[0]["reference"], pa.reference);
  EXPECT_EQ(rows[0]["name"], pa.name);
  EXPECT_EQ(rows[0]["priceTtc"], "12.00");
  EXPECT_EQ(rows[1]["productId"], absent);
  EXPECT_EQ(rows[1]["reference"], "");
  EXPECT_EQ(rows[1]["name"], "Produit #99999999");
  EXPECT_EQ(rows[1]["priceTtc"], "");
  EXPECT_TRUE(rows[1]["clientKey"].is_null());
  EXPECT_TRUE(rows[1]["spec"].is_null());
  EXPECT_EQ(rows[2]["groupId"], 3);
  EXPECT_EQ(rows[2]["priceTtc"], "12.00");

  std::vector<std::string> ttc;
  for (const auto& r : ok("campaign_prices", {{"label", "Quatre"}})) ttc.push_back(r["priceTtc"]);
  // as the shop shows them: to the cent, half up
  EXPECT_EQ(ttc, (std::vector<std::string>{"0.13", "12.00"}));

  fake.clear_log();
  EXPECT_EQ(ok("campaign_prices", {{"label", "Trois "}}), Json::array());
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"GET /api/vrk_promos?campaign=Trois%20",
                                                      "GET /api/vrk_meta?output_format=JSON"}));

  // The overview: the shop's answer, every price member written.
  const Json overview = ok("promos_overview");
  std::vector<std::string> members;
  for (auto it = overview.begin(); it != overview.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members.size(), 4u);
  const std::string raw = call("promos_overview").value;
  EXPECT_TRUE(raw.starts_with(R"({"campaigns":[)")) << raw.substr(0, 40);
  EXPECT_LT(raw.find(R"("groups":)"), raw.find(R"("countries":)"));
  EXPECT_LT(raw.find(R"("countries":)"), raw.find(R"("prices":)"));
  bool seen = false;
  for (const auto& p : overview["prices"])
    if (p["productId"] == absent) {
      seen = true;
      EXPECT_EQ(p.size(), 20u);  // with the scope and the rule
      EXPECT_TRUE(p["clientKey"].is_null());
    }
  EXPECT_TRUE(seen);
  bool trois = false;
  for (const auto& c : overview["campaigns"])
    if (c["label"] == "Trois") {
      trois = true;
      EXPECT_EQ(c["count"], 3);
    }
  EXPECT_TRUE(trois);
}

TEST_F(PromosTest, CartRules) {
  const Json list = ok("cart_rules", {{"id", nullptr}});
  ASSERT_EQ(list["items"].size(), 8u);
  EXPECT_EQ(list["items"][1]["code"], "CODE2_%");
  EXPECT_EQ(ok("cart_rules"), list);  // no key: the list as well
  const Json usage = ok("cart_rules", {{"id", 2}});
  EXPECT_TRUE(usage.contains("orders") && usage.contains("carts"));
  EXPECT_EQ(usage["orders"].size(), list["items"][1]["orders"].get<std::size_t>());
  EXPECT_EQ(fake.targets(),
            (std::vector<std::string>{"GET /api/vrk_cart_rules?id=0", "GET /api/vrk_cart_rules?id=0",
                                      "GET /api/vrk_cart_rules?id=2"}));
}

TEST_F(PromosTest, PurgeAppliedWithACodeUsedMeanwhile) {
  const Json list = ok("cart_rules", {{"id", nullptr}})["items"];
  const Json a = ok("cart_rules_purge_preview", {{"nowLocal", "2026-01-01 00:00:00"}});
  EXPECT_EQ(a["label"], "Suppression de 2 codes promo périmés non utilisés");
  const Json want = {{{"id", 3},
                      {"code", "CODE3"},
                      {"name", "Noël « cadeau »"},
                      {"to", "2023-12-31 23:59:59"},
                      {"carts", list[2]["carts"]}},
                     {{"id", 6},
                      {"code", "CODE6"},
                      {"name", "Été_2023"},
                      {"to", "2023-12-31 23:59:59"},
                      {"carts", list[5]["carts"]}}};
  EXPECT_EQ(a["lines"], want);
  EXPECT_TRUE(call("cart_rules_purge_preview", {{"nowLocal", "2000-01-01"}})
                  .value.find(R"(,"label":"Suppression de 0 code promo périmé non utilisé","lines":[]})") !=
              std::string::npos);
  const Json purge = ok("cart_rules_purge_preview", {{"nowLocal", "2026-01-01 00:00:00"}});
  auto plan = shop()->plan_slot.take(purge["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "cart_rules_purge");
  EXPECT_EQ(plan->params, "");
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{3, "cartRuleDelete", "CODE3", ""},
                                                  {6, "cartRuleDelete", "CODE6", ""}}));

  const Json again = ok("cart_rules_purge_preview", {{"nowLocal", "2026-01-01 00:00:00"}});
  fake.control(HttpMethod::Post, "edit", {{"entity", "cart_rule"}, {"id", 3}, {"set", {{"orders", 1}}}});
  const Json run = ok("bulk_apply", {{"planId", again["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 1);
  EXPECT_EQ(run["report"]["conflicts"], 1);
  std::vector<std::uint64_t> left;
  const Json after = ok("cart_rules", {{"id", nullptr}});
  for (const auto& r : after["items"]) left.push_back(r["id"]);
  EXPECT_EQ(left, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 7, 8}));
  EXPECT_EQ(refusal("undo_preview", {{"actionId", run["actionId"]}}),
            "une suppression de codes promo ne s'annule pas : recréez les codes depuis l'export si besoin");
  EXPECT_EQ(refusal("cart_rules_purge_preview"),
            "invalid args `nowLocal` for command `cart_rules_purge_preview`: "
            "command cart_rules_purge_preview missing required key nowLocal");
}

// A campaign of three prices on two products, one of them in two customer groups, each
// with the snapshot the module gives (spec) and its client key.
class CampaignTest : public PromosTest {
 protected:
  static constexpr const char* june_from = "2025-06-01 00:00:00";
  static constexpr const char* june_to = "2025-06-30 23:59:59";
  static constexpr std::uint64_t base = vrk::engine::price_line_base;

  void SetUp() override {
    PromosTest::SetUp();
    a = free[0];
    b = free[1];
    prices = {add_spec_price("Soldes", a, 0, "k-a0"), add_spec_price("Soldes", a, 3, "k-a3"),
              add_spec_price("Soldes", b, 0, "k-b0")};
    products = {a, a, b};
    fake.clear_log();
  }
  std::uint64_t add_spec_price(const std::string& campaign, std::uint64_t product, std::uint64_t group,
                               const std::string& key, const std::string& from = june_from,
                               const std::string& to = june_to) {
    const Json spec = {{"clientKey", key},
                       {"campaign", campaign},
                       {"from", from},
                       {"to", to},
                       {"productId", product},
                       {"groupId", group},
                       {"reduction", "0.100000"},
                       {"reductionType", "percentage"}};
    return add_price({{"productId", product},
                      {"campaign", campaign},
                      {"clientKey", key},
                      {"groupId", group},
                      {"from", from},
                      {"to", to},
                      {"reduction", "0.100000"},
                      {"spec", spec.dump()}})["id"];
  }
  // The campaign's prices by id: product, group, period, client key.
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::string, std::string, std::string>>
  campaign(const std::string& label) {
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::string, std::string, std::string>>
        out;
    for (const auto& p : ok("campaign_prices", {{"label", label}}))
      out[p["id"]] = {p["productId"], p["groupId"], p["from"], p["to"],
                      p["clientKey"].is_string() ? p["clientKey"].get<std::string>() : ""};
    return out;
  }
  std::vector<Json> bulk_bodies() {
    std::vector<Json> out;
    for (const auto& e : fake.log())
      if (e["target"].get<std::string>().find("vrk_bulk") != std::string::npos)
        out.push_back(Json::parse(e["body"].get<std::string>()));
    return out;
  }
  std::string label_of(std::uint64_t product) {
    const auto p = cached({product}).at(0);
    return p.reference + " \u00B7 " + p.name;
  }
  // Every line of the action, in the detail and in the export, names its product.
  void expect_products_named(std::int64_t action, const std::string& kind) {
    const Json lines = ok("journal_detail", {{"actionId", action}, {"kind", kind}});
    ASSERT_EQ(lines.size(), 3u) << kind;
    std::vector<std::string> want, got;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(lines[i]["productId"], base + prices[i]) << kind;
      EXPECT_EQ(lines[i]["field"], "specificPrice");
      want.push_back(label_of(products[i]));
      got.push_back(lines[i]["label"]);
    }
    EXPECT_EQ(got, want) << kind;
    const std::string path = ok("journal_export", {{"actionId", action}, {"kind", kind}});
    const std::string csv = testing::read_file(path);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NE(csv.find("\r\n" + std::to_string(base + prices[i]) + ";" + want[i] + ";Prix spécifique;"),
                std::string::npos)
          << csv;
  }

  std::uint64_t a = 0, b = 0;
  std::vector<std::uint64_t> prices;    // the three price ids
  std::vector<std::uint64_t> products;  // the product of each
};

TEST_F(CampaignTest, DeletedThenUndone) {
  const Json preview = ok("campaign_delete_preview", {{"label", "Soldes"}});
  EXPECT_EQ(preview["label"], "Suppression de la campagne « Soldes »");
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(fake.targets(), std::vector<std::string>{"GET /api/vrk_promos?campaign=Soldes"});
  auto plan = waiting(preview["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo_delete");
  EXPECT_EQ(plan->params, R"({"campaign":"Soldes"})");
  ASSERT_EQ(plan->lines.size(), 3u);
  const auto before = campaign("Soldes");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->lines[i].id, base + prices[i]);
    EXPECT_EQ(plan->lines[i].new_, "");
    const Json old = Json::parse(plan->lines[i].old);
    EXPECT_EQ(old["productId"], products[i]);
    EXPECT_EQ(old["payload"]["clientKey"], std::get<4>(before.at(prices[i])));
  }

  const Json again = ok("campaign_delete_preview", {{"label", "Soldes"}});
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", again["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3);
  EXPECT_TRUE(campaign("Soldes").empty());
  // One request, two rows of product a then one of b.
  const auto bodies = bulk_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  std::vector<std::uint64_t> row_ids;
  for (const auto& r : bodies[0]["rows"]) {
    row_ids.push_back(r["id"]);
    EXPECT_EQ(r["set"]["specificPrice"]["delete"], true);
  }
  EXPECT_EQ(row_ids, products);
  expect_products_named(run["actionId"], "promo_delete");

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(undo["lines"], 3);
  EXPECT_EQ(ok("bulk_apply", {{"planId", undo["planId"]}})["report"]["ok"], 3);
  // Made again from their snapshots: new ids, the same products, groups, periods and keys.
  std::multiset<std::tuple<std::uint64_t, std::uint64_t, std::string, std::string, std::string>> was, now;
  for (const auto& [id, p] : before) was.insert(p);
  for (const auto& [id, p] : campaign("Soldes")) now.insert(p);
  EXPECT_EQ(now, was);
}

TEST_F(CampaignTest, RedatedWithAConflictThenUndone) {
  const Json preview =
      ok("campaign_dates_preview", {{"label", "Soldes"}, {"from", " 2025-07-01"}, {"to", "2025-07-31"}});
  EXPECT_EQ(preview["label"], "Campagne « Soldes » : nouvelles dates 01/07/2025 → 31/07/2025");
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"GET /api/vrk_meta?output_format=JSON",
                                                      "GET /api/vrk_promos?campaign=Soldes"}));
  auto plan = waiting(preview["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo_dates");
  EXPECT_EQ(plan->params, R"({"campaign":"Soldes","from":"2025-07-01 00:00:00","to":"2025-07-31 23:59:59"})");
  ASSERT_EQ(plan->lines.size(), 3u);
  EXPECT_EQ(plan->lines[0].id, base + prices[0]);
  EXPECT_EQ(
      plan->lines[0].new_,
      R"({"payload":{"clientKey":"k-a0","expect":{"from":"2025-06-01 00:00:00","to":"2025-06-30 23:59:59"},)"
      R"("update":{"from":"2025-07-01 00:00:00","to":"2025-07-31 23:59:59"}},"productId":)" +
          std::to_string(a) + "}");
  EXPECT_EQ(
      plan->lines[0].old,
      R"({"payload":{"clientKey":"k-a0","expect":{"from":"2025-07-01 00:00:00","to":"2025-07-31 23:59:59"},)"
      R"("update":{"from":"2025-06-01 00:00:00","to":"2025-06-30 23:59:59"}},"productId":)" +
          std::to_string(a) + "}");

  const Json again =
      ok("campaign_dates_preview", {{"label", "Soldes"}, {"from", "2025-07-01"}, {"to", "2025-07-31"}});
  // The second price of product a is re-dated in the shop meanwhile.
  fake.control(HttpMethod::Post, "edit",
               {{"entity", "specific_price"}, {"id", prices[1]}, {"set", {{"to", "2025-06-15 23:59:59"}}}});
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", again["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 2);
  EXPECT_EQ(run["report"]["conflicts"], 1);
  ASSERT_EQ(run["report"]["problems"].size(), 1u);
  EXPECT_EQ(run["report"]["problems"][0]["id"], base + prices[1]);
  EXPECT_EQ(run["report"]["problems"][0]["status"], "conflict");
  ASSERT_EQ(bulk_bodies().size(), 1u);
  const std::string july_from = "2025-07-01 00:00:00", july_to = "2025-07-31 23:59:59";
  auto now = campaign("Soldes");
  EXPECT_EQ(std::get<2>(now.at(prices[0])), july_from);
  EXPECT_EQ(std::get<3>(now.at(prices[0])), july_to);
  EXPECT_EQ(std::get<2>(now.at(prices[1])), june_from);
  EXPECT_EQ(std::get<3>(now.at(prices[1])), "2025-06-15 23:59:59");
  EXPECT_EQ(std::get<3>(now.at(prices[2])), july_to);
  const Json lines = ok("journal_detail", {{"actionId", run["actionId"]}, {"kind", "promo_dates"}});
  std::vector<std::string> statuses;
  for (const auto& l : lines) statuses.push_back(l["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "conflict", "ok"}));
  expect_products_named(run["actionId"], "promo_dates");

  // The undo takes the lines that were applied: back to June where July is still there.
  fake.control(HttpMethod::Post, "edit",
               {{"entity", "specific_price"}, {"id", prices[2]}, {"set", {{"from", ""}}}});
  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(undo["lines"], 2);
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["ok"], 1);
  EXPECT_EQ(undone["report"]["conflicts"], 1);
  now = campaign("Soldes");
  EXPECT_EQ(std::get<2>(now.at(prices[0])), june_from);
  EXPECT_EQ(std::get<3>(now.at(prices[0])), june_to);
  EXPECT_EQ(std::get<2>(now.at(prices[2])), "");
  EXPECT_EQ(std::get<3>(now.at(prices[2])), july_to);
}

TEST_F(CampaignTest, CopiedThenUndone) {
  const Json preview =
      ok("campaign_duplicate_preview",
         {{"label", "Soldes"}, {"newLabel", " Soldes été "}, {"from", "2099-07-01"}, {"to", "2099-07-31"}});
  EXPECT_EQ(preview["label"], "Campagne « Soldes été » (copie de « Soldes ») : 01/07/2099 → 31/07/2099");
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(fake.targets(),
            (std::vector<std::string>{"GET /api/vrk_promos", "GET /api/vrk_promos?campaign=Soldes"}));
  auto plan = waiting(preview["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "promo");
  EXPECT_EQ(
      plan->params,
      R"({"campaign":"Soldes été","copyOf":"Soldes","from":"2099-07-01 00:00:00","to":"2099-07-31 23:59:59"})");
  ASSERT_EQ(plan->lines.size(), 3u);
  const Json first = Json::parse(plan->lines[0].new_);
  const std::string key = first["payload"]["clientKey"];
  ASSERT_TRUE(key.starts_with("d"));
  const std::string stamp = key.substr(0, key.rfind('-') + 1);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->lines[i].id, base + prices[i]);
    EXPECT_EQ(plan->lines[i].old, "");
    const Json wrapped = Json::parse(plan->lines[i].new_);
    EXPECT_EQ(wrapped["productId"], products[i]);
    // Every member of the spec kept but the key, the campaign and the period.
    const Json want = {{"clientKey", stamp + std::to_string(prices[i])},
                       {"campaign", "Soldes été"},
                       {"from", "2099-07-01 00:00:00"},
                       {"to", "2099-07-31 23:59:59"},
                       {"productId", products[i]},
                       {"groupId", i == 1 ? 3 : 0},
                       {"reduction", "0.100000"},
                       {"reductionType", "percentage"}};
    EXPECT_EQ(wrapped["payload"], want);
  }

  const Json again =
      ok("campaign_duplicate_preview",
         {{"label", "Soldes"}, {"newLabel", "Soldes été"}, {"from", "2099-07-01"}, {"to", "2099-07-31"}});
  const Json run = ok("bulk_apply", {{"planId", again["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3);
  std::multiset<std::pair<std::uint64_t, std::uint64_t>> copies;
  for (const auto& [id, p] : campaign("Soldes été")) {
    copies.insert({std::get<0>(p), std::get<1>(p)});
    EXPECT_EQ(std::get<2>(p), "2099-07-01 00:00:00");
  }
  EXPECT_EQ(copies, (std::multiset<std::pair<std::uint64_t, std::uint64_t>>{{a, 0}, {a, 3}, {b, 0}}));
  EXPECT_EQ(campaign("Soldes").size(), 3u);
  expect_products_named(run["actionId"], "promo");
  EXPECT_EQ(refusal("campaign_duplicate_preview",
                    {{"label", "Soldes"}, {"newLabel", "Soldes été"}, {"from", ""}, {"to", ""}}),
            "la campagne « Soldes été » existe déjà");

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(ok("bulk_apply", {{"planId", undo["planId"]}})["report"]["ok"], 3);
  EXPECT_TRUE(campaign("Soldes été").empty());
  EXPECT_EQ(campaign("Soldes").size(), 3u);
}

TEST_F(CampaignTest, ADamagedLineIsNotSent) {
  const std::string profile = shop()->profile.id;
  const std::string good = vrk::engine::wrap_price_text(a, R"({"clientKey":"k-a0"})");
  const auto action =
      journal_action(profile, "promo_delete", "Suppression de la campagne « Soldes »",
                     {{base + prices[0], "specificPrice", R"({"payload":{"clientKey":"k-a0"}})", ""},
                      {base + prices[1], "specificPrice", good, ""}},
                     {{"error", static_cast<std::int64_t>(base + prices[0]), "refusé"},
                      {"ok", static_cast<std::int64_t>(base + prices[1]), std::nullopt}});
  const Json retry = ok("journal_retry_preview", {{"actionId", action}, {"force", false}});
  EXPECT_EQ(retry["lines"], 1);
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", retry["planId"]}});
  EXPECT_TRUE(bulk_bodies().empty());
  EXPECT_EQ(run["report"]["ok"], 0);
  EXPECT_EQ(run["report"]["errors"], 1);
  EXPECT_EQ(
      run["report"]["problems"],
      Json::parse(
          R"([{"id":)" + std::to_string(base + prices[0]) +
          R"(,"status":"error","message":"ligne de prix spécifique illisible","current":null,"label":""}])"));
  const Json lines = ok("journal_detail", {{"actionId", run["actionId"]}, {"kind", "retry"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "error");
  EXPECT_EQ(lines[0]["message"], "ligne de prix spécifique illisible");
  EXPECT_EQ(lines[0]["label"], "");
  const Json actions = ok("journal_list");
  EXPECT_EQ(actions[0]["id"], run["actionId"]);
  EXPECT_EQ(actions[0]["errors"], 1);
  EXPECT_EQ(campaign("Soldes").size(), 3u);
}

TEST_F(CampaignTest, EdgeCases) {
  // A second campaign on one product: a price without snapshot nor key, one with only its
  // start on the June period; a third one, open.
  const std::uint64_t c = free[2];
  const std::uint64_t with_spec = add_spec_price("Mixte", c, 0, "k-m1");
  add_price({{"productId", c}, {"campaign", "Mixte"}, {"to", june_to}});
  const std::uint64_t half = add_spec_price("Mixte", c, 4, "k-m3", june_from, "");
  add_spec_price("Ouverte", c, 0, "k-o", "", "");
  std::string long_label;
  for (int i = 0; i < 128; ++i) long_label += "é";
  const std::string same_dates =
      "choisissez d'autres dates : PrestaShop refuse deux prix identiques sur la même période";
  const std::string no_label = "donnez une étiquette à la copie (128 caractères au plus)";
  const std::string today = local_now_text().substr(0, 10);
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string refusal;  // empty: a plan
    std::uint64_t lines;
    std::vector<std::uint64_t> ids;  // the prices of the plan's lines, when checked
    std::string label;
  };
  auto dates = [](const char* label, const char* from, const char* to) {
    return Json{{"label", label}, {"from", from}, {"to", to}};
  };
  auto copy = [](const char* label, const std::string& new_label, const char* from, const char* to) {
    return Json{{"label", label}, {"newLabel", new_label}, {"from", from}, {"to", to}};
  };
  const std::vector<Case> cases = {
      {"deletion of no campaign",
       "campaign_delete_preview",
       {{"label", "Personne"}},
       "",
       0,
       {},
       "Suppression de la campagne « Personne »"},
      {"deletion, trailing space kept",
       "campaign_delete_preview",
       {{"label", "Soldes "}},
       "",
       0,
       {},
       "Suppression de la campagne « Soldes  »"},
      {"deletion without snapshot",
       "campaign_delete_preview",
       {{"label", "Mixte"}},
       "",
       2,
       {with_spec, half},
       ""},
      {"dates of no campaign",
       "campaign_dates_preview",
       dates("Personne", "", ""),
       "",
       0,
       {},
       "Campagne « Personne » : nouvelles dates … → …"},
      {"dates: bad day",
       "campaign_dates_preview",
       dates("Soldes", "2025-02-32", ""),
       "date invalide",
       0,
       {},
       ""},
      {"dates: end first",
       "campaign_dates_preview",
       dates("Soldes", "2025-07-02", "2025-07-01"),
       "la date de fin précède la date de début",
       0,
       {},
       ""},
      {"dates both empty",
       "campaign_dates_preview",
       dates("Soldes", "", ""),
       "",
       3,
       {prices[0], prices[1], prices[2]},
       "Campagne « Soldes » : nouvelles dates … → …"},
      {"dates both empty, already open", "campaign_dates_preview", dates("Ouverte", "", ""), "", 0, {}, ""},
      {"dates: same period, no key, one side",
       "campaign_dates_preview",
       dates("Mixte", "2025-06-01", "2025-06-30"),
       "",
       1,
       {half},
       "Campagne « Mixte » : nouvelles dates 01/06/2025 → 30/06/2025"},
      {"copy of 128 accented characters",
       "campaign_duplicate_preview",
       copy("Soldes", long_label, "", ""),
       "",
       3,
       {},
       ""},
      {"copy of 129",
       "campaign_duplicate_preview",
       copy("Soldes", long_label + "é", "", ""),
       no_label,
       0,
       {},
       ""},
      {"copy of spaces", "campaign_duplicate_preview", copy("Soldes", "   ", "", ""), no_label, 0, {}, ""},
      {"copy under the source label",
       "campaign_duplicate_preview",
       copy("Soldes", " Soldes", "", ""),
       "la campagne « Soldes » existe déjà",
       0,
       {},
       ""},
      {"copy under another campaign",
       "campaign_duplicate_preview",
       copy("Soldes", "Black Friday", "", ""),
       "la campagne « Black Friday » existe déjà",
       0,
       {},
       ""},
      {"copy: bad date",
       "campaign_duplicate_preview",
       copy("Soldes", "Neuve", "2025-7-01", ""),
       "date invalide",
       0,
       {},
       ""},
      {"copy on the same period",
       "campaign_duplicate_preview",
       copy("Soldes", "Neuve", "2025-06-01", "2025-06-30"),
       same_dates,
       0,
       {},
       ""},
      {"copy of open prices, no dates",
       "campaign_duplicate_preview",
       copy("Ouverte", "Neuve", "", ""),
       same_dates,
       0,
       {},
       ""},
      {"copy without snapshot, one side equal",
       "campaign_duplicate_preview",
       copy("Mixte", "Neuve", "2025-06-01", "2099-06-29"),
       "",
       2,
       {with_spec, half},
       "Campagne « Neuve » (copie de « Mixte ») : 01/06/2025 → 29/06/2099"},
      {"copy already over",
       "campaign_duplicate_preview",
       copy("Soldes", "Neuve", "2020-01-01", "2020-01-07"),
       "la copie serait déjà terminée : choisissez d'autres dates",
       0,
       {},
       ""},
      {"copy ending today",
       "campaign_duplicate_preview",
       copy("Soldes", "Neuve", "", today.c_str()),
       "",
       3,
       {},
       "Campagne « Neuve » (copie de « Soldes ») : … → " + full_date(today)},
  };
  for (const auto& k : cases) {
    const auto before = shop()->plan_slot.waiting_id();
    if (!k.refusal.empty()) {
      EXPECT_EQ(refusal(k.command, k.args), k.refusal) << k.what;
      EXPECT_EQ(shop()->plan_slot.waiting_id(), before) << k.what;
      continue;
    }
    const Json answer = ok(k.command, k.args);
    EXPECT_EQ(answer["lines"], k.lines) << k.what;
    if (!k.label.empty()) {
      EXPECT_EQ(answer["label"], k.label) << k.what;
    }
    auto plan = waiting(answer["planId"]);
    ASSERT_TRUE(plan) << k.what;
    EXPECT_EQ(plan->lines.size(), k.lines) << k.what;
    if (k.ids.empty()) continue;
    std::vector<std::uint64_t> ids;
    for (const auto& l : plan->lines) ids.push_back(l.id - base);
    EXPECT_EQ(ids, k.ids) << k.what;
  }

  // Bad dates are refused before the module is asked; the module is asked on every call.
  fake.clear_log();
  EXPECT_EQ(refusal("campaign_dates_preview", dates("Soldes", "2025-13-01", "")), "date invalide");
  EXPECT_TRUE(fake.targets().empty());
  fake.config({{"capabilities", {"promos"}}});
  const std::string outdated =
      "modifier les dates d'une campagne : mettez à jour le module Kelvaro (0.19.0 ou plus)";
  EXPECT_EQ(refusal("campaign_dates_preview", dates("Soldes", "2025-07-01", "")), outdated);
  EXPECT_EQ(fake.targets(), std::vector<std::string>{"GET /api/vrk_meta?output_format=JSON"});
  fake.config({{"capabilities", {"promos", "promos.dates"}}});
  EXPECT_EQ(ok("campaign_dates_preview", dates("Soldes", "2025-07-01", ""))["lines"], 3);
}

class PromosNoShopTest : public testing::ShopTest {};

TEST_F(PromosNoShopTest, EveryCommandNeedsAnOpenShop) {
  const std::pair<const char*, Json> calls[] = {
      {"promos_overview", Json::object()},
      {"campaign_prices", {{"label", "x"}}},
      {"promo_preview", {{"ids", Json::array()}, {"op", promo_op("x")}}},
      {"cart_rules", {{"id", nullptr}}},
      {"cart_rules_purge_preview", {{"nowLocal", ""}}},
      {"campaign_delete_preview", {{"label", "x"}}},
      {"campaign_dates_preview", {{"label", "x"}, {"from", ""}, {"to", ""}}},
      {"campaign_duplicate_preview", {{"label", "x"}, {"newLabel", "y"}, {"from", ""}, {"to", ""}}},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(refusal(cmd, args), "aucune boutique ouverte") << cmd;
}

}  // namespace
}  // namespace vrk::app
