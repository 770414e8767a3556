#pragma once
// What the sales and bank journals share: the context of a piece's lines, the adding of a
// line, and exact arithmetic that remembers a failure instead of returning it at each step.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/core/account_plan.hpp"
#include "vrk/records/accounting_settings.hpp"

namespace vrk::core::detail {

using records::AccountingEntry;

// Sums beyond the decimal range leave the value at 0 and clear ok(); the caller reports it.
class Exact {
public:
  Decimal add(const Decimal& a, const Decimal& b) { return keep(a.add(b)); }
  Decimal sub(const Decimal& a, const Decimal& b) { return keep(a.sub(b)); }
  Decimal mul(const Decimal& a, const Decimal& b) { return keep(a.mul(b)); }
  Decimal div(const Decimal& a, const Decimal& b) { return keep(a.div(b)); }
  bool ok() const { return ok_; }

private:
  Decimal keep(base::Result<Decimal> r) {
    if (r) return *r;
    ok_ = false;
    return {};
  }
  bool ok_ = true;
};

// The accounts of a rate list with their rates read once: each rate text through
// parse_decimal_text, trailing zeros removed, no rounding. The first entry of a key wins.
class RateAccounts {
public:
  explicit RateAccounts(std::span<const records::RateAccount> accounts);
  std::string find(std::string_view key, std::string_view fallback) const;

private:
  std::vector<std::pair<std::string, std::string>> keyed_;  // printed rate, account
};

struct LineContext {
  std::string journal;
  std::string date;  // year-month-day
  std::string piece;
  std::string label;
  std::string aux;  // empty when the settings keep no account per customer
  std::string aux_label;
};

// The first ten characters of the shop's date-and-time text.
std::string entry_date(std::string_view date_time);
// "C" and the id on at least six digits; both empty without a customer or when the settings
// keep no account per customer.
void set_customer(LineContext& ctx, const Settings& settings, std::uint64_t customer_id, std::string_view name);

// The amount rounded half away from zero to two decimals; a debit when positive, a credit
// when negative, no line for 0.
void add_line(std::vector<AccountingEntry>& out, const LineContext& ctx, const Settings& settings,
              std::string_view account, const Decimal& amount, bool with_aux);

// The entries in date order; pieces of one day keep the order in which they were built.
void sort_by_date(std::vector<AccountingEntry>& entries);

// The journal's debit and credit totals with these lines added; none beyond the decimal range.
std::optional<std::pair<Decimal, Decimal>> totals_with(const records::JournalSummary& journal,
                                                       std::span<const AccountingEntry> lines);

}  // namespace vrk::core::detail
