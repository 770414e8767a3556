/*
 * Holds the accounts, journal codes and rounding accounts of an accounting export, together with
 * the lines and totals of a finished journal, and ties these types to their JSON form. Settings
 * come in as a JSON value from a command or as stored text and go out through one writer, so the
 * page and the store share the same names. The Members and EnumTexts tables at the end fix those
 * names and their order. JournalSummary is declared with a writer and no reader: it only leaves as
 * text.
 */
#pragma once
// The accounting chart of one profile, the export layouts, and the written form of an
// accounting journal. One JSON form for the page and for settings.db.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/record.hpp"

namespace vrk::records {

// Equality compares the typed text, so "5.5" and "5.50" are different rates here although the
// numbers agree. Comparing the strings alone is not enough to match a rate by its number.
struct RateAccount {
  std::string rate;  // as typed: "5.5", "20"
  std::string account;
  friend bool operator==(const RateAccount&, const RateAccount&) = default;
};

// The text is a fragment, not a whole name, so more than one row can fit the same payment method.
// The vector that holds the rows keeps their order.
struct MethodAccount {
  std::string contains;  // a piece of the payment method's name
  std::string account;
  friend bool operator==(const MethodAccount&, const MethodAccount&) = default;
};

// A default-constructed record holds the built-in defaults: members absent when reading
// take them.
struct Settings {
  std::string sales_journal = "VT";
  std::string payments_journal = "BQ";
  std::string customer_account = "411000";
  bool customer_aux = true;
  std::string sales_account = "706000";
  // A vector and not a map: the order of the rows is kept, and the type does not stop a rate from
  // appearing twice. Settings with the same rows in another order compare unequal.
  std::vector<RateAccount> sales_by_rate = {
      {"20", "706200"}, {"10", "706100"}, {"5.5", "706055"}, {"2.1", "706021"}};
  std::string eu_account = "706300";
  std::string export_account = "706400";
  std::string shipping_account = "708500";
  std::string wrapping_account = "708800";
  std::string discount_account = "709000";
  std::string vat_account = "445710";
  // The row for 10 and vat_account both start as "445710" but are separate values: changing one
  // leaves the other as it was. This list is also separate from sales_by_rate, so a new rate goes
  // into each list that should know it.
  std::vector<RateAccount> vat_by_rate = {
      {"20", "445720"}, {"10", "445710"}, {"5.5", "445705"}, {"2.1", "445702"}};
  std::string payment_account = "512000";
  std::vector<MethodAccount> payment_accounts = {{"chèque", "511200"}, {"paypal", "512100"}};
  std::string rounding_loss = "658000";
  std::string rounding_gain = "758000";
  std::string siren;
  friend bool operator==(const Settings&, const Settings&) = default;
};

enum class Format : std::uint8_t { Fec, Csv, Sage, Ebp, Pennylane };

// One journal line. At most one of debit and credit is not zero.
struct AccountingEntry {
  std::string journal;
  std::string date;  // year-month-day
  std::string piece;
  std::string account;
  std::string account_label;
  std::string aux;
  std::string aux_label;
  std::string label;
  base::Decimal debit;
  base::Decimal credit;
};

struct RateTotal {
  std::string rate;  // the rate key
  // The member has the same name as the namespace, yet base::Decimal on the next line still
  // resolves, because lookup before :: skips names of data members.
  base::Decimal base;
  base::Decimal tax;
};

// Plain data with no method that recalculates. The totals, the piece count and by_rate keep the
// values they were given, so code that adds or drops an entry has to bring them up to date itself.
struct JournalSummary {
  std::vector<AccountingEntry> entries;
  std::uint64_t pieces = 0;
  std::vector<RateTotal> by_rate;
  base::Decimal total_debit;
  base::Decimal total_credit;
  std::uint64_t rounded = 0;
  std::vector<std::string> anomalies;
};

// The argument `settings` of the accounting commands.
base::Result<Settings> settings_from_value(const base::Json& value);
// The text stored under "accounting:{profile id}".
base::Result<Settings> settings_from_text(std::string_view text);
// Compact, the eighteen members in order: the stored text and the page's answer alike.
std::string settings_to_json(const Settings& settings);
// The argument `format` of accounting_export.
base::Result<Format> format_from_value(const base::Json& value);
std::string journal_summary_to_json(const JournalSummary& summary);

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::RateAccount> {
  using T = vrk::records::RateAccount;
  static constexpr std::string_view name = "RateAccount";
  static constexpr auto list = std::tuple{member("rate", &T::rate), member("account", &T::account)};
};

template <>
struct vrk::base::Members<vrk::records::MethodAccount> {
  using T = vrk::records::MethodAccount;
  static constexpr std::string_view name = "MethodAccount";
  static constexpr auto list = std::tuple{member("contains", &T::contains), member("account", &T::account)};
};

template <>
struct vrk::base::Members<vrk::records::Settings> {
  using T = vrk::records::Settings;
  static constexpr std::string_view name = "Settings";
  // The quoted names are the stored format. Renaming sales_journal in C++ leaves the text alone,
  // but renaming "salesJournal" means that text already in settings.db no longer fills the member.
  // Default stands on each member, so an empty object reads as the built-in chart.
  static constexpr auto list = std::tuple{
      member("salesJournal", &T::sales_journal, Default),
      member("paymentsJournal", &T::payments_journal, Default),
      member("customerAccount", &T::customer_account, Default),
      member("customerAux", &T::customer_aux, Default),
      member("salesAccount", &T::sales_account, Default),
      member("salesByRate", &T::sales_by_rate, Default),
      member("euAccount", &T::eu_account, Default),
      member("exportAccount", &T::export_account, Default),
      member("shippingAccount", &T::shipping_account, Default),
      member("wrappingAccount", &T::wrapping_account, Default),
      member("discountAccount", &T::discount_account, Default),
      member("vatAccount", &T::vat_account, Default),
      member("vatByRate", &T::vat_by_rate, Default),
      member("paymentAccount", &T::payment_account, Default),
      member("paymentAccounts", &T::payment_accounts, Default),
      member("roundingLoss", &T::rounding_loss, Default),
      member("roundingGain", &T::rounding_gain, Default),
      member("siren", &T::siren, Default)};
};

template <>
struct vrk::base::EnumTexts<vrk::records::Format> {
  using E = vrk::records::Format;
  static constexpr std::array list = {
      std::pair{E::Fec, std::string_view("fec")}, std::pair{E::Csv, std::string_view("csv")},
      std::pair{E::Sage, std::string_view("sage")}, std::pair{E::Ebp, std::string_view("ebp")},
      std::pair{E::Pennylane, std::string_view("pennylane")}};
};

template <>
struct vrk::base::Members<vrk::records::AccountingEntry> {
  using T = vrk::records::AccountingEntry;
  static constexpr std::string_view name = "AccountingEntry";
  static constexpr auto list = std::tuple{
      member("journal", &T::journal),     member("date", &T::date),
      member("piece", &T::piece),         member("account", &T::account),
      member("accountLabel", &T::account_label), member("aux", &T::aux),
      member("auxLabel", &T::aux_label),  member("label", &T::label),
      member("debit", &T::debit),         member("credit", &T::credit)};
};

template <>
struct vrk::base::Members<vrk::records::RateTotal> {
  using T = vrk::records::RateTotal;
  static constexpr std::string_view name = "RateTotal";
  static constexpr auto list = std::tuple{member("rate", &T::rate), member("base", &T::base), member("tax", &T::tax)};
};

template <>
struct vrk::base::Members<vrk::records::JournalSummary> {
  using T = vrk::records::JournalSummary;
  static constexpr std::string_view name = "JournalSummary";
  static constexpr auto list = std::tuple{
      member("entries", &T::entries),         member("pieces", &T::pieces),
      member("byRate", &T::by_rate),          member("totalDebit", &T::total_debit),
      member("totalCredit", &T::total_credit), member("rounded", &T::rounded),
      member("anomalies", &T::anomalies)};
};
