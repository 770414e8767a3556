#include "connector_factory.hpp"

#include "vrk/base/utf8.hpp"
#include "vrk/conn_webservice/connector.hpp"

namespace vrk::app {

base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(
    ConnectionKind kind, std::string_view shop_address, std::string_view client_id,
    std::string_view secret, shop::HttpSettings settings) {
  std::string_view shop = trim_unicode_space(shop_address);
  while (!shop.empty() && shop.back() == '/') shop.remove_suffix(1);
  switch (kind) {
    case ConnectionKind::Webservice: {
      auto c = conn_webservice::WebserviceConnector::create(
          std::string(shop), std::string(trim_unicode_space(secret)), settings);
      if (!c) return base::fail(c.error());
      return std::unique_ptr<shop::ShopConnector>(std::move(*c));
    }
    case ConnectionKind::AdminApi:
      (void)client_id;
      return base::fail(base::AppError::validation(
          "le transport Admin API n'est pas encore disponible : utilisez une connexion Webservice"));
  }
  return base::fail(base::AppError::validation("type de connexion inconnu"));
}

base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(ConnectionKind kind,
                                                                  std::string_view shop_address,
                                                                  std::string_view client_id,
                                                                  std::string_view secret,
                                                                  bool dev_insecure_tls) {
  shop::HttpSettings settings;
  settings.insecure_tls = dev_insecure_tls;
  return make_connector(kind, shop_address, client_id, secret, settings);
}

}  // namespace vrk::app
