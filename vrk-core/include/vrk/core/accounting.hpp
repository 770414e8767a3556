#pragma once
// The accounting journals of a period and their export texts. Pure and infallible: what
// cannot be posted correctly is reported as an anomaly.
//
// Texts end every line with CR LF and carry no byte-order mark; the export command adds the
// mark, writes the file and makes text cells safe for spreadsheets.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/core/account_plan.hpp"
#include "vrk/records/accounting.hpp"
#include "vrk/records/accounting_settings.hpp"

namespace vrk::core {

using records::AccountingEntry;
using records::Format;
using records::JournalSummary;
using records::PeriodData;

// What the record readers give a decimal-text member the shop left out.
std::string zero_text();

// Invoices, then credit slips, each posted in balance (or reported), with totals per rate.
JournalSummary build_sales_journal(const PeriodData& period, const Settings& settings);
// The payments received, each debiting its bank account and crediting the customer.
JournalSummary bank_entries(const PeriodData& period, const Settings& settings);

std::string export_entries(const std::vector<AccountingEntry>& entries, Format format,
                           const Settings& settings);

// The text of export_entries made a line at a time, so a caller can hand it on in pieces
// instead of holding all of it. With `formula_safe` each text of an entry first goes
// through neutralise_formula, as for the ';' files a spreadsheet opens.
class EntryWriter {
 public:
  EntryWriter(Format format, const Settings& settings, bool formula_safe = false);
  void header(std::string& out) const;
  void row(std::string& out, const AccountingEntry& entry);
  // Goes on after `previous` as if this writer had written every line up to it and numbered
  // `numbered` FEC entries: stretches of one list written apart then join into its text.
  void resume(const AccountingEntry& previous, std::uint64_t numbered);
  // The FEC entry numbers that lines [from, to) of `entries` take.
  static std::uint64_t numbers_taken(std::span<const AccountingEntry> entries, std::size_t from,
                                     std::size_t to);

 private:
  void fec_row(std::string& out, const AccountingEntry& e);
  Format format_;
  const Settings& settings_;
  bool formula_safe_;
  std::uint64_t number_ = 0;  // FEC: the running entry number
  std::string journal_, piece_, day_, date_;
  bool dated_ = false;  // date_ (the ';' layouts: its cell) and the FEC number's text made for day_
  char number_text_[20] = {};
  std::size_t number_size_ = 0;
};
// The period's invoices and credit slips, one row each.
std::string documents_csv(const PeriodData& period);

// Two decimals half away from zero, decimal comma: -3.456 gives "-3,46".
std::string decimal_comma_text(const Decimal& amount);
// "2024-03-15" gives "15/03/2024", or "150324" in the short form; cut by byte positions.
std::string format_entry_date(std::string_view date, bool short_form);
// Tabs and line breaks become spaces; a field holding the separator or a double quote is
// quoted with its quotes doubled.
std::string clean_field_text(std::string_view text, char separator);

}  // namespace vrk::core
