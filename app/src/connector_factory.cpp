/*
 * Turns a profile's raw values into a connector of the right kind. The address, the client id and
 * the secret are trimmed, the secret is registered for error reports before any connector exists,
 * and the kind then selects the class to create. A failed creation returns that class's error
 * unchanged; a successful one is handed over as an owning pointer to the common interface.
 */
#include "connector_factory.hpp"

#include "vrk/base/known_secrets.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/conn_webservice/connector.hpp"

namespace vrk::app {

base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(
    ConnectionKind kind, std::string_view shop_address, std::string_view client_id,
    std::string_view secret, shop::HttpSettings settings) {
  // Blanks go first, because a trailing one would hide the slashes from the loop: " shop// "
  // becomes "shop//" and then "shop". An address made only of slashes ends up empty, hence the
  // empty() test before back().
  std::string_view shop = trim_unicode_space(shop_address);
  while (!shop.empty() && shop.back() == '/') shop.remove_suffix(1);
  // Every profile tested or opened: its secret stays out of error reports for the rest of
  // the run, as typed and as sent.
  base::keep_secret_known(secret);
  base::keep_secret_known(trim_unicode_space(secret));
  switch (kind) {
    case ConnectionKind::Webservice: {
      // The client id plays no part for this kind; the secret alone is passed as the key.
      auto c = conn_webservice::WebserviceConnector::create(
          std::string(shop), std::string(trim_unicode_space(secret)), settings);
      if (!c) return base::fail(c.error());
      return std::unique_ptr<shop::ShopConnector>(std::move(*c));
    }
    case ConnectionKind::AdminApi: {
      conn_ps9::AdminApiOptions options;
      // Only the time-out and, below, insecure_tls are carried over. A field added to HttpSettings
      // reaches the web service connector by itself but has to be copied here.
      options.timeout = settings.timeout;
      // Trimmed like the key: a secret pasted with a blank around it is the same secret.
      auto c = conn_ps9::AdminApiConnector::create(
          std::string(shop), std::string(trim_unicode_space(client_id)),
          std::string(trim_unicode_space(secret)), settings.insecure_tls, std::move(options));
      if (!c) return base::fail(c.error());
      return std::unique_ptr<shop::ShopConnector>(std::move(*c));
    }
  }
  // Reached only by a value outside the cases above; without a default label the compiler can warn
  // when a new kind is not handled.
  return base::fail(base::AppError::validation("type de connexion inconnu"));
}

base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(ConnectionKind kind,
                                                                  std::string_view shop_address,
                                                                  std::string_view client_id,
                                                                  std::string_view secret,
                                                                  bool dev_insecure_tls) {
  // Everything but the TLS flag keeps the defaults of HttpSettings.
  shop::HttpSettings settings;
  settings.insecure_tls = dev_insecure_tls;
  return make_connector(kind, shop_address, client_id, secret, settings);
}

}  // namespace vrk::app
