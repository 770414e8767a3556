/*
 * Checks the JSON text that write_json gives for result records. Each test fills its records in
 * memory and compares the output with literal text, so member names, member order, escaping and
 * number form are all fixed here. Default-built records cover the empty shapes. The tests share no
 * state, and a change to a record's members or their order has to be matched in the expected
 * strings.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vrk/records/results.hpp"

namespace vrk::records {
namespace {

using base::write_json;

// The values go in by position, so they must follow the order of GridRow's members. The member
// written as noCategory is not given here and keeps its default, which the expected text shows as
// false.
GridRow sample_row() {
  return {7, "R-1", "Bol \"vert\"", "Cuisine", "12.30", "14.760000", "5.000000", std::nullopt, -3, "", true, 0};
}

TEST(ResultWriters, GridRowAndPage) {
  const std::string row =
      R"({"id":7,"reference":"R-1","name":"Bol \"vert\"","category":"Cuisine","price":"12.30",)"
      R"("priceTtc":"14.760000","wholesalePrice":"5.000000","margin":null,"quantity":-3,"ean13":"",)"
      R"("active":true,"imageId":0,"noCategory":false})";
  EXPECT_EQ(write_json(sample_row()), row);
  EXPECT_EQ(write_json(GridPage{1, {sample_row()}}), R"({"total":1,"rows":[)" + row + "]}");
  EXPECT_EQ(write_json(GridPage{}), R"({"total":0,"rows":[]})");
  auto with_margin = sample_row();
  with_margin.margin = "59.3";
  // A set margin is written as quoted text, where an empty one gave null above. The search string
  // includes both neighbours, so the member's place is checked as well as its value.
  EXPECT_NE(write_json(with_margin).find(R"("wholesalePrice":"5.000000","margin":"59.3","quantity":-3)"),
            std::string::npos);
}

TEST(ResultWriters, SelectionCategoriesPositions) {
  EXPECT_EQ(write_json(CatalogSelection{{3, 4}, {9}, {2, "15.00", "7.50", -1}}),
            R"({"ids":[3,4],"hidden":[9],"stats":{"count":2,"sumPrice":"15.00","avgPrice":"7.50","sumStock":-1}})");
  EXPECT_EQ(write_json(SelectionStats{}), R"({"count":0,"sumPrice":"0","avgPrice":"0","sumStock":0})");
  // `position` is written after `selected` whatever the in-memory order
  EXPECT_EQ(write_json(std::vector<CategoryNode>{{3, 2, "Bols", 2, 5, true, false, 1, 40}}),
            R"([{"id":3,"parentId":2,"name":"Bols","depth":2,"active":true,"isRoot":false,"selected":1,)"
            R"("position":5,"products":40}])");
  EXPECT_EQ(write_json(std::vector<CategoryNode>{}), "[]");
  EXPECT_EQ(write_json(CatalogPositions{{0, 12}, {5, 5}}), R"({"positions":[0,12],"hidden":[5,5]})");
}

TEST(ResultWriters, StockReportFloats) {
  // In doubles 0.1 + 0.2 is not exactly 0.3, so the expected 0.30000000000000004 proves that no
  // digits are rounded away. The whole number 1250 must still be written as 1250.0.
  StockRow total{"Total", 3, 2, 10, 1250, 0.1 + 0.2, 1, 1, 0};
  // JSON has no NaN, so this cost must come out as null.
  StockRow odd{"Bols", 1, 0, 0, std::numeric_limits<double>::quiet_NaN(), 12.5, 0, 0, 1};
  EXPECT_EQ(write_json(StockReport{total, {odd}}),
            R"({"total":{"label":"Total","products":3,"active":2,"units":10,"valueCost":1250.0,)"
            R"("valueRetail":0.30000000000000004,"outOfStock":1,"negative":1,"noCost":0},)"
            R"("byCategory":[{"label":"Bols","products":1,"active":0,"units":0,"valueCost":null,)"
            R"("valueRetail":12.5,"outOfStock":0,"negative":0,"noCost":1}]})");
}

TEST(ResultWriters, StatusAndOverview) {
  EXPECT_EQ(write_json(CatalogStatus{"p1", "Boutique", "https://x", "Poste", 12, std::nullopt, true}),
            R"({"profileId":"p1","name":"Boutique","url":"https://x","station":"Poste","count":12,)"
            R"("lastSyncAt":null,"needsFullSync":true})");
  // Unset optionals are written as null and empty lists as [], never left out.
  EXPECT_EQ(write_json(ActivityOverview{}), R"({"activities":[],"products":0,"catalogSyncedAt":null,"sales":null})");
  ActivityOverview o;
  o.activities = {
      Activity{"catalog", "Catalogue", false, true, 3, 9, 1700, 1800, "3 produits copiés", std::nullopt}};
  o.products = 4;
  o.catalog_synced_at = -5;
  o.sales = SalesCacheSummary{3, 2, std::nullopt};
  // Each activity's members in the registry's order, not in byte order.
  EXPECT_EQ(write_json(o),
            R"({"activities":[{"kind":"catalog","label":"Catalogue","running":false,"full":true,)"
            R"("done":3,"total":9,"startedAt":1700,"finishedAt":1800,"summary":"3 produits copiés",)"
            R"("error":null}],"products":4,"catalogSyncedAt":-5,)"
            R"("sales":{"orders":3,"customers":2,"syncedAt":null}})");
}

}  // namespace
}  // namespace vrk::records
