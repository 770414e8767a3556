// The combination commands through the dispatcher against the fake shop: the grid read
// 500 products a call, the bulk edits applied per product and checked per combination
// by the shop, and the images of combinations replaced and undone.
#include <gtest/gtest.h>

#include <algorithm>

#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

// The edits go through the dispatcher, while in_shop() and shop_write() use the session's
// connector directly. That lets a test read the shop's real state, or change it behind the back of
// a plan already made.
class CombosCommandsTest : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    open(fake);
  }
  // A failed read is recorded and answered with an empty result, so the test goes on instead of
  // dereferencing an error. Callers therefore check the sizes they need.
  vrk::records::Combinations in_shop(std::vector<std::uint64_t> products) {
    auto c = shop()->connector->get_combinations(products);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : vrk::records::Combinations{};
  }
  // Products of the fake without any combination.
  std::vector<std::uint64_t> plain_products(std::size_t n) {
    // Only the first 120 products are searched, so fewer than n may come back; each caller asserts
    // the number it got.
    const auto ids = first_ids(120);
    const auto combos = in_shop(ids);
    std::vector<std::uint64_t> out;
    for (auto id : ids) {
      const bool has = std::any_of(combos.combinations.begin(), combos.combinations.end(),
                                   [&](const auto& c) { return c.product_id == id; });
      if (!has && out.size() < n) out.push_back(id);
    }
    return out;
  }
  // Writes straight to the shop, as another program would.
  void shop_write(std::uint64_t product, Json combinations) {
    vrk::records::BulkRequest r;
    r.entity = "product";
    r.rows.push_back({product, {{"combinations", std::move(combinations)}}, {}, false});
    // The write bypasses plans and journal, so a preview made earlier still holds the old values.
    auto a = shop()->connector->post_bulk(r);
    // An ASSERT here leaves only this helper; the test that called it continues and is marked as
    // failed.
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_EQ(a->results.at(0).status, vrk::records::RowStatus::ok);
  }
  void add_combinations(std::uint64_t product, int n) {
    // Each i gives a different pair of attributes: 0 gives {1, 10}, 5 gives {2, 11} and 9 gives
    // {2, 12}. Quantities start at 10, so taking one off twice never reaches zero.
    Json create = Json::array();
    for (int i = 0; i < n; ++i)
      create.push_back({{"attributeIds", {1 + i % 4, 10 + i / 4}},
                        {"reference", "R" + std::to_string(product) + "-" + std::to_string(i)},
                        {"quantity", 10 + i},
                        {"priceImpact", "0"}});
    shop_write(product, {{"create", create}});
  }
  std::vector<Json> requests(const std::string& route) {
    std::vector<Json> out;
    // Whole log entries are kept, in the order of the log, so a test can count the requests and
    // also read their bodies.
    for (const auto& e : fake.log())
      if (e["target"].get<std::string>().find(route) != std::string::npos) out.push_back(e);
    return out;
  }
  std::vector<std::uint64_t> ids_of(const std::vector<vrk::records::CombinationRow>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& c : rows) out.push_back(c.id);
    return out;
  }

  vrk::testing::FakeShop fake;
};

TEST_F(CombosCommandsTest, GridOf1200ProductsAsksThreeTimes) {
  // Each body holds one combination of one product. Group 1 and its value "42" are the same each
  // time, but the group's name differs, which shows how the grid merges the answers.
  const auto answer = [](std::uint64_t product, const char* group) {
    Json groups = Json::array({{{"id", 1},
                                {"name", group},
                                {"isColor", false},
                                {"values", Json::array({{{"id", 1}, {"name", "42"}, {"color", ""}}})}}});
    Json combo = {{"id", product * 10}, {"productId", product}, {"reference", "X"},
                  {"ean13", ""},        {"priceImpact", "0"},   {"quantity", 1},
                  {"default", true},    {"attributeIds", {1}},  {"imageIds", Json::array()}};
    return Json{{"groups", groups}, {"combinations", {combo}}, {"images", Json::array()}}.dump();
  };
  const char* groups[] = {"Taille", "Couleur", "Pointure"};
  const std::uint64_t products[] = {3, 700, 1150};
  fake.clear_log();
  // Each prepared answer serves one request, so three calls get them in turn. The products fit the
  // calls: 3 lies in 1 to 500, 700 in 501 to 1000 and 1150 in 1001 to 1200.
  for (int i = 0; i < 3; ++i)
    fake.fault({{"route", "vrk_combinations"},
                {"status", 200},
                {"body", answer(products[i], groups[i])},
                {"times", 1}});
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 1200; ++id) ids.push_back(id);
  const Json grid = ok("combos_grid", {{"productIds", ids}});

  std::vector<std::size_t> asked;
  for (const auto& e : requests("vrk_combinations?products=")) {
    const std::string t = e["target"];
    // The 9 skips "products=" itself. The next line cuts at the first "&", or keeps everything if
    // there is none.
    std::string list = t.substr(t.find("products=") + 9);
    list = list.substr(0, list.find('&'));
    // A list with n commas holds n + 1 ids.
    asked.push_back(1 + std::count(list.begin(), list.end(), ','));
  }
  // 1200 ids make two full calls of 500 and a last one of 200.
  EXPECT_EQ(asked, (std::vector<std::size_t>{500, 500, 200}));
  ASSERT_EQ(grid["rows"].size(), 3u);
  // The three answers call group 1 Taille, Couleur and Pointure. The last name wins, and it
  // applies to all rows, including those from the earlier answers.
  for (const auto& r : grid["rows"]) EXPECT_EQ(r["label"], "Pointure 42");
  EXPECT_EQ(grid["groups"][0]["name"], "Pointure");
  // Only three of the 1200 products have a combination, which leaves 1197 simple ones.
  EXPECT_EQ(grid["simple"], 1197);
  // This product is named by its id, and its final price stays empty rather than showing a zero.
  EXPECT_EQ(grid["rows"][2]["productName"], "Produit #1150");
  EXPECT_EQ(grid["rows"][2]["finalTtc"], "");
}

TEST_F(CombosCommandsTest, InfoOfOneProduct) {
  const auto ids = first_ids(120);
  const auto combos = in_shop(ids);
  ASSERT_FALSE(combos.combinations.empty());
  // The product comes from a combination the shop returned, so it has at least one.
  const std::uint64_t product = combos.combinations[0].product_id;
  const Json info = ok("combinations_info", {{"productId", product}});
  const auto cached_product = cached({product}).at(0);
  // The reference and the name must be the cached ones, whereas the combinations are compared with
  // a direct read of the shop.
  EXPECT_EQ(info["reference"], cached_product.reference);
  EXPECT_EQ(info["name"], cached_product.name);
  EXPECT_EQ(info["groups"].size(), combos.groups.size());
  std::size_t expected = 0;
  // The comparison adds 1 for each combination of this product and 0 for the others.
  for (const auto& c : combos.combinations) expected += c.product_id == product;
  EXPECT_EQ(info["combinations"].size(), expected);
  // A product id that is no number is refused with a message that names the parameter.
  EXPECT_EQ(refusal("combinations_info", {{"productId", "x"}}).find("productId") != std::string::npos, true);
}

TEST_F(CombosCommandsTest, StockAdjustAppliedPerProductThenConflict) {
  // Starting from products without combinations, the 30 found below are exactly the ones added
  // here, 10 for each product.
  const auto products = plain_products(3);
  ASSERT_EQ(products.size(), 3u);
  for (auto p : products) add_combinations(p, 10);
  const auto before = in_shop(products).combinations;
  ASSERT_EQ(before.size(), 30u);
  const auto ticked = ids_of(before);
  const Json op = {{"kind", "stock"}, {"mode", "adjust"}, {"value", -1}, {"floorZero", false}};

  const Json preview = ok("combos_preview", {{"productIds", products}, {"comboIds", ticked}, {"op", op}});
  // The preview counts combinations in changed and products apart, and the run's report counts
  // products: 30 combinations end as 3 rows marked ok.
  EXPECT_EQ(preview["changed"], 30);
  EXPECT_EQ(preview["products"], 3);
  EXPECT_EQ(preview["label"], "Déclinaisons : stock (30 modifiées)");
  fake.clear_log();
  const Json run = ok("bulk_apply", {{"planId", preview["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3);
  const auto posts = requests("vrk_bulk");
  ASSERT_EQ(posts.size(), 1u);
  const Json sent = Json::parse(posts[0]["body"].get<std::string>());
  EXPECT_EQ(sent["entity"], "product");
  ASSERT_EQ(sent["rows"].size(), 3u);
  // Each update carries the quantity seen at the preview as expect, next to the new one. This is
  // what lets the shop notice a change made in between.
  EXPECT_EQ(sent["rows"][0]["set"]["combinations"]["update"][0],
            Json({{"id", before[0].id},
                  {"set", {{"quantity", before[0].quantity - 1}}},
                  {"expect", {{"quantity", before[0].quantity}}}}));
  const auto after = in_shop(products).combinations;
  ASSERT_EQ(after.size(), 30u);
  // The two lists are compared by index, which relies on the shop answering in the same order both
  // times.
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].quantity, before[i].quantity - 1);

  // Meanwhile one combination of the second product changes in the shop.
  const Json again = ok("combos_preview", {{"productIds", products}, {"comboIds", ticked}, {"op", op}});
  const auto changed =
      std::find_if(after.begin(), after.end(), [&](const auto& c) { return c.product_id == products[1]; });
  // This write comes after the second preview, so the plan is now out of date. A combination
  // created with 10 stood at 9 after the first run; the plan expects 9, but the shop now holds 99.
  shop_write(products[1],
             {{"update", {{{"id", changed->id}, {"set", {{"quantity", 99}}}, {"expect", nullptr}}}}});
  const Json second = ok("bulk_apply", {{"planId", again["planId"]}});
  // One differing combination makes its whole product a conflict, while the other two products are
  // still applied.
  EXPECT_EQ(second["report"]["ok"], 2);
  EXPECT_EQ(second["report"]["conflicts"], 1);
  std::vector<std::string> statuses;
  for (const auto& l : ok("journal_detail", {{"actionId", second["actionId"]}, {"kind", "combos_bulk"}}))
    statuses.push_back(std::to_string(l["productId"].get<std::uint64_t>()) + ":" +
                       l["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{std::to_string(products[0]) + ":ok",
                                                std::to_string(products[1]) + ":conflict",
                                                std::to_string(products[2]) + ":ok"}));
  for (const auto& c : in_shop(products).combinations) {
    const auto was = std::find_if(after.begin(), after.end(), [&](const auto& a) { return a.id == c.id; });
    // The changed combination keeps its 99, the nine others of that product stay as they were
    // because the row is refused as a whole, and those of the other two products lose one.
    const std::int64_t expected = c.id == changed->id           ? 99
                                  : c.product_id == products[1] ? was->quantity
                                                                : was->quantity - 1;
    EXPECT_EQ(c.quantity, expected) << c.id;
  }
}

TEST_F(CombosCommandsTest, ImagesReplacedThenUndone) {
  const auto products = plain_products(1);
  ASSERT_EQ(products.size(), 1u);
  const std::uint64_t product = products[0];
  add_combinations(product, 2);
  const auto shop_data = in_shop({product});
  ASSERT_EQ(shop_data.combinations.size(), 2u);
  ASSERT_GE(shop_data.images.size(), 1u);
  const std::uint64_t image = shop_data.images.back().id;
  const auto ticked = ids_of(shop_data.combinations);

  // The images are keyed by product id, written as text. The same image is given twice on purpose:
  // the preview and the shop must both show it once.
  const Json preview = ok("combos_images_preview", {{"productIds", {product}},
                                                    {"comboIds", ticked},
                                                    {"images", {{std::to_string(product), {image, image}}}}});
  EXPECT_EQ(preview["changed"], 2);
  EXPECT_EQ(preview["label"], "Déclinaisons : images (2 modifiées)");
  EXPECT_EQ(preview["lines"][0]["before"], "aucune");
  // The preview names an image by its position, not by its id.
  EXPECT_EQ(preview["lines"][0]["after"], "image " + std::to_string(shop_data.images.back().position));
  const Json run = ok("bulk_apply", {{"planId", preview["planId"]}});
  // Both combinations belong to one product, so the report counts a single row, and the undo below
  // has a single line.
  EXPECT_EQ(run["report"]["ok"], 1);
  for (const auto& c : in_shop({product}).combinations)
    EXPECT_EQ(c.image_ids, std::vector<std::uint64_t>{image});

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  EXPECT_EQ(undo["lines"], 1);
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["ok"], 1);
  // The combinations had no image before the run, so the undo must empty their lists again.
  for (const auto& c : in_shop({product}).combinations) EXPECT_TRUE(c.image_ids.empty());
}

TEST_F(CombosCommandsTest, ImagesRefusedWithoutTheCapability) {
  // The shop now reports capabilities that do not include images of combinations.
  fake.config({{"capabilities", {"pages.before", "bulk.price"}}});
  fake.clear_log();
  EXPECT_EQ(refusal("combos_images_preview",
                    {{"productIds", first_ids(3)}, {"comboIds", Json::array()}, {"images", Json::object()}}),
            "images des déclinaisons : mettez à jour le module Kelvaro (0.21.0 ou plus)");
  // The gate comes first: one request for the capabilities, and no combinations are read for a
  // refused preview.
  EXPECT_TRUE(requests("vrk_combinations").empty());
  EXPECT_EQ(requests("vrk_meta").size(), 1u);
  // The key "a" is no product id. The capability is still absent, yet the answer is about the
  // argument, so the arguments are read before the gate is asked.
  const std::string bad =
      refusal("combos_images_preview", {{"productIds", {1}}, {"comboIds", {1}}, {"images", {{"a", {1}}}}});
  EXPECT_NE(bad.find("images"), std::string::npos) << bad;
  EXPECT_NE(bad.find("expected a product id"), std::string::npos) << bad;
}

}  // namespace
}  // namespace vrk::app
