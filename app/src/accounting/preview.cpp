/*
 * Checks a requested period, fetches its accounting data from the open shop and builds the sales
 * and bank journals the page previews. The export fetches through the same function, so both
 * refuse the same periods.
 */
#include "accounting/accounting.hpp"
#include "vrk/base/try.hpp"
#include "vrk/core/accounting.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

bool period_day_form(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (char ch : day)
    if (ch != '-' && (ch < '0' || ch > '9')) return false;
  return true;
}

Result<AccountingPeriod> fetch_accounting_period(Current& current, std::string_view from,
                                                 std::string_view to) {
  // Year-first days of fixed width sort as text in date order: "2024-09-30" < "2024-10-01". That
  // holds only once both forms are checked. Equal days pass, as a one-day period.
  if (!period_day_form(from) || !period_day_form(to) || from > to)
    return fail(AppError::validation("période invalide"));
  VRK_TRY(shop, current_shop(current));
  VRK_TRY(data, shop->connector->get_accounting(from, to));
  return AccountingPeriod{std::move(data), shop->profile.id};
}

Result<AccountingPreview> accounting_preview(Current& current, std::string_view from, std::string_view to,
                                             const Settings& settings) {
  VRK_TRY(period, fetch_accounting_period(current, from, to));
  AccountingPreview out;
  out.invoices = period.data.invoices.size();
  out.slips = period.data.slips.size();
  out.payments = period.data.payments.size();
  out.sales = vrk::core::build_sales_journal(period.data, settings);
  out.bank = vrk::core::bank_entries(period.data, settings);
  // Cut only after both journals are built from the full period: 1,000 entries become the first
  // 400, while 400 or fewer stay whole.
  for (JournalSummary* journal : {&out.sales, &out.bank})
    if (journal->entries.size() > preview_entries_limit) journal->entries.resize(preview_entries_limit);
  return out;
}

}  // namespace vrk::app
