/*
 * Chooses the account a rate or payment method posts to and the wording that describes an account.
 * Rates become text keys looked up in a list, a method is matched by a fragment of its name, and a
 * label comes from finding the account among the settings. Decimal texts are read here too, with
 * bad text either reported as empty or taken as zero.
 */
#include "vrk/core/account_plan.hpp"

#include "journal_lines.hpp"
#include "unicode.hpp"

namespace vrk::core {

Settings default_accounting_settings() { return Settings{}; }

std::optional<Decimal> read_decimal_text(std::string_view text) {
  // Point notation first, then scientific notation: both are the decimal reader's own.
  return Decimal::parse(detail::trim_space(text));
}

// Unreadable text becomes zero here; a caller that must tell it from a real zero, as bank_entries
// does, needs read_decimal_text.
Decimal parse_decimal_text(std::string_view text) { return read_decimal_text(text).value_or(Decimal()); }

// Normalizing makes 5.5 and 5.50 share one key.
std::string rate_key(const Decimal& rate) { return rate.round_dp(3).normalized().to_string(); }

std::string account_for_rate(std::span<const RateAccount> accounts, std::string_view key,
                             std::string_view fallback) {
  return detail::RateAccounts(accounts).find(key, fallback);
}

std::string account_for_method(std::span<const MethodAccount> accounts, std::string_view method,
                               std::string_view fallback) {
  const std::string lowered = detail::to_lower_full(method);
  for (const auto& entry : accounts) {
    // An empty fragment is found in every text, so it would capture all methods ahead of later
    // entries.
    if (entry.contains.empty()) continue;
    if (lowered.find(detail::to_lower_full(entry.contains)) != std::string::npos) return entry.account;
  }
  return std::string(fallback);
}

std::string account_label(const Settings& s, std::string_view account) {
  const std::pair<const std::string*, std::string_view> fixed[] = {
      {&s.customer_account, "Clients"},
      {&s.eu_account, "Ventes intracommunautaires"},
      {&s.export_account, "Ventes à l'exportation"},
      {&s.shipping_account, "Ports et frais facturés"},
      {&s.wrapping_account, "Emballages facturés"},
      {&s.discount_account, "Rabais, remises, ristournes accordés"},
      {&s.rounding_loss, "Charges diverses (écarts d'arrondi)"},
      {&s.rounding_gain, "Produits divers (écarts d'arrondi)"},
  };
  // Settings are tried before the generic prefixes, so a shipping account starting with 7 keeps
  // its own label.
  for (const auto& [member, label] : fixed)
    if (*member == account) return std::string(label);
  for (const auto& entry : s.vat_by_rate)
    if (entry.account == account) return "TVA collectée " + entry.rate + " %";
  if (s.vat_account == account) return "TVA collectée";
  for (const auto& entry : s.sales_by_rate)
    if (entry.account == account) return "Ventes de marchandises " + entry.rate + " %";
  if (account.empty()) return {};
  if (account.starts_with('7')) return "Ventes de marchandises";
  if (account.starts_with("51")) return "Banque / encaissements";
  return std::string(account);
}

}  // namespace vrk::core
