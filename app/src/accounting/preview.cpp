#include <chrono>
#include <cstdio>
#include <optional>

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

namespace {

using Day = std::chrono::sys_days;

std::optional<Day> calendar_day(std::string_view text) {
  auto num = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(num(0, 4))),
                                        std::chrono::month(num(5, 2)), std::chrono::day(num(8, 2))};
  if (!ymd.ok()) return std::nullopt;
  return Day(ymd);
}

std::string day_text(Day d) {
  const std::chrono::year_month_day ymd(d);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

void append_period(vrk::records::PeriodData& all, vrk::records::PeriodData&& part) {
  if (all.shop_country.empty()) all.shop_country = std::move(part.shop_country);
  for (auto& d : part.invoices) all.invoices.push_back(std::move(d));
  for (auto& d : part.slips) all.slips.push_back(std::move(d));
  for (auto& p : part.payments) all.payments.push_back(std::move(p));
}

// Days `a` to `b` in one request; a host that runs out of memory or time for them gets the
// two halves, down to single days.
Result<vrk::records::PeriodData> period_part(const vrk::shop::ShopConnector& connector, Day a, Day b) {
  auto data = connector.get_accounting(day_text(a), day_text(b));
  if (data || data.error().delivery() != AppError::Delivery::host_limit) return data;
  if (a == b) {
    std::string text = data.error().text();
    if (const auto at = text.find(" : "); at != std::string::npos) text.erase(at);
    return fail(AppError::server(text + " même pour une seule journée"));
  }
  const Day mid = a + (b - a) / 2;
  VRK_TRY(first, period_part(connector, a, mid));
  VRK_TRY(second, period_part(connector, mid + std::chrono::days(1), b));
  append_period(first, std::move(second));
  return first;
}

}  // namespace

// A period is asked month by month, each the shop's work of one request, and joined in order.
Result<vrk::records::PeriodData> accounting_by_months(const vrk::shop::ShopConnector& connector,
                                                      std::string_view from, std::string_view to) {
  const auto first = calendar_day(from), last = calendar_day(to);
  if (!first || !last) return connector.get_accounting(from, to);
  vrk::records::PeriodData all;
  for (Day day = *first; day <= *last;) {
    const std::chrono::year_month_day ymd(day);
    const Day month_end = std::min(*last, Day(ymd.year() / ymd.month() / std::chrono::last));
    VRK_TRY(part, period_part(connector, day, month_end));
    append_period(all, std::move(part));
    day = month_end + std::chrono::days(1);
  }
  return all;
}

Result<AccountingPeriod> fetch_accounting_period(Current& current, std::string_view from,
                                                 std::string_view to) {
  if (!period_day_form(from) || !period_day_form(to) || from > to)
    return fail(AppError::validation("période invalide"));
  VRK_TRY(shop, current_shop(current));
  VRK_TRY(data, accounting_by_months(*shop->connector, from, to));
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
  for (JournalSummary* journal : {&out.sales, &out.bank})
    if (journal->entries.size() > preview_entries_limit) journal->entries.resize(preview_entries_limit);
  return out;
}

}  // namespace vrk::app
