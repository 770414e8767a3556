#include <gtest/gtest.h>

#include "connector_factory.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

TEST(ConnectorFactory, CleansTheAddressAndTheKey) {
  auto c = make_connector(ConnectionKind::Webservice, " \u00A0https://shop.example//\t", "ignored",
                          "  KEY1 \u2003", false);
  ASSERT_TRUE(c);
  auto* ws = dynamic_cast<conn_webservice::WebserviceConnector*>(c->get());
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->shop(), "https://shop.example");
  ws->preset_base_path(false);
  EXPECT_EQ(ws->resolve_base_path("vrk_meta?output_format=JSON").value(),
            "https://shop.example/api/vrk_meta?output_format=JSON");
  EXPECT_EQ(trim_unicode_space("\u3000a b\u00A0"), "a b");
  EXPECT_EQ(trim_unicode_space("   "), "");
}

// The client id is cleaned like the address, and the secret like the key: one pasted with a
// blank at its end is the shop's secret, and the shop grants the token for it.
TEST(ConnectorFactory, AdminApiTrimsTheSecretLikeTheKey) {
  vrk::testing::FakeShop shop({"--https", "--client-secret", "secret"});
  auto c = make_connector(ConnectionKind::AdminApi, " " + shop.url + "//\u00A0", "\u2003" + shop.client_id + " ",
                          "secret \u00A0", true);
  ASSERT_TRUE(c);
  auto* admin = dynamic_cast<conn_ps9::AdminApiConnector*>(c->get());
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->url_of("vrk/meta"), shop.url + "/admin-api/vrk/meta");
  const auto test = (*c)->check_connection();
  ASSERT_EQ(test.steps.size(), 5u);
  EXPECT_EQ(test.steps[1].status, shop::StepStatus::ok) << test.steps[1].detail.value_or("");
  const auto log = shop.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1]["target"], "/admin-api/access_token");
  EXPECT_NE(log[1]["body"].get<std::string>().find("&client_id=" + shop::percent_encode(shop.client_id) +
                                                   "&client_secret=secret&"),
            std::string::npos)
      << log[1]["body"];
}

}  // namespace
}  // namespace vrk::app
