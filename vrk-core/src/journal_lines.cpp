/*
 * Builds the lines of accounting journals and the customer fields they carry, finds the account
 * for a tax rate, and orders and totals finished lines. The sales journal fills one LineContext
 * per piece, passes it to each add_line call, tries the sums with totals_with, and sorts once at
 * the end. The functions hold no state between calls; RateAccounts keeps its keys from
 * construction.
 */
#include "journal_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "unicode.hpp"

namespace vrk::core::detail {

RateAccounts::RateAccounts(std::span<const records::RateAccount> accounts) {
  keyed_.reserve(accounts.size());
  // Order of the list is kept, because find returns the first match. A rate written 5.50 gets the
  // key 5.5.
  for (const auto& entry : accounts)
    keyed_.emplace_back(parse_decimal_text(entry.rate).normalized().to_string(), entry.account);
}

// Keys are compared as text, so the caller must print its rate in the same normalized form.
std::string RateAccounts::find(std::string_view key, std::string_view fallback) const {
  for (const auto& [rate, account] : keyed_)
    if (rate == key) return account;
  return std::string(fallback);
}

void sort_by_date(std::vector<AccountingEntry>& entries) {
  const auto earlier = [](const AccountingEntry& a, const AccountingEntry& b) { return a.date < b.date; };
  // The documents mostly come in date order already.
  if (std::is_sorted(entries.begin(), entries.end(), earlier)) return;
  // An entry is large: the order is found on positions, then each entry moves once.
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return earlier(entries[a], entries[b]); });
  std::vector<AccountingEntry> sorted;
  sorted.reserve(entries.size());
  // Moving empties the dates the comparison reads, so it has to wait until the sort is done.
  for (const std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::string entry_date(std::string_view date_time) { return std::string(first_chars(date_time, 10)); }

void set_customer(LineContext& ctx, const Settings& settings, std::uint64_t customer_id, std::string_view name) {
  // A reused context must not carry the previous customer into a piece that has none.
  ctx.aux.clear();
  ctx.aux_label.clear();
  if (!settings.customer_aux || customer_id == 0) return;
  const std::string digits = std::to_string(customer_id);
  ctx.aux = "C";
  // Id 42 becomes C000042; the size test also keeps the unsigned subtraction from wrapping for
  // longer ids.
  if (digits.size() < 6) ctx.aux.append(6 - digits.size(), '0');
  ctx.aux += digits;
  ctx.aux_label = name;
}

void add_line(std::vector<AccountingEntry>& out, const LineContext& ctx, const Settings& settings,
              std::string_view account, const Decimal& amount, bool with_aux) {
  // Rounding comes before the zero and sign tests: 0.004 gives no line, -0.005 a credit of 0.01.
  const Decimal rounded = amount.round_dp(2, base::RoundingStrategy::MidpointAwayFromZero);
  if (rounded.is_zero()) return;
  AccountingEntry& e = out.emplace_back();
  e.journal = ctx.journal;
  e.date = ctx.date;
  e.piece = ctx.piece;
  e.account = account;
  e.account_label = account_label(settings, account);
  if (with_aux) {
    e.aux = ctx.aux;
    e.aux_label = ctx.aux_label;
  }
  e.label = ctx.label;
  if (rounded.is_negative())
    e.credit = -rounded;
  else
    e.debit = rounded;
}

std::optional<std::pair<Decimal, Decimal>> totals_with(const records::JournalSummary& journal,
                                                       std::span<const AccountingEntry> lines) {
  Exact x;
  Decimal debit = journal.total_debit, credit = journal.total_credit;
  for (const auto& e : lines) {
    debit = x.add(debit, e.debit);
    credit = x.add(credit, e.credit);
  }
  // One check after the loop is enough, since Exact does not set ok back to true.
  if (!x.ok()) return std::nullopt;
  return std::pair{debit, credit};
}

}  // namespace vrk::core::detail
