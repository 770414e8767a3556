// The record of the scopes an Admin API shop does not declare, as settings.db keeps it: what it
// reads back, and what it reads as none.
#include <gtest/gtest.h>

#include "catalog/admin_api_scopes.hpp"

namespace vrk::app {
namespace {

using vrk::conn_ps9::UnknownScopes;

TEST(UnknownScopesRecord, ReadBackOrNone) {
  const UnknownScopes ps9{"9.0.0", "1.5.0", {"category_read", "customer_write"}};
  EXPECT_EQ(unknown_scopes_text(ps9),
            R"({"moduleVersion":"1.5.0","psVersion":"9.0.0","scopes":["category_read","customer_write"]})");
  EXPECT_EQ(unknown_scopes_text(std::nullopt), "null");
  struct Row {
    std::string text;
    std::optional<UnknownScopes> want;
  };
  const std::vector<Row> rows = {
      {unknown_scopes_text(ps9), ps9},
      {R"({"psVersion":"9.0.0","moduleVersion":"1.5.0","scopes":[]})", UnknownScopes{"9.0.0", "1.5.0", {}}},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"[]", std::nullopt},
      {R"({"psVersion":"9.0.0","scopes":["a"]})", std::nullopt},
      {R"({"psVersion":9,"moduleVersion":"1.5.0","scopes":["a"]})", std::nullopt},
      {R"({"psVersion":"9.0.0","moduleVersion":"1.5.0","scopes":"a"})", std::nullopt},
      {R"({"psVersion":"9.0.0","moduleVersion":"1.5.0","scopes":["a",1]})", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(unknown_scopes_from_text(row.text), row.want) << row.text;
  EXPECT_EQ(unknown_scopes_key("p42"), "admin_api_scopes:p42");
}

}  // namespace
}  // namespace vrk::app
