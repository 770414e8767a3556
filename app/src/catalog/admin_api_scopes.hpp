#pragma once
// The scopes an Admin API shop does not declare, kept per profile in settings.db beside the
// PrestaShop and module versions they were found under, so later runs do not ask them again.

#include <optional>
#include <string>
#include <string_view>

#include "vrk/conn_ps9/connector.hpp"

namespace vrk::app {

class JournalState;

// "admin_api_scopes:{profile id}".
std::string unknown_scopes_key(std::string_view profile_id);
// The stored text of a record, and back; a text that is not one reads as none.
std::string unknown_scopes_text(const std::optional<vrk::conn_ps9::UnknownScopes>& record);
std::optional<vrk::conn_ps9::UnknownScopes> unknown_scopes_from_text(std::string_view text);

// Gives the connector the profile's record and has it keep a changed one there. A settings.db
// that cannot be read or written costs later runs their requests again, nothing more.
void keep_unknown_scopes_in(JournalState& journal, std::string_view profile_id,
                            vrk::conn_ps9::AdminApiConnector& connector);

}  // namespace vrk::app
