#include <gtest/gtest.h>

#include <random>

#include "store_fixture.hpp"
#include "vrk/base/record.hpp"
#include "vrk/store/sales_report.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::store {

void PrintTo(const SalesBreakdownRow& r, std::ostream* os) {
  *os << "{" << r.key << ", " << r.label << ", " << r.orders << ", " << r.revenue << "}";
}

namespace {

using testing::error_text;
using testing::StoreTest;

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

OrderRow row_of(const O& o) {
  return OrderRow{o.id,       "R" + std::to_string(o.id), o.customer, o.date,     o.state,
                  o.paid,     o.payment,                  o.carrier,  o.firstname, o.lastname,
                  "x@example.org", o.country, "", 1, false, false, std::nullopt};
}

class SalesReportTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto c = open_sales_cache(file("p1-sales.db"));
    ASSERT_TRUE(c) << error_text(c);
    cache_.emplace(std::move(*c));
  }
  void add(const std::vector<O>& orders) {
    std::vector<OrderRow> rows;
    for (const auto& o : orders) rows.push_back(row_of(o));
    ASSERT_TRUE(upsert_orders(*cache_, rows));
  }
  SalesTotals report(std::string_view from, std::string_view to, const std::vector<std::uint64_t>& states,
                     PeriodMatch match = PeriodMatch::Indexed) {
    auto t = sales_totals(*cache_, from, to, states, match);
    EXPECT_TRUE(t) << error_text(t);
    return t ? *t : SalesTotals{};
  }
  std::optional<SalesCache> cache_;
};

TEST_F(SalesReportTest, PeriodBoundsAndBreakdowns) {
  add({{1, "2024-04-30 23:59:59", 2, 7},
       {2, "2024-05-01 00:00:00", 2, 7, "20.50"},
       {3, "2024-05-31 23:59:59", 2, 8, "5.25", "", "Belgique", 4, "Jean", "Dupont"},
       {4, "2024-05-15 12:00:00", 6, 9, "100.00"},
       {5, "2024-06-01 00:00:00", 2, 7}});
  for (auto match : {PeriodMatch::Indexed, PeriodMatch::DayPrefix}) {
    const SalesTotals t = report("2024-05-01", "2024-05-31", {2, 3}, match);
    EXPECT_EQ(t.orders, 2u);
    EXPECT_DOUBLE_EQ(t.revenue, 25.75);
    EXPECT_EQ(t.customers, 2u);
    EXPECT_EQ(t.by_day, (std::vector<SalesBreakdownRow>{{"2024-05-01", "2024-05-01", 1, 20.5},
                                                         {"2024-05-31", "2024-05-31", 1, 5.25}}));
    EXPECT_EQ(t.by_payment, (std::vector<SalesBreakdownRow>{{"Carte", "Carte", 1, 20.5}, {"", "", 1, 5.25}}));
    EXPECT_EQ(t.by_country,
              (std::vector<SalesBreakdownRow>{{"France", "France", 1, 20.5}, {"Belgique", "Belgique", 1, 5.25}}));
    EXPECT_EQ(t.by_carrier, (std::vector<SalesBreakdownRow>{{"3", "", 1, 20.5}, {"4", "", 1, 5.25}}));
    // Every state of the period, sales or not.
    EXPECT_EQ(t.by_state, (std::vector<SalesBreakdownRow>{{"2", "", 2, 25.75}, {"6", "", 1, 100}}));
    EXPECT_EQ(t.top_customers,
              (std::vector<SalesBreakdownRow>{{"7", "Léa Martin", 1, 20.5}, {"8", "Jean Dupont", 1, 5.25}}));
  }
}

TEST_F(SalesReportTest, EmptyStatesAndEmptyPeriods) {
  add({{1, "2024-05-02 10:00:00", 2, 7}, {2, "2024-05-03 10:00:00", 4, 8}, {3, "2024-05-04 10:00:00", 2, 8}});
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
  ASSERT_TRUE(cache_->db().exec(R"(INSERT INTO orders (id, date, state_id, customer_id, row) )"
                                R"(VALUES (2, '2024-05-02 11:00:00', 2, 9, '{"id":2,"lastname":"Seul"}'))"));
  const SalesTotals t = report("2024-05-01", "2024-05-31", {2});
  EXPECT_EQ(t.orders, 2u);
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
        char day[11];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", y, m, d);
        orders.push_back({id, std::string(day) + " 12:00:00", 2, id % 30 + 1, std::to_string(id % 30) + ".00",
                          "P" + std::to_string(id % 60)});
        ++id;
      }
  add(orders);
  const SalesTotals t = report("1999-01-01", "2012-12-31", {2});
  EXPECT_EQ(t.orders, orders.size());
  EXPECT_EQ(t.by_day.size(), 4000u);
  EXPECT_EQ(t.by_day.front().key, "2000-01-01");
  EXPECT_EQ(t.by_payment.size(), 50u);
  EXPECT_EQ(t.top_customers.size(), 20u);
  EXPECT_EQ(t.top_customers.front().key, "30");  // 29.00 each
  for (std::size_t i = 1; i < t.top_customers.size(); ++i)
    EXPECT_GE(t.top_customers[i - 1].revenue, t.top_customers[i].revenue);
}

// The indexed range selects exactly the rows of the day-prefix form, odd dates included.
TEST_F(SalesReportTest, BothPeriodFormsSelectTheSameRows) {
  const std::vector<std::string> dates = {"2024-05-01",          "2024-05-01 00:00:00", "2024-05-0",
                                          "2024-04-30 23:59:59", "2024-05-31 23:59:59", "2024-05-31T23:59:59Z",
                                          "2024-05-31é",         "2024-06-01",          "2024-05-3",
                                          "",                    "2024-05-15 ",         "2024-05-311"};
  std::mt19937 rng(7);
  std::vector<O> orders;
  for (std::uint64_t id = 1; id <= 600; ++id)
    orders.push_back({id, dates[rng() % dates.size()], rng() % 4, rng() % 50, std::to_string(rng() % 1000) + ".99",
                      "P" + std::to_string(rng() % 5), "C" + std::to_string(rng() % 5), rng() % 3});
  add(orders);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2024-05-01", "2024-05-31"}, {"2024-05-31", "2024-05-31"}, {"2024-05-01", "2024-05-01"},
           {"2024-06-01", "2024-05-01"}}) {
    EXPECT_EQ(report(from, to, {1, 2}, PeriodMatch::Indexed), report(from, to, {1, 2}, PeriodMatch::DayPrefix))
        << from << " " << to;
  }
}

TEST_F(SalesReportTest, StatementsAreCached) {
  add({{1, "2024-05-02 10:00:00", 2, 7}});
  report("2024-05-01", "2024-05-31", {2});
  const std::size_t after_first = cache_->db().cached_statements();
  report("2024-05-01", "2024-05-31", {2});
  EXPECT_EQ(cache_->db().cached_statements(), after_first);
  EXPECT_GE(after_first, 7u);
}

// ---- answer records ----

TEST(SalesResults, WrittenForms) {
  using vrk::base::write_json;
  SalesReport report;
  report.totals.orders = 3;
  report.totals.revenue = 1250;
  report.totals.customers = 2;
  report.totals.by_day = {{"2024-05-01", "2024-05-01", 3, 1250}};
  report.states = {{2, "Payé", "", true, false, false, false, false}};
  EXPECT_EQ(write_json(report),
            R"({"orders":3,"revenue":1250.0,"customers":2,"byDay":[{"key":"2024-05-01","label":"2024-05-01",)"
            R"("orders":3,"revenue":1250.0}],"byPayment":[],"byCountry":[],"byCarrier":[],"byState":[],)"
            R"("topCustomers":[],"states":[{"id":2,"name":"Payé","color":"","paid":true,"shipped":false,)"
            R"("delivery":false,"sendEmail":false,"closed":false}],"carriers":[],"cachedAt":null})");

  OrdersListResult list;
  list.items = {row_of({1, "2024-05-01 10:00:00", 2, 7})};
  list.station = "poste-1";
  const std::string listed = write_json(list);
  EXPECT_NE(listed.find(R"("hasDelivery":false,"lockedBy":null}])"), std::string::npos) << listed;
  EXPECT_TRUE(listed.ends_with(R"("states":[],"carriers":[],"station":"poste-1","cachedAt":null})")) << listed;
  list.cached_at = 1717000000;
  EXPECT_TRUE(write_json(list).ends_with(R"("cachedAt":1717000000})"));

  EXPECT_EQ(write_json(OrdersPdfResult{std::nullopt, 0, {4, 5}}), R"({"path":null,"files":0,"missing":[4,5]})");
  EXPECT_EQ(write_json(OrdersLockResult{{1}, {{2, "tenue par poste-2"}}}),
            R"({"taken":[1],"refused":[[2,"tenue par poste-2"]]})");
  EXPECT_EQ(write_json(StateLine{1, "R1", "Léa Martin", 2, std::nullopt, "", std::nullopt, "off"}),
            R"({"id":1,"reference":"R1","customer":"Léa Martin","stateId":2,"newStateId":null,"tracking":"",)"
            R"("note":null,"level":"off"})");
  EXPECT_EQ(write_json(TrackingLine{3, "R1;123", 1, "R1", "Léa", "123", "Colissimo", "ok", ""}),
            R"({"line":3,"input":"R1;123","orderId":1,"reference":"R1","customer":"Léa","tracking":"123",)"
            R"("carrier":"Colissimo","status":"ok","hint":""})");
  EXPECT_EQ(write_json(CustomerGroupPlan{9, "Newsletter", 1, 2, 0, 0, 0}),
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
  EXPECT_TRUE(newsletter_changes({on}, true).empty());
  EXPECT_EQ(newsletter_changes({on, off}, true), (std::vector<PlanChange>{{2, "newsletter", "false", "true"}}));
  EXPECT_EQ(groups_change(4, {3, 12, 5}, {}), (PlanChange{4, "groups", "3,12,5", ""}));
}

}  // namespace
}  // namespace vrk::store
