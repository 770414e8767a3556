#include "vrk/store/sales_report.hpp"

#include <sqlite3.h>

namespace vrk::store {

using vrk::base::fail;

namespace {

constexpr std::string_view amount_expr = "CAST(json_extract(row, '$.totalPaid') AS REAL)";
constexpr std::string_view day_prefix_expr = "substr(date, 1, 10) BETWEEN ?1 AND ?2";
constexpr std::string_view indexed_expr = "date >= ?1 AND date < ?2";
constexpr std::string_view customer_label_expr =
    "json_extract(row, '$.firstname') || ' ' || json_extract(row, '$.lastname')";

struct ReportContext {
  Database& db;
  std::string_view from;
  std::string upper;  // ?2: `to`, or the range's exclusive bound
  std::string states;
  std::string_view period;
  std::string_view state_column;
};

bool is_day(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = s[i];
    if (i == 4 || i == 7 ? c != '-' : c < '0' || c > '9') return false;
  }
  return true;
}

Status bind_period(Statement& st, const ReportContext& c) { return st.bind(c.from, c.upper); }

std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
}

std::string key_text(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_TEXT: return column_text(st, col);
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, col));
    default: return {};
  }
}

std::uint64_t count_at(sqlite3_stmt* st, int col) {
  const std::int64_t n = sqlite3_column_int64(st, col);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::vector<SalesBreakdownRow>> sales_breakdown(const ReportContext& c, std::string_view key,
                                                       std::string_view label, bool state_filter,
                                                       std::string_view order, std::uint32_t limit) {
  std::string sql = "SELECT ";
  sql += key;
  sql += " k, ";
  sql += label;
  sql += " l, COUNT(*), ROUND(SUM(";
  sql += amount_expr;
  sql += "), 2) FROM orders WHERE ";
  sql += c.period;
  if (state_filter) sql += " AND " + std::string(c.state_column) + " IN (" + c.states + ")";
  sql += "\n                 GROUP BY k ORDER BY ";
  sql += order;
  sql += " LIMIT " + std::to_string(limit);
  auto st = c.db.cached(sql);
  if (!st) return fail(st.error());
  if (auto r = bind_period(*st, c); !r) return fail(r.error());
  std::vector<SalesBreakdownRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    sqlite3_stmt* h = st->handle();
    out.push_back({key_text(h, 0), column_text(h, 1), count_at(h, 2), sqlite3_column_double(h, 3)});
  }
  st->reset();
  return out;
}

}  // namespace

Result<SalesTotals> sales_totals(SalesCache& cache, std::string_view from, std::string_view to,
                                 const std::vector<std::uint64_t>& states, PeriodMatch match) {
  // The range form selects the very rows of the day-prefix form: for 10-character days,
  // substr(date, 1, 10) <= to holds exactly when date < to followed by a byte above any
  // UTF-8 byte. The unary + keeps the planner on the date index rather than the state one,
  // which would visit every order of the sales states whatever its date.
  const bool indexed = match == PeriodMatch::Indexed && is_day(from) && is_day(to);
  ReportContext c{cache.db(), from, std::string(to), states.empty() ? std::string("0") : join_ids(states),
                  indexed ? indexed_expr : day_prefix_expr, indexed ? "+state_id" : "state_id"};
  if (indexed) c.upper += '\xff';

  SalesTotals totals;
  {
    std::string sql = "SELECT COUNT(*), ROUND(IFNULL(SUM(";
    sql += amount_expr;
    sql += "), 0), 2), COUNT(DISTINCT customer_id) FROM orders\n                     WHERE ";
    sql += c.period;
    sql += " AND " + std::string(c.state_column) + " IN (" + c.states + ")";
    auto st = c.db.cached(sql);
    if (!st) return fail(st.error());
    if (auto r = bind_period(*st, c); !r) return fail(r.error());
    auto more = st->step();
    if (!more) return fail(more.error());
    if (*more) {
      sqlite3_stmt* h = st->handle();
      totals.orders = count_at(h, 0);
      totals.revenue = sqlite3_column_double(h, 1);
      totals.customers = count_at(h, 2);
    }
    st->reset();
  }
  struct Breakdown {
    std::vector<SalesBreakdownRow> SalesTotals::*field;
    std::string_view key;
    std::string_view label;
    bool state_filter;
    std::string_view order;
    std::uint32_t limit;
  };
  const Breakdown breakdowns[] = {
      {&SalesTotals::by_day, "substr(date, 1, 10)", "substr(date, 1, 10)", true, "k", 4000},
      {&SalesTotals::by_payment, "json_extract(row, '$.payment')", "json_extract(row, '$.payment')", true, "4 DESC",
       50},
      {&SalesTotals::by_country, "json_extract(row, '$.country')", "json_extract(row, '$.country')", true, "4 DESC",
       50},
      {&SalesTotals::by_carrier, "json_extract(row, '$.carrierId')", "''", true, "4 DESC", 50},
      {&SalesTotals::by_state, "state_id", "''", false, "3 DESC", 50},
      {&SalesTotals::top_customers, "customer_id", customer_label_expr, true, "4 DESC", 20},
  };
  for (const Breakdown& b : breakdowns) {
    auto rows = sales_breakdown(c, b.key, b.label, b.state_filter, b.order, b.limit);
    if (!rows) return fail(rows.error());
    totals.*(b.field) = std::move(*rows);
  }
  return totals;
}

}  // namespace vrk::store
