#pragma once

#include <string>
#include <string_view>

namespace vrk::base {

// Replaces secret-looking words by "[jeton]" and e-mail addresses by "[e-mail]";
// every other character stays in place. Applied to error reports before they leave.
std::string redact_secrets(std::string_view text);

}  // namespace vrk::base
