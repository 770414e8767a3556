#include <gtest/gtest.h>

#include "vrk/shop/requirements.hpp"

namespace vrk::shop {
namespace {

TEST(Requirements, EightScopesAndTwelveWebserviceRows) {
  const std::string json = requirements_to_json();
  EXPECT_TRUE(json.starts_with(
      R"({"scopes":["product_read","product_write","category_read","category_write",)"
      R"("customer_read","customer_write","vrk_read","vrk_write"],)"
      R"("webservice":[["products",["get","put","post"]],["combinations",["get","put","post"]],)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"(["vrk_bulk",["post"]],["vrk_categories",["get"]]]})")) << json;
  EXPECT_EQ(webservice_permissions().size(), 12u);
  EXPECT_EQ(webservice_permissions()[4].methods,
            (std::vector<std::string_view>{"get", "post", "delete"}));
}

}  // namespace
}  // namespace vrk::shop
