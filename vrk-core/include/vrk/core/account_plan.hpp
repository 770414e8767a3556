#pragma once
// The account plan of the accounting export: defaults, rate keys, and the accounts and
// labels the journals post to. Pure and infallible.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/records/accounting_settings.hpp"

namespace vrk::core {

using base::Decimal;
using records::MethodAccount;
using records::RateAccount;
using records::Settings;

Settings default_accounting_settings();

// A decimal text of a shop record or of the settings, trimmed; none when it does not read
// (empty, a decimal comma, words).
std::optional<Decimal> read_decimal_text(std::string_view text);
// The same, an unreadable text counting as 0.
Decimal parse_decimal_text(std::string_view text);

// Three decimals half to even, no trailing zeros: 20.0004 gives "20", 5.50 gives "5.5".
std::string rate_key(const Decimal& rate);

std::string account_for_rate(std::span<const RateAccount> accounts, std::string_view key,
                             std::string_view fallback);
std::string account_for_method(std::span<const MethodAccount> accounts, std::string_view method,
                               std::string_view fallback);
std::string account_label(const Settings& settings, std::string_view account);

}  // namespace vrk::core
