/*
 * Checks the sales totals computed from a store of orders, and the JSON forms of several answer
 * records. The report tests build short order descriptions, turn them into stored rows and ask for
 * totals over a period and a list of states. Each answer that passes through the fixture's helper
 * is also compared with totals recomputed by plain SQL over the stored JSON, so a test covers both
 * its own expected values and agreement with that reference. Further tests cover the labels of
 * customers sharing a name, the reuse of a cached statement and the index used. The last tests
 * need no database: they compare written JSON and lists of planned customer changes with fixed
 * values.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>

#include "store_fixture.hpp"
#include "vrk/base/record.hpp"
#include "vrk/store/sales_report.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::store {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in vrk::store and not
// in the unnamed namespace below. Without it a failed comparison of rows would not show key,
// label, orders and revenue in this form.
void PrintTo(const SalesBreakdownRow& r, std::ostream* os) {
  *os << "{" << r.key << ", " << r.label << ", " << r.orders << ", " << r.revenue << "}";
}

namespace {

using testing::error_text;
using testing::StoreTest;

// The tests fill this by position, so the order of the fields matters: a new one belongs at the
// end, with a default. An order given only its first four values is worth 10.00, paid by "Carte",
// from France, with carrier 3 and the name Léa Martin.
struct O {
  std::uint64_t id;
  std::string date;
  std::uint64_t state;
  std::uint64_t customer;
  std::string paid = "10.00";
  std::string payment = "Carte";
  std::string country = "France";
  std::uint64_t carrier = 3;
  std::string firstname = "Léa";
  std::string lastname = "Martin";
};

// Derives the reference from the id (order 7 becomes "R7") and gives each order the same e-mail,
// which the namesakes test relies on.
OrderRow row_of(const O& o) {
  return OrderRow{o.id,       "R" + std::to_string(o.id), o.customer, o.date,     o.state,
                  o.paid,     o.payment,                  o.carrier,  o.firstname, o.lastname,
                  "x@example.org", o.country, "", 1, false, false, std::nullopt};
}

// The report as seven SQL statements over the stored JSON, as it was computed before the
// report's columns: every new answer must equal it. `day_prefix`: the period by the day
// prefix of `date`; otherwise the range on the date index.
SalesTotals reference_totals(Database& db, std::string_view from, std::string_view to,
                             const std::vector<std::uint64_t>& states, bool day_prefix) {
  // The positions in the stored JSON array match the order in which row_of fills OrderRow: 5 is
  // the amount, 6 the payment, 7 the carrier, 8 and 9 the names, 11 the country. Moving a member
  // of the stored form shifts these paths. The cast reads the leading number of the text, so
  // "20.50" gives 20.5 and "abc" gives 0.
  const std::string amount = "CAST(json_extract(row, '$[5]') AS REAL)";
  const std::string period =
      day_prefix ? "substr(date, 1, 10) BETWEEN ?1 AND ?2" : "date >= ?1 AND date < ?2";
  // The unary plus keeps SQLite from using an index for the state condition, which leaves the
  // range on `date` to drive the plan.
  const std::string state_column = day_prefix ? "state_id" : "+state_id";
  // An empty list becomes IN (0), which matches only orders whose state is 0. The random test
  // stores such orders and also asks with no states, so sales_totals has to agree on that case.
  const std::string list = states.empty() ? std::string("0") : join_ids(states);
  // The range form excludes its upper bound, so a byte above any in UTF-8 text is appended to take
  // in the whole last day: "2024-05-31 23:59:59" sorts below "2024-05-31\xff", while "2024-06-01"
  // sorts above it.
  const std::string upper = day_prefix ? std::string(to) : std::string(to) + '\xff';
  auto text = [](sqlite3_stmt* st, int col) {
    const auto* p = sqlite3_column_text(st, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
             : std::string();
  };
  // The column's type is asked before its value is read, because a conversion by SQLite would make
  // the type meaningless. A NULL key becomes an empty string, and an integer key its decimal text.
  auto key = [&](sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
      case SQLITE_TEXT:
        return text(st, col);
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(st, col));
      default:
        return std::string();
    }
  };
  auto count = [](sqlite3_stmt* st, int col) {
    const std::int64_t n = sqlite3_column_int64(st, col);
    return n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
  };
  SalesTotals t;
  {
    // SUM over no rows is NULL, hence the IFNULL that turns the revenue of an empty period into 0.
    auto st = db.prepare("SELECT COUNT(*), ROUND(IFNULL(SUM(" + amount +
                         "), 0), 2), COUNT(DISTINCT customer_id) FROM orders\n                     WHERE " +
                         period + " AND " + state_column + " IN (" + list + ")");
    EXPECT_TRUE(st) << error_text(st);
    EXPECT_TRUE(st->bind(from, upper));
    auto more = st->step();
    EXPECT_TRUE(more && *more);
    t.orders = count(st->handle(), 0);
    t.revenue = sqlite3_column_double(st->handle(), 1);
    t.customers = count(st->handle(), 2);
  }
  struct B {
    // A pointer to member names the list of SalesTotals to fill, so one loop serves all six
    // breakdowns.
    std::vector<SalesBreakdownRow> SalesTotals::*field;
    std::string k, l;
    // False only for by_state, which counts every state in the period whatever states were asked
    // for.
    bool filter;
    // Either the group key or a column number of the SELECT below: 3 is the count of orders and 4
    // the rounded revenue.
    std::string order;
    int limit;
  };
  const B breakdowns[] = {
      {&SalesTotals::by_day, "substr(date, 1, 10)", "substr(date, 1, 10)", true, "k", 4000},
      {&SalesTotals::by_payment, "json_extract(row, '$[6]')", "json_extract(row, '$[6]')", true, "4 DESC",
       50},
      {&SalesTotals::by_country, "json_extract(row, '$[11]')", "json_extract(row, '$[11]')", true, "4 DESC",
       50},
      {&SalesTotals::by_carrier, "json_extract(row, '$[7]')", "''", true, "4 DESC", 50},
      {&SalesTotals::by_state, "state_id", "''", false, "3 DESC", 50},
      {&SalesTotals::top_customers, "customer_id",
       "json_extract(row, '$[8]') || ' ' || json_extract(row, '$[9]')", true, "4 DESC", 20},
  };
  for (const B& b : breakdowns) {
    auto st = db.prepare(
        "SELECT " + b.k + " k, " + b.l + " l, COUNT(*), ROUND(SUM(" + amount + "), 2) FROM orders WHERE " +
        period + (b.filter ? " AND " + state_column + " IN (" + list + ")" : std::string()) +
        "\n                 GROUP BY k ORDER BY " + b.order + " LIMIT " + std::to_string(b.limit));
    EXPECT_TRUE(st) << error_text(st);
    EXPECT_TRUE(st->bind(from, upper));
    for (;;) {
      auto more = st->step();
      EXPECT_TRUE(more);
      // A failed step has already been recorded by the EXPECT above and ends the loop just as the
      // last row does.
      if (!more || !*more) break;
      sqlite3_stmt* h = st->handle();
      (t.*(b.field)).push_back({key(h, 0), text(h, 1), count(h, 2), sqlite3_column_double(h, 3)});
    }
  }
  return t;
}

// Groups tied on the order column came in an order that depended on SQLite's plan (the two
// forms above differ there); the new answer puts them in key order, so ties are compared
// in that order.
std::vector<SalesBreakdownRow> ties_in_key_order(std::vector<SalesBreakdownRow> rows, bool by_count) {
  auto value = [&](const SalesBreakdownRow& r) {
    return by_count ? static_cast<double>(r.orders) : r.revenue;
  };
  // With equal revenue, carriers "9" and "10" come out as 9 then 10, where comparing texts would
  // give "10" first. An empty key is not a number and sorts before the others.
  auto key_less = [](const std::string& a, const std::string& b) {
    // Integer keys compare as numbers, the others as texts, as SQLite grouped them.
    const bool ia = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
    const bool ib = !b.empty() && b.find_first_not_of("-0123456789") == std::string::npos;
    if (ia && ib) return std::stoll(a) < std::stoll(b);
    return a < b;
  };
  // The larger value comes first and the key decides only between equal values. This runs on rows
  // already cut by LIMIT, so it can reorder them but not change which ones were kept.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    if (value(a) != value(b)) return value(a) > value(b);
    return key_less(a.key, b.key);
  });
  return rows;
}

// `want` is a copy, so its ties can be rearranged here; `got` is compared as it came, which makes
// its order part of the check. by_day needs no rearranging, since its keys are distinct and
// already sorted. Revenues are compared exactly, so sales_totals must yield the same double as
// ROUND(..., 2).
void expect_same(const SalesTotals& got, SalesTotals want, std::string_view from, std::string_view to) {
  SCOPED_TRACE(std::string(from) + " " + std::string(to));
  for (auto* list : {&want.by_payment, &want.by_country, &want.by_carrier, &want.top_customers})
    *list = ties_in_key_order(std::move(*list), false);
  want.by_state = ties_in_key_order(std::move(want.by_state), true);
  EXPECT_EQ(got.orders, want.orders);
  EXPECT_EQ(got.revenue, want.revenue);
  EXPECT_EQ(got.customers, want.customers);
  EXPECT_EQ(got.by_day, want.by_day);
  EXPECT_EQ(got.by_payment, want.by_payment);
  EXPECT_EQ(got.by_country, want.by_country);
  EXPECT_EQ(got.by_carrier, want.by_carrier);
  EXPECT_EQ(got.by_state, want.by_state);
  EXPECT_EQ(got.top_customers, want.top_customers);
}

class SalesReportTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto c = open_sales_cache(file("p1-sales.db"));
    // A fatal failure in SetUp keeps the test body from running, so no test reaches an empty
    // cache_.
    ASSERT_TRUE(c) << error_text(c);
    cache_.emplace(std::move(*c));
  }
  void add(const std::vector<O>& orders) {
    std::vector<OrderRow> rows;
    for (const auto& o : orders) rows.push_back(row_of(o));
    // ASSERT_TRUE returns from this helper only; the calling test records the failure and goes on.
    ASSERT_TRUE(upsert_orders(*cache_, rows));
  }
  // The answer, checked against both forms of the former statements.
  SalesTotals report(std::string_view from, std::string_view to, const std::vector<std::uint64_t>& states) {
    auto t = sales_totals(*cache_, from, to, states);
    EXPECT_TRUE(t) << error_text(t);
    // ASSERT macros need a function returning void, so the failure is recorded by EXPECT_TRUE and
    // empty totals are returned.
    if (!t) return {};
    expect_same(*t, reference_totals(cache_->db(), from, to, states, true), from, to);
    // The two reference forms agree only when both bounds are full ten-character days. With the
    // upper bound "2024-05-2", the day "2024-05-20" is beyond it as a prefix but below
    // "2024-05-2\xff" in the range form.
    if (from.size() == 10 && to.size() == 10)
      expect_same(*t, reference_totals(cache_->db(), from, to, states, false), from, to);
    return *t;
  }
  std::optional<SalesCache> cache_;
};

TEST_F(SalesReportTest, PeriodBoundsAndBreakdowns) {
  // Orders 1 and 5 lie just outside May, by one second and at the first instant of June. Order 4
  // is inside but has state 6, so it may appear only in by_state.
  add({{1, "2024-04-30 23:59:59", 2, 7},
       {2, "2024-05-01 00:00:00", 2, 7, "20.50"},
       {3, "2024-05-31 23:59:59", 2, 8, "5.25", "", "Belgique", 4, "Jean", "Dupont"},
       {4, "2024-05-15 12:00:00", 6, 9, "100.00"},
       {5, "2024-06-01 00:00:00", 2, 7}});
  {
    const SalesTotals t = report("2024-05-01", "2024-05-31", {2, 3});
    // Orders 2 and 3 remain: 20.50 + 5.25 = 25.75. State 3 is asked for but has no order, and gets
    // no row in by_state.
    EXPECT_EQ(t.orders, 2u);
    EXPECT_DOUBLE_EQ(t.revenue, 25.75);
    EXPECT_EQ(t.customers, 2u);
    EXPECT_EQ(t.by_day, (std::vector<SalesBreakdownRow>{{"2024-05-01", "2024-05-01", 1, 20.5},
                                                        {"2024-05-31", "2024-05-31", 1, 5.25}}));
    EXPECT_EQ(t.by_payment, (std::vector<SalesBreakdownRow>{{"Carte", "Carte", 1, 20.5}, {"", "", 1, 5.25}}));
    EXPECT_EQ(t.by_country, (std::vector<SalesBreakdownRow>{{"France", "France", 1, 20.5},
                                                            {"Belgique", "Belgique", 1, 5.25}}));
    EXPECT_EQ(t.by_carrier, (std::vector<SalesBreakdownRow>{{"3", "", 1, 20.5}, {"4", "", 1, 5.25}}));
    // Every state of the period, sales or not.
    EXPECT_EQ(t.by_state, (std::vector<SalesBreakdownRow>{{"2", "", 2, 25.75}, {"6", "", 1, 100}}));
    EXPECT_EQ(t.top_customers,
              (std::vector<SalesBreakdownRow>{{"7", "Léa Martin", 1, 20.5}, {"8", "Jean Dupont", 1, 5.25}}));
  }
}

// Two customers of one name among the best: each with the e-mail that tells them apart, from
// the copy's customer or, without one, from the customer's last order.
TEST_F(SalesReportTest, NamesakesToldApartByTheirEmail) {
  add({{1, "2024-05-01 10:00:00", 2, 7, "30.00"},
       {2, "2024-05-02 10:00:00", 2, 8, "20.00"},
       {3, "2024-05-03 10:00:00", 2, 9, "10.00", "Carte", "France", 3, "Jean", "Dupont"}});
  CustomerRow lea;
  lea.id = 7;
  lea.firstname = "Léa";
  lea.lastname = "Martin";
  lea.email = "lea.martin@example.org";
  // Only customer 7 gets a customer row, so customer 8 falls back to the e-mail row_of puts on
  // each order. Jean Dupont shares his name with nobody in the list and keeps his plain label.
  ASSERT_TRUE(upsert_customers(*cache_, {lea}));
  auto top = report("2024-05-01", "2024-05-31", {2}).top_customers;
  // Rewrites the labels in `top` itself, after report() has compared them with the reference,
  // which has no e-mails.
  ASSERT_TRUE(tell_namesakes_apart(*cache_, top));
  std::vector<std::string> labels;
  for (const auto& r : top) labels.push_back(r.key + " " + r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"7 Léa Martin (lea.martin@example.org)",
                                              "8 Léa Martin (x@example.org)", "9 Jean Dupont"}));
}

TEST_F(SalesReportTest, EmptyStatesAndEmptyPeriods) {
  add({{1, "2024-05-02 10:00:00", 2, 7}, {2, "2024-05-03 10:00:00", 4, 8}, {3, "2024-05-04 10:00:00", 2, 8}});
  // No order here has state 0, so an empty state list gives no sales at all, while by_state still
  // shows both states of the period.
  const SalesTotals none = report("2024-05-01", "2024-05-31", {});
  EXPECT_EQ(none.orders, 0u);
  EXPECT_EQ(none.revenue, 0.0);
  EXPECT_EQ(none.customers, 0u);
  EXPECT_TRUE(none.by_day.empty());
  EXPECT_TRUE(none.by_payment.empty());
  EXPECT_TRUE(none.by_country.empty());
  EXPECT_TRUE(none.by_carrier.empty());
  EXPECT_TRUE(none.top_customers.empty());
  EXPECT_EQ(none.by_state, (std::vector<SalesBreakdownRow>{{"2", "", 2, 20}, {"4", "", 1, 10}}));

  EXPECT_EQ(report("2023-01-01", "2023-12-31", {2}), SalesTotals{});
}

TEST_F(SalesReportTest, MissingMembersGiveEmptyKeysAndNoAmount) {
  add({{1, "2024-05-02 10:00:00", 2, 7}});
  // A stored record without those members: its report columns are NULL as its JSON reads were.
  ASSERT_TRUE(cache_->db().exec(
      R"(INSERT INTO orders (id, date, state_id, customer_id, row, day) )"
      R"(VALUES (2, '2024-05-02 11:00:00', 2, 9, '{"id":2,"lastname":"Seul"}', '2024-05-02'))"));
  const SalesTotals t = report("2024-05-01", "2024-05-31", {2});
  EXPECT_EQ(t.orders, 2u);
  // Order 2 is counted but its amount is NULL, which SUM skips, so only the 10.00 of order 1
  // remains. The stored object also has no array positions to read, so its label stays empty
  // although it holds a last name.
  EXPECT_DOUBLE_EQ(t.revenue, 10);
  ASSERT_EQ(t.top_customers.size(), 2u);
  EXPECT_EQ(t.top_customers[1], (SalesBreakdownRow{"9", "", 1, 0}));
  EXPECT_EQ(t.by_carrier[1], (SalesBreakdownRow{"", "", 1, 0}));
}

TEST_F(SalesReportTest, Limits) {
  std::vector<O> orders;
  std::uint64_t id = 1;
  // 4,005 days from 2000-01-01, one order each; 30 customers of different revenues.
  for (int y = 2000; y <= 2011; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 28; ++d) {
        char day[40];  // room for any three ints, which the compiler cannot rule out
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", y, m, d);
        // Customer n pays n - 1 per order: customer 30 pays 29.00 and customer 1 pays 0.00. Sixty
        // payment names are spread over the ids, more than the report lists.
        orders.push_back({id, std::string(day) + " 12:00:00", 2, id % 30 + 1, std::to_string(id % 30) + ".00",
                          "P" + std::to_string(id % 60)});
        ++id;
      }
  add(orders);
  const SalesTotals t = report("1999-01-01", "2012-12-31", {2});
  EXPECT_EQ(t.orders, orders.size());
  // 12 years of 12 months of 28 days give 4,032 distinct days. The cut to 4,000 drops the latest
  // ones, so the first day is still there.
  EXPECT_EQ(t.by_day.size(), 4000u);
  EXPECT_EQ(t.by_day.front().key, "2000-01-01");
  // Of the 60 payments, P29 and P59 tie for first with 67 orders of 29.00 each, 1,943.00, so this
  // also exercises the key order of ties.
  EXPECT_EQ(t.by_payment.size(), 50u);
  EXPECT_EQ(t.top_customers.size(), 20u);
  EXPECT_EQ(t.top_customers.front().key, "30");  // 29.00 each
  for (std::size_t i = 1; i < t.top_customers.size(); ++i)
    EXPECT_GE(t.top_customers[i - 1].revenue, t.top_customers[i].revenue);
}

// Random orders with odd dates, odd amounts and ties in counts: every period and state list
// gives the former statements' answer.
TEST_F(SalesReportTest, SameAnswerAsTheFormerStatements) {
  // Dates that are short, empty, without a time, or with something other than a space after the
  // day. In "2024-05-1é5" the first ten characters take eleven bytes, so a day cut by bytes would
  // split the é and differ from SQLite's substr, which counts characters.
  const std::vector<std::string> dates = {"2024-05-01",          "2024-05-01 00:00:00",
                                          "2024-05-0",           "2024-04-30 23:59:59",
                                          "2024-05-31 23:59:59", "2024-05-31T23:59:59Z",
                                          "2024-05-31é",         "2024-06-01",
                                          "2024-05-3",           "",
                                          "2024-05-15 ",         "2024-05-311",
                                          "2024-05-1é5",         "2024-05-20 08:00:00"};
  // The fixed seed, with plain remainders instead of library distributions, gives the same orders
  // on every run. Inserting another draw changes all the data after it.
  std::mt19937 rng(7);
  std::vector<O> orders;
  for (std::uint64_t id = 1; id <= 600; ++id) {
    // Drawn ahead of the other values because the names depend on it: all orders of one customer
    // carry one name, so the label of a group is the same whichever order SQLite takes it from.
    const std::uint64_t customer = rng() % 50;
    orders.push_back({id, dates[rng() % dates.size()], rng() % 4, customer,
                      std::to_string(rng() % 1000) + ".99", "P" + std::to_string(rng() % 5),
                      "C" + std::to_string(rng() % 5), rng() % 3, "Prénom" + std::to_string(customer),
                      "Nom" + std::to_string(customer)});
  }
  orders[10].paid = "abc";  // read as 0
  orders[11].paid = "";
  // The cast accepts an exponent, so this order counts for 1000.
  orders[12].paid = "1e3";
  add(orders);
  // The fourth period is reversed and must be empty. Those with an empty or a nine-character bound
  // are checked against the prefix form only.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"2024-05-01", "2024-05-31"},
                                                        {"2024-05-31", "2024-05-31"},
                                                        {"2024-05-01", "2024-05-01"},
                                                        {"2024-06-01", "2024-05-01"},
                                                        {"", "2024-05-15"},
                                                        {"2024-05-1", "2024-05-2"},
                                                        {"0000-01-01", "9999-12-31"}}) {
    for (const auto& states : std::vector<std::vector<std::uint64_t>>{{1, 2}, {}, {0, 1, 2, 3}, {3}})
      report(from, to, states);
  }
}

TEST_F(SalesReportTest, OneCachedStatement) {
  add({{1, "2024-05-02 10:00:00", 2, 7}});
  ASSERT_TRUE(sales_totals(*cache_, "2024-05-01", "2024-05-31", {2}));
  const std::size_t after_first = cache_->db().cached_statements();
  ASSERT_TRUE(sales_totals(*cache_, "2024-01-01", "2024-12-31", {3, 4}));
  // The second call has other dates and two states instead of one. SQL text that varied with
  // either would leave another statement in the cache.
  EXPECT_EQ(cache_->db().cached_statements(), after_first);
  // The report reads the covering index alone, never the table's rows.
  auto plan = cache_->db().prepare(
      "EXPLAIN QUERY PLAN SELECT day, state_id, customer_id, total_paid, payment, country, carrier_id, "
      "customer_label "
      "FROM orders WHERE day BETWEEN ?1 AND ?2");
  ASSERT_TRUE(plan) << error_text(plan);
  // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step. The query is spelled
  // out above, so a column added to the report has to be added there too for this check to keep
  // its meaning.
  auto steps = plan->rows([](Row& r) { return r.get<std::string>(3); });
  // A single step also means that this read needs no temporary sort.
  ASSERT_TRUE(steps && steps->size() == 1u);
  EXPECT_NE(steps->front().find("USING COVERING INDEX orders_report"), std::string::npos) << steps->front();
}

// ---- answer records ----

TEST(SalesResults, WrittenForms) {
  using vrk::base::write_json;
  SalesReport report;
  report.totals.orders = 3;
  // A whole amount is still written with a decimal point, as 1250.0, unlike the integer counts.
  report.totals.revenue = 1250;
  report.totals.customers = 2;
  report.totals.by_day = {{"2024-05-01", "2024-05-01", 3, 1250}};
  report.states = {{2, "Payé", "", true, false, false, false, false}};
  // Comparing the whole text fixes the member names, their order, the empty lists written as []
  // and the unset time written as null.
  EXPECT_EQ(write_json(report),
            R"({"orders":3,"revenue":1250.0,"customers":2,"byDay":[{"key":"2024-05-01","label":"2024-05-01",)"
            R"("orders":3,"revenue":1250.0}],"byPayment":[],"byCountry":[],"byCarrier":[],"byState":[],)"
            R"("topCustomers":[],"states":[{"id":2,"name":"Payé","color":"","paid":true,"shipped":false,)"
            R"("delivery":false,"sendEmail":false,"closed":false}],"carriers":[],"cachedAt":null})");

  OrdersListResult list;
  list.items = {row_of({1, "2024-05-01 10:00:00", 2, 7})};
  list.station = "poste-1";
  const std::string listed = write_json(list);
  // Here an order is written as an object with named members, whereas the stored row is an array
  // read by position. Only its tail is checked, where the unset lock becomes null.
  EXPECT_NE(listed.find(R"("hasDelivery":false,"lockedBy":null}])"), std::string::npos) << listed;
  EXPECT_TRUE(listed.ends_with(R"("states":[],"carriers":[],"station":"poste-1","cachedAt":null})"))
      << listed;
  list.cached_at = 1717000000;
  EXPECT_TRUE(write_json(list).ends_with(R"("cachedAt":1717000000})"));

  // `opened` is left out of the initializer and must come out as false by default.
  EXPECT_EQ(write_json(OrdersPdfResult{std::nullopt, 0, {4, 5}}),
            R"({"path":null,"files":0,"missing":[4,5],"opened":false})");
  // Each refusal is written as a two-element array of order id and reason, not as an object.
  EXPECT_EQ(write_json(OrdersLockResult{{1}, {{2, "tenue par poste-2"}}}),
            R"({"taken":[1],"refused":[[2,"tenue par poste-2"]]})");
  // An unset optional becomes null, as for newStateId and note, while an empty text such as
  // tracking stays "".
  EXPECT_EQ(write_json(StateLine{1, "R1", "Léa Martin", 2, std::nullopt, "", std::nullopt, "off"}),
            R"({"id":1,"reference":"R1","customer":"Léa Martin","stateId":2,"newStateId":null,"tracking":"",)"
            R"("note":null,"level":"off"})");
  EXPECT_EQ(write_json(TrackingLine{3, "R1;123", 1, "R1", "Léa", "123", "Colissimo", "ok", ""}),
            R"({"line":3,"input":"R1;123","orderId":1,"reference":"R1","customer":"Léa","tracking":"123",)"
            R"("carrier":"Colissimo","status":"ok","hint":""})");
  EXPECT_EQ(
      write_json(CustomerGroupPlan{9, "Newsletter", 1, 2, 0, 0, 0}),
      R"({"planId":9,"label":"Newsletter","changed":1,"unchanged":2,"keptDefault":0,"adds":0,"removes":0})");
  EXPECT_EQ(write_json(CustomersListResult{}), R"({"items":[],"groups":[],"cachedAt":null})");
}

TEST(SalesResults, CustomerPreviewChanges) {
  CustomerRow on{};
  on.id = 1;
  on.newsletter = true;
  CustomerRow off = on;
  off.id = 2;
  off.newsletter = false;
  // A customer who already has the wanted value yields no change.
  EXPECT_TRUE(newsletter_changes({on}, true).empty());
  EXPECT_EQ(newsletter_changes({on, off}, true),
            (std::vector<PlanChange>{{2, "newsletter", "false", "true"}}));
  // Group ids are joined in the order given, not sorted (3,12,5), and an empty list becomes an
  // empty text.
  EXPECT_EQ(groups_change(4, {3, 12, 5}, {}), (PlanChange{4, "groups", "3,12,5", ""}));
}

}  // namespace
}  // namespace vrk::store
