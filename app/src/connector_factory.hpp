#pragma once
// Builds the shop connector of a connection profile; the only place where the profile's
// values are cleaned before a transport sees them.

#include <memory>
#include <string_view>

#include "profiles/records.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/shop/http_client.hpp"

namespace vrk::app {

base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(ConnectionKind kind,
                                                                  std::string_view shop_address,
                                                                  std::string_view client_id,
                                                                  std::string_view secret,
                                                                  bool dev_insecure_tls);

// The same with the HTTP client's settings given (tests shorten the time-out).
base::Result<std::unique_ptr<shop::ShopConnector>> make_connector(
    ConnectionKind kind, std::string_view shop_address, std::string_view client_id,
    std::string_view secret, shop::HttpSettings settings);

using vrk::base::trim_unicode_space;

}  // namespace vrk::app
