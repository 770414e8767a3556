#pragma once
// Accounting and reports: each profile's chart of accounts, a period's journals previewed
// and exported for the accountant, and the sales and stock reports read from the caches.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/accounting.hpp"
#include "vrk/records/accounting_settings.hpp"
#include "vrk/records/results.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::app {

using vrk::records::Format;
using vrk::records::JournalSummary;
using vrk::records::PeriodData;
using vrk::records::Settings;

// ---- settings ----

std::string accounting_settings_key(std::string_view profile_id);
// The profile's stored settings; the defaults when none were saved or the stored text no
// longer reads.
vrk::base::Result<Settings> load_accounting_settings(JournalState& journal, std::string_view profile_id);
vrk::base::Status save_accounting_settings(JournalState& journal, std::string_view profile_id,
                                           const Settings& settings);

// ---- period and preview ----

// Ten characters, "-" fifth and eighth, digits elsewhere; no calendar check.
bool period_day_form(std::string_view day);

struct AccountingPeriod {
  PeriodData data;
  std::string profile_id;
};
// Checks the two days (Validation "période invalide", before any shop is looked up), then
// asks the open shop for the period.
vrk::base::Result<AccountingPeriod> fetch_accounting_period(Current& current, std::string_view from,
                                                            std::string_view to);

// Lines of each journal the preview hands the page; totals and checks cover them all.
inline constexpr std::size_t preview_entries_limit = 400;

struct AccountingPreview {
  std::uint64_t invoices = 0;
  std::uint64_t slips = 0;
  std::uint64_t payments = 0;
  JournalSummary sales;
  JournalSummary bank;
};
vrk::base::Result<AccountingPreview> accounting_preview(Current& current, std::string_view from,
                                                        std::string_view to, const Settings& settings);

// ---- export ----

struct ExportRequest {
  std::string from;
  std::string to;
  Settings settings;
  Format format = Format::Fec;
  std::string what;  // "sales", "payments" or "documents"
};
// Writes the file into the export folder's "Comptabilité", journals an "export" action,
// shows the file and answers its path.
vrk::base::Result<std::filesystem::path> accounting_export(App& app, Current& current, JournalState& journal,
                                                           const ExportRequest& request);

// ---- reports ----

vrk::base::Result<vrk::store::SalesReport> report_sales(ShopSession& shop, std::string_view from,
                                                        std::string_view to);
vrk::base::Result<vrk::records::StockReport> report_stock(ShopSession& shop);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::AccountingPreview> {
  using T = vrk::app::AccountingPreview;
  static constexpr std::string_view name = "AccountingPreview";
  static constexpr auto list =
      std::tuple{member("invoices", &T::invoices), member("slips", &T::slips),
                 member("payments", &T::payments), member("sales", &T::sales), member("bank", &T::bank)};
};
