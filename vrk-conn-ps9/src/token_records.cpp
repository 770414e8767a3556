/*
 * Turns the text of a token answer, granted or refused, into its typed record and passes the
 * shared reader's Result on unchanged.
 */
#include "vrk/conn_ps9/token_records.hpp"

namespace vrk::conn_ps9 {

vrk::base::Result<TokenOk> parse_token_ok_body(std::string_view text) {
  return vrk::base::read_record<TokenOk>(text);
}

vrk::base::Result<OAuthErr> parse_oauth_err_body(std::string_view text) {
  return vrk::base::read_record<OAuthErr>(text);
}

}  // namespace vrk::conn_ps9
