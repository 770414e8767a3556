#include <gtest/gtest.h>

#include "connector_factory.hpp"
#include "vrk/conn_webservice/connector.hpp"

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

TEST(ConnectorFactory, AdminApiIsRefusedUntilItsTransportExists) {
  auto c = make_connector(ConnectionKind::AdminApi, "http://shop.example", "id", "secret", false);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), base::AppError::Kind::Validation);
  EXPECT_EQ(base::app_error_display(c.error()),
            "Données invalides : le transport Admin API n'est pas encore disponible : utilisez une "
            "connexion Webservice");
}

}  // namespace
}  // namespace vrk::app
