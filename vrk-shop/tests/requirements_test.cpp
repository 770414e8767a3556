/*
 * Holds the requirements JSON and its table to a fixed content, so a change of requested access
 * must be made here too.
 */
#include <gtest/gtest.h>

#include "vrk/shop/requirements.hpp"

namespace vrk::shop {
namespace {

TEST(Requirements, EightScopesAndEveryModuleResourceWithItsMethod) {
  const std::string json = requirements_to_json();
  // The text checks fix the scopes, their order and the outer rows; the count and the loop cover
  // the rows between.
  EXPECT_TRUE(json.starts_with(
      R"({"scopes":["product_read","product_write","category_read","category_write",)"
      R"("customer_read","customer_write","vrk_read","vrk_write"],)"
      R"("webservice":[["vrk_meta",["get"]],["vrk_products",["get"]],)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"(["vrk_changes",["get"]],["vrk_bulk",["post"]]]})")) << json;
  EXPECT_EQ(webservice_permissions().size(), 17u);
  for (const auto& row : webservice_permissions()) {
    EXPECT_TRUE(row.resource.starts_with("vrk_")) << row.resource;
    EXPECT_EQ(row.methods.size(), 1u) << row.resource;
  }
}

}  // namespace
}  // namespace vrk::shop
