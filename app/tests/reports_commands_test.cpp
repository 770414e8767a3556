// The sales and stock reports through the dispatcher, on caches seeded by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shop_fixture.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::app {
namespace {

using vrk::records::NamedRef;
using vrk::records::OrderRow;
using vrk::records::OrderState;
using vrk::testing::FakeShop;

// Expected word for word from report_sales in two cases below: a shop without the needed
// capabilities, even with a seeded cache, and a capable shop whose orders were never copied.
const std::string unavailable =
    "rapport indisponible : ouvrez d'abord Commandes pour copier les commandes en local (module vrkbridge "
    "0.16 ou "
    "plus)";

// Amounts are passed as text so that a test can give "10.004" or an empty one. The fields not set
// here keep the defaults of OrderRow.
OrderRow order(std::uint64_t id, std::string date, std::uint64_t state, std::uint64_t customer,
               std::string paid, std::string payment, std::string country, std::uint64_t carrier,
               std::string first, std::string last) {
  OrderRow o;
  o.id = id;
  o.reference = "R" + std::to_string(id);
  o.date = std::move(date);
  o.state_id = state;
  o.customer_id = customer;
  o.total_paid = std::move(paid);
  o.payment = std::move(payment);
  o.country = std::move(country);
  o.carrier_id = carrier;
  o.firstname = std::move(first);
  o.lastname = std::move(last);
  return o;
}

// Writes straight into the caches of the open shop, then asks for the reports through the
// dispatcher. A shop must therefore be open before any of these helpers is used.
class ReportsTest : public testing::ShopTest {
 protected:
  // Replaces the copied orders and lists with these, as a first copy would leave them.
  void seed_sales(const std::vector<OrderRow>& orders, const std::vector<OrderState>& states,
                  const std::optional<std::string>& synced_at = "1700000000") {
    // The handle is declared before the guard, so the mutex is released first on the way out. The
    // guard covers the whole replacement and is gone before the report is asked for.
    auto s = shop();
    std::lock_guard lock(s->sales_cache->lock);
    auto& cache = s->sales_cache->cache;
    // The state table is emptied too: a synced_at left by an earlier seed would otherwise survive
    // a call that passes none. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(cache.db().exec("DELETE FROM orders; DELETE FROM state").has_value());
    ASSERT_TRUE(vrk::store::upsert_orders(cache, orders).has_value());
    ASSERT_TRUE(
        vrk::store::store_sales_lists(cache, states, {{2, "Colissimo"}, {5, "Retrait"}}, {}).has_value());
    ASSERT_TRUE(vrk::store::sales_state_set(cache, "cursor", "12").has_value());
    // No value leaves the key absent, while "" stores an empty text; both are tried below and both
    // must give a null cachedAt.
    if (synced_at) {
      ASSERT_TRUE(vrk::store::sales_state_set(cache, "synced_at", *synced_at).has_value());
    }
  }
  Json report(const std::string& from, const std::string& to) {
    return ok("report_sales", {{"from", from}, {"to", to}});
  }
  // One product row of the catalog cache.
  void product(std::int64_t id, const std::string& category, bool active, std::int64_t quantity,
               const std::string& price, const std::string& cost) {
    // ?1 is both the product id and the category id, so two products never share a category id
    // even when the category name is the same. ?3 fills both price columns.
    cache_exec(
        "INSERT INTO products (id, reference, name, category_id, category, price, price_ttc, "
        "wholesale_price, "
        "tax_rate, quantity, ean13, weight, active, date_upd) VALUES (?1, '', 'p', ?1, ?2, ?3, ?3, ?4, '20', "
        "?5, '', "
        "'0', ?6, '')",
        id, category, price, cost, quantity, static_cast<std::int64_t>(active));
  }
};

// Only state 1 makes a sale here: state 3 is paid but closed, state 4 is unpaid. Other tests pick
// from this list by index, so states[1] is id 3 and states[2] is id 4.
const std::vector<OrderState> states = {
    {1, "Paiement accepté", "", true, false, false, true, false},
    {3, "Remboursé", "", true, false, false, false, true},
    {4, "En attente", "", false, false, false, false, false},
};

TEST_F(ReportsTest, SalesReportReadsTheLocalCopyOnly) {
  EXPECT_EQ(refusal("report_sales", {{"from", "2024-01-01"}, {"to", "2024-01-31"}}),
            "aucune boutique ouverte");
  {
    // The cache is seeded before asking, so the refusal comes from what the shop can do and not
    // from an empty copy.
    FakeShop old({"--orders", "5", "--capabilities", "pages.before,orders"});
    open(old);
    seed_sales({}, states);
    EXPECT_EQ(refusal("report_sales", {{"from", "2024-01-01"}, {"to", "2024-01-31"}}), unavailable);
  }
  FakeShop fake({"--orders", "30"});
  open(fake);
  // This shop has 30 orders and the right capabilities, but nothing has been copied yet: the
  // report refuses rather than answer with zeros.
  EXPECT_EQ(refusal("report_sales", {{"from", "2024-01-01"}, {"to", "2024-01-31"}}), unavailable);

  // Orders 1, 2, 5 and 7 are the sales of March: 10.004 + 5.5 + 0 + 2 = 17.504, given as 17.5,
  // from customers 7, 9 and 10. Orders 3 and 4 are in states that are no sale, and order 6 falls
  // in April.
  seed_sales({order(1, "2024-03-01 10:00:00", 1, 7, "10.004", "Carte", "FR", 2, "Ana", "Lima"),
              order(2, "2024-03-01 12:00:00", 1, 7, "5.5", "Chèque", "BE", 2, "Ana", "Lima"),
              order(3, "2024-03-03 09:00:00", 3, 8, "100", "Carte", "FR", 5, "Léo", "Roy"),
              order(4, "2024-03-02 09:00:00", 4, 9, "50", "Carte", "FR", 5, "Zoé", "Martin"),
              order(5, "2024-03-02 18:00:00", 1, 9, "", "Carte", "FR", 5, "Zoé", "Martin"),
              order(6, "2024-04-10 10:00:00", 1, 7, "30", "Carte", "FR", 2, "Ana", "Lima"),
              order(7, "2024-03-05 10:00:00", 1, 10, "2", "Virement", "", 2, "Eva", "Sans")},
             states);
  // Opening the shop made requests of its own; with those forgotten, the empty list checked
  // further down speaks for the report alone.
  fake.clear_log();
  auto a = call("report_sales", {{"from", "2024-03-01"}, {"to", "2024-03-31"}});
  ASSERT_TRUE(a.ok) << a.value;
  // The raw text is compared here because it also fixes which keys open and close the answer and
  // how the revenue is written.
  EXPECT_TRUE(a.value.starts_with(R"({"orders":4,"revenue":17.5,"customers":3,"byDay":[)")) << a.value;
  EXPECT_TRUE(a.value.ends_with(R"(,"cachedAt":1700000000})")) << a.value;
  const Json r = Json::parse(a.value);
  // Days come in order, and a day without a sale has no line: 2024-03-03 holds only the refunded
  // order 3. Order 5 has an empty amount and still counts as one order, with a revenue of 0.
  EXPECT_EQ(r["byDay"], Json::parse(R"([{"key":"2024-03-01","label":"2024-03-01","orders":2,"revenue":15.5},
                                         {"key":"2024-03-02","label":"2024-03-02","orders":1,"revenue":0},
                                         {"key":"2024-03-05","label":"2024-03-05","orders":1,"revenue":2}])"));
  // "Carte" adds orders 1 and 5, 10.004 + 0, rounded to 10.0; the card orders 3 and 4 are no sales
  // and stay out.
  EXPECT_EQ(r["byPayment"], Json::parse(R"([{"key":"Carte","label":"Carte","orders":2,"revenue":10.0},
                                             {"key":"Chèque","label":"Chèque","orders":1,"revenue":5.5},
                                             {"key":"Virement","label":"Virement","orders":1,"revenue":2}])"));
  // The labels stay empty: the line gives the carrier's id as text, and the names are in the
  // separate "carriers" list.
  EXPECT_EQ(r["byCarrier"], Json::parse(R"([{"key":"2","label":"","orders":3,"revenue":17.5},
                                             {"key":"5","label":"","orders":1,"revenue":0}])"));
  // Every state of the period, the paid and closed one included.
  Json by_state = r["byState"];
  // State 1 comes first with 17.5 against 100 for state 3, so these lines are not ranked by
  // revenue.
  EXPECT_EQ(by_state[0], Json::parse(R"({"key":"1","label":"","orders":4,"revenue":17.5})"));
  // States 3 and 4 have one order each and the test does not fix which comes first, so everything
  // after the first line is sorted by key before comparing.
  std::sort(by_state.begin() + 1, by_state.end(),
            [](const Json& x, const Json& y) { return x["key"] < y["key"]; });
  EXPECT_EQ(by_state, Json::parse(R"([{"key":"1","label":"","orders":4,"revenue":17.5},
                                      {"key":"3","label":"","orders":1,"revenue":100},
                                      {"key":"4","label":"","orders":1,"revenue":50}])"));
  // Customers 10 and 9 have one order each; the one who paid 2 comes before the one whose amount
  // is empty.
  EXPECT_EQ(r["topCustomers"], Json::parse(R"([{"key":"7","label":"Ana Lima","orders":2,"revenue":15.5},
                                               {"key":"10","label":"Eva Sans","orders":1,"revenue":2},
                                               {"key":"9","label":"Zoé Martin","orders":1,"revenue":0}])"));
  EXPECT_EQ(r["byCountry"][0]["key"], "FR");
  EXPECT_EQ(r["states"].size(), 3u);
  EXPECT_EQ(r["carriers"], Json::parse(R"([{"id":2,"name":"Colissimo"},{"id":5,"name":"Retrait"}])"));
  EXPECT_TRUE(fake.targets().empty()) << "the shop is never asked";

  // `orders` and `days` count sales, while `states` counts the states of every order in the
  // period, sales or not.
  struct Case {
    std::string from, to;
    std::uint64_t orders, days, states;
  };
  // The bounds are compared as text, never read as dates. From "" to "2024-03-02" takes sales 1, 2
  // and 5 on two days, and order 4 adds a second state. "2024-3-1" finds nothing because its "3"
  // sorts after the "0" of "2024-03" and "2024-04".
  const std::vector<Case> periods = {
      {"2024-03-31", "2024-03-01", 0, 0, 0},                               // from after to
      {"2024-03-01", "2024-03-01", 2, 1, 1}, {"", "2024-03-02", 3, 2, 2},  // the empty text comes first
      {"2024-03", "2024-03-02", 3, 2, 2},                                  // a prefix sorts before its days
      {"2024/03/01", "2024/03/31", 0, 0, 0},  // "/" sorts after every digit of a day
      {"2024-3-1", "2024-3-9", 0, 0, 0},
  };
  for (const auto& c : periods) {
    const Json p = report(c.from, c.to);
    EXPECT_EQ(p["orders"], c.orders) << c.from << " " << c.to;
    EXPECT_EQ(p["byDay"].size(), c.days) << c.from << " " << c.to;
    EXPECT_EQ(p["byState"].size(), c.states) << c.from << " " << c.to;
  }
}

TEST_F(ReportsTest, SalesReportWithoutSalesStatesOrTime) {
  FakeShop fake({"--orders", "5"});
  open(fake);
  const std::vector<OrderRow> orders = {
      order(1, "2024-03-01 10:00:00", 1, 7, "10", "Carte", "FR", 2, "Ana", "Lima"),
      order(2, "2024-03-02 10:00:00", 4, 8, "5", "Carte", "FR", 2, "Léo", "Roy")};
  // None of these lists holds state 1, and state 4 is unpaid, so neither order is a sale. The
  // times are absent, followed by a space, not a number, or empty.
  const std::vector<std::pair<std::vector<OrderState>, std::optional<std::string>>> cases = {
      {{}, std::nullopt},
      {{states[1], states[2]}, "12 "},
      {{states[2]}, "abc"},
      {{}, ""},
  };
  for (const auto& [cached_states, synced_at] : cases) {
    seed_sales(orders, cached_states, synced_at);
    const Json r = report("2024-03-01", "2024-03-31");
    EXPECT_EQ(r["orders"], 0);
    EXPECT_EQ(r["revenue"], 0);
    EXPECT_EQ(r["customers"], 0);
    for (const char* breakdown : {"byDay", "byPayment", "byCountry", "byCarrier", "topCustomers"})
      EXPECT_EQ(r[breakdown], Json::array()) << breakdown;
    // The lines come from the orders themselves, so states 1 and 4 both appear even when the list
    // of states is empty.
    EXPECT_EQ(r["byState"].size(), 2u);
    // "12 " is not read as 12: the whole text must be a number, or the time is given as null.
    EXPECT_TRUE(r["cachedAt"].is_null()) << synced_at.value_or("(none)");
  }
}

// The shop's own states, copied by a synchronisation: the delivered orders are sales, the
// cancelled, refunded and failed ones are not.
TEST_F(ReportsTest, DeliveredOrdersAreSalesRefundedOnesAreNot) {
  FakeShop fake({"--orders", "400", "--seed", "7"});
  open(fake);
  ok("sales_sync", {{"full", true}});
  // As text, these bounds sort before and after any date of the shop, so the period takes in the
  // whole copy.
  const Json r = report("0000-00-00", "9999-12-31");
  struct Case {
    std::uint64_t state;
    std::string name;
    bool sales;
  };
  const std::vector<Case> cases = {
      {1, "En attente de paiement par chèque", false},
      {2, "Paiement accepté", true},
      {3, "En cours de préparation", true},
      {4, "Expédié", true},
      {5, "Livré", true},
      {6, "Annulé", false},
      {7, "Remboursé", false},
      {8, "Erreur de paiement", false},
      {9, "Préparation terminée", true},
  };
  // Reading a state that has no line creates a count of 0, so a state without orders adds nothing
  // to the sum.
  std::map<std::string, std::uint64_t> per_state;
  for (const auto& b : r["byState"])
    per_state[b["key"].get<std::string>()] = b["orders"].get<std::uint64_t>();
  std::uint64_t sales = 0;
  for (const auto& c : cases) {
    const auto it = std::find_if(r["states"].begin(), r["states"].end(),
                                 [&](const Json& s) { return s["id"] == c.state; });
    // Stops the test here, since the next line reads through the iterator.
    ASSERT_NE(it, r["states"].end()) << c.name;
    EXPECT_EQ((*it)["name"], c.name);
    if (c.sales) sales += per_state[std::to_string(c.state)];
  }
  // Without a delivered order the sums below would agree even if state 5 were wrongly left out of
  // the sales.
  ASSERT_GT(per_state["5"], 0u) << "the fake shop has delivered orders";
  EXPECT_EQ(r["orders"], sales);
  std::uint64_t by_day = 0;
  for (const auto& d : r["byDay"]) by_day += d["orders"].get<std::uint64_t>();
  // A sale falls on exactly one day, so the days must add up to the same number.
  EXPECT_EQ(by_day, sales);

  // A refund that keeps its "paid" flag is closed without delivery: no sale.
  const std::vector<OrderState> own = {{1, "Livré", "", true, true, true, true, true},
                                       {2, "Remboursé", "", true, false, false, true, true},
                                       {3, "Expédié", "", true, true, false, true, false},
                                       {4, "Annulé", "", false, false, false, true, true}};
  // Replaces the synchronised copy. Orders 1 and 3 are sales, 70 + 5 = 75; state 1 is closed like
  // state 2, but delivered. Orders 2 and 4 show in byState only.
  seed_sales({order(1, "2024-12-02 10:00:00", 1, 7, "70", "Carte", "FR", 2, "Ana", "Lima"),
              order(2, "2024-12-03 10:00:00", 2, 8, "20", "Carte", "FR", 2, "Léo", "Roy"),
              order(3, "2024-12-04 10:00:00", 3, 9, "5", "Carte", "FR", 2, "Zoé", "Martin"),
              order(4, "2024-12-05 10:00:00", 4, 9, "9", "Carte", "FR", 2, "Zoé", "Martin")},
             own);
  const Json december = report("2024-12-01", "2024-12-31");
  EXPECT_EQ(december["orders"], 2);
  EXPECT_EQ(december["revenue"], 75);
  EXPECT_EQ(december["byState"].size(), 4u);
}

TEST_F(ReportsTest, StockReportOfTheCatalogCache) {
  EXPECT_EQ(refusal("report_stock"), "aucune boutique ouverte");
  FakeShop fake({"--orders", "5"});
  open(fake);
  // Opening the shop may have filled the catalog cache; the first report must see no product.
  cache_exec("DELETE FROM products");
  auto a = call("report_stock");
  ASSERT_TRUE(a.ok) << a.value;
  // An empty catalog is an answer, not a refusal. The raw text shows that the counts are written 0
  // and the amounts 0.0.
  EXPECT_EQ(
      a.value,
      R"({"total":{"label":"Total","products":0,"active":0,"units":0,"valueCost":0.0,"valueRetail":0.0,)"
      R"("outOfStock":0,"negative":0,"noCost":0},"byCategory":[]})");

  // Units take positive stock only: 10 + 4 + 2 = 16, without the -3. The cost value is 10 × 2.50 =
  // 25, and the retail value 50 + 4 × 2.335 + 2 × 1.10 = 61.54, so the price is multiplied before
  // any rounding.
  product(1, "Thé", true, 10, "5.00", "2.50");
  product(2, "Thé", true, -3, "4", "1");  // another category of the same name
  // Inactive and at zero: not counted as out of stock, as that count looks at active products.
  product(3, "Café", false, 0, "9", "3");
  product(4, "Café", true, 4, "2.335", "0");
  // Inactive but in stock: its units and retail value count, its absent cost does not add to
  // noCost.
  product(5, "Cacao", false, 2, "1.10", "0.000000");
  fake.clear_log();
  const Json r = ok("report_stock");
  EXPECT_TRUE(fake.targets().empty()) << "the shop is never asked";
  EXPECT_EQ(r["total"], Json::parse(R"({"label":"Total","products":5,"active":3,"units":16,"valueCost":25.0,
      "valueRetail":61.54,"outOfStock":1,"negative":1,"noCost":1})"));
  Json lines = r["byCategory"];
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["label"], "Thé");
  // Cacao and Café both have a cost value of 0 and their order is left open, so the lines after
  // the first are sorted by label. Thé is one line for two category ids: lines are grouped by
  // name.
  std::sort(lines.begin() + 1, lines.end(),
            [](const Json& x, const Json& y) { return x["label"] < y["label"]; });
  EXPECT_EQ(lines, Json::parse(R"([
      {"label":"Thé","products":2,"active":2,"units":10,"valueCost":25.0,"valueRetail":50.0,"outOfStock":1,"negative":1,"noCost":0},
      {"label":"Cacao","products":1,"active":0,"units":2,"valueCost":0,"valueRetail":2.2,"outOfStock":0,"negative":0,"noCost":0},
      {"label":"Café","products":2,"active":1,"units":4,"valueCost":0,"valueRetail":9.34,"outOfStock":0,"negative":0,"noCost":1}])"));
  // The lines' counts add up to the total's.
  for (const char* count : {"products", "active", "units", "outOfStock", "negative", "noCost"}) {
    std::int64_t sum = 0;
    for (const auto& l : lines) sum += l[count].get<std::int64_t>();
    EXPECT_EQ(sum, r["total"][count].get<std::int64_t>()) << count;
  }
}

}  // namespace
}  // namespace vrk::app
