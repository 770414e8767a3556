#pragma once
// The two answers of the shop's OAuth2 token endpoint (client-credentials grant).

#include <cstdint>
#include <string>
#include <string_view>

#include "vrk/base/record.hpp"

namespace vrk::conn_ps9 {

struct TokenOk {
  std::string access_token;      // the bearer token: never logged, never in an error text
  std::uint64_t expires_in = 0;  // lifetime in seconds
  friend bool operator==(const TokenOk&, const TokenOk&) = default;
};

struct OAuthErr {
  std::string error;  // the OAuth2 error code
  std::string hint;
  std::string error_description;
  friend bool operator==(const OAuthErr&, const OAuthErr&) = default;
};

}  // namespace vrk::conn_ps9

template <>
struct vrk::base::Members<vrk::conn_ps9::TokenOk> {
  using R = vrk::conn_ps9::TokenOk;
  static constexpr std::string_view name = "TokenOk";
  static constexpr auto list = std::tuple{member("access_token", &R::access_token, vrk::base::Required),
                                          member("expires_in", &R::expires_in, vrk::base::Required)};
};

// `hint` and `error_description` are empty when absent but refuse null.
template <>
struct vrk::base::Members<vrk::conn_ps9::OAuthErr> {
  using R = vrk::conn_ps9::OAuthErr;
  static constexpr std::string_view name = "OAuthErr";
  static constexpr auto list = std::tuple{
      member("error", &R::error, vrk::base::Required), member("hint", &R::hint, vrk::base::Default),
      member("error_description", &R::error_description, vrk::base::Default)};
};

namespace vrk::conn_ps9 {

// The whole answer body as text, already made valid UTF-8 by the caller (utf8_sanitize).
// A failure is the reader's message with its line and column.
vrk::base::Result<TokenOk> parse_token_ok_body(std::string_view text);
vrk::base::Result<OAuthErr> parse_oauth_err_body(std::string_view text);

}  // namespace vrk::conn_ps9
