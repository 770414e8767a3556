/*
 * Checks the index parser and the permission helpers built on it, without any network. Most tests
 * run a table or list of inputs through one function, and a parsed index is flattened to a
 * comma-separated string so that a row can state its result as text. The permission test feeds one
 * parsed index through the lookup, the row comparison and the filter in turn.
 */
#include <gtest/gtest.h>

#include "vrk/base/error.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/conn_webservice/index.hpp"

namespace vrk::conn_webservice {
namespace {

std::string methods_of(const WebserviceIndex& index, const std::string& name) {
  const auto it = index.resources.find(name);
  // A word rather than an empty string, so that a missing resource differs from one present with
  // no methods.
  if (it == index.resources.end()) return "absent";
  std::string out;
  for (const auto& m : it->second) out += (out.empty() ? "" : ",") + m;
  return out;
}

TEST(WebserviceIndex, ReadsTheResourcesUnderTheApiElement) {
  struct Case {
    const char* xml;
    const char* resource;
    const char* methods;
  };
  // Further rows cover "TRUE" not counting as a grant, single quotes, prefixed names, tags inside
  // CDATA being ignored, and empty text giving an empty index. In the row with get=true, the
  // unquoted value is skipped, and the stray "=" and "x" after put are passed over, which leaves
  // put alone.
  const Case cases[] = {
      {R"(<?xml version="1.0"?><prestashop><api><products get="true" post="true" put="false"/></api></prestashop>)",
       "products", "get,post"},
      {R"(<prestashop><api><products head="TRUE" get="true"></products></api></prestashop>)", "products", "get"},
      // A lone ampersand in a description and an unknown entity are read without error.
      {R"(<prestashop><api shopName="A & B"><products get="true"><description>Caf&eacute; & thé</description></products></api></prestashop>)",
       "products", "get"},
      // Depth 3 is not a resource; a later element of the same name replaces the first.
      {R"(<p><api><orders get="true"><orders put="true"/></orders><orders delete="true"/></api></p>)",
       "orders", "delete"},
      {R"(<p><api><x:res x:get="true" get='true'/></api></p>)", "x:res", "x:get,get"},
      {R"(<!DOCTYPE p [<!ENTITY e "boom">]><!-- c --><p><api><a get="true"/><![CDATA[<b get="true"/>]]></api></p>)",
       "b", "absent"},
      {R"(<p><api><a get=true put="true" = "x"/></api></p>)", "a", "put"},
      {"", "products", "absent"},
  };
  for (const auto& c : cases) {
    auto index = parse_webservice_index(c.xml);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(index) << c.xml << " " << index.error().text();
    EXPECT_EQ(methods_of(*index, c.resource), c.methods) << c.xml;
  }
}

TEST(WebserviceIndex, MalformedXmlIsAServerError) {
  // In order: an end tag that does not match the open api, an attribute quote that is not closed,
  // text ending inside a tag, and an end tag with nothing open.
  for (const char* xml : {"<p><api></p>", "<p><api><a get=\"true</api></p>", "<p><a", "</p>"}) {
    auto index = parse_webservice_index(xml);
    ASSERT_FALSE(index) << xml;
    EXPECT_EQ(index.error().kind(), base::AppError::Kind::Server);
    EXPECT_TRUE(index.error().text().starts_with("index Webservice illisible : ")) << index.error().text();
  }
}

TEST(WebserviceIndex, MissingPermissionsInMatrixOrderAndOldShopFilter) {
  auto index = parse_webservice_index(
      R"(<p><api><products get="true" post="true"/><orders get="true"/><vrk_meta get="true"/></api></p>)");
  ASSERT_TRUE(index);
  EXPECT_EQ(missing_permission_item(*index, "products", "get"), std::nullopt);
  // Methods are compared with case, and the item repeats the method as it was asked for.
  EXPECT_EQ(missing_permission_item(*index, "products", "GET"), "products : GET");
  EXPECT_EQ(missing_permission_item(*index, "nothing", "get"), "nothing : get");
  // The rows ask for put before post on products; post is granted, so put alone is reported there.
  // vrk_bulk is absent from the index, so its one method is missing.
  const std::vector<shop::PermissionRow> rows = {{"products", {"get", "put", "post"}},
                                                 {"orders", {"get", "put"}},
                                                 {"vrk_bulk", {"post"}}};
  const auto missing = missing_permissions(rows, *index);
  EXPECT_EQ(missing, (std::vector<std::string>{"products : put", "orders : put", "vrk_bulk : post"}));
  // With true the vrk_bulk item is dropped while the others keep their order; with false the list
  // comes back unchanged.
  EXPECT_EQ(filter_module_resources(missing, true),
            (std::vector<std::string>{"products : put", "orders : put"}));
  EXPECT_EQ(filter_module_resources(missing, false), missing);
}

TEST(WebserviceIndex, OldShopVersions) {
  struct Case {
    std::optional<std::string> version;
    bool old;
  };
  // The boundary lies between 1.6 and 1.7. "10.0" guards against matching on the leading digit
  // alone, while "1", "1." and no version at all must not count as old.
  const Case cases[] = {{"1.6.1.24", true}, {"1.5", true}, {"1.6", true}, {"1.", false},
                        {"1", false},       {"10.0", false}, {"1.7.8.11", false}, {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_old_shop(c.version), c.old) << c.version.value_or("none");
}

}  // namespace
}  // namespace vrk::conn_webservice
