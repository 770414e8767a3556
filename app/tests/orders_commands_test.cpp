// The order lists, lines and details through the dispatcher, against the loopback fake shop.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "orders/orders.hpp"
#include "sales/sales_copy.hpp"
#include "shop_fixture.hpp"
#include "vrk/shop/fake_connector.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;

using testing::highest_first;
using testing::ids_of;

bool holds(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Rising ids from `from`, n of them: id_range(1, 1001) makes two chunks of 500 and a last one of a
// single id.
std::vector<std::uint64_t> id_range(std::uint64_t from, std::size_t n) {
  std::vector<std::uint64_t> ids(n);
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

// The tests compare three views of the same orders: the fake shop, the live list and the local
// sales copy. An edit made in the shop reaches the copy only at the next sales_sync, so several
// tests place that call on purpose before or after a change.
class OrdersTest : public testing::ShopTest {
 protected:
  void edit_order(const FakeShop& shop, std::uint64_t id, const Json& set) {
    shop.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", set}});
  }
  // Writes straight into the copy's state table, to set up values that a synchronisation would not
  // leave. The cache's lock is held for the write, and the local session pointer keeps the cache
  // alive until the lock is released.
  void sales_state(std::string_view key, std::string_view value) {
    auto s = shop();
    std::lock_guard lock(s->sales_cache->lock);
    ASSERT_TRUE(vrk::store::sales_state_set(s->sales_cache->cache, key, value).has_value());
  }
  // The number of ids each request to `resource` asked for, in request order.
  static std::vector<std::size_t> ids_per_request(const FakeShop& shop, const std::string& resource) {
    // Counts commas and adds one, so "?ids=1,2,3" is 3. Paged requests lack the "?ids=" part and
    // are left out.
    std::vector<std::size_t> out;
    const std::string head = "GET /api/" + resource + "?ids=";
    for (const auto& t : shop.targets())
      if (t.starts_with(head)) out.push_back(std::count(t.begin() + head.size(), t.end(), ',') + 1);
    return out;
  }
  // For commands expected to fail: the answer is then the error as an object with its kind and
  // detail.
  Json kind_and_detail(const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << a.value;
    return Json::parse(a.value);
  }
};

TEST_F(OrdersTest, ListReadsLiveUntilTheFirstCopyThenTheCache) {
  FakeShop fake({"--orders", "300"});
  open(fake);

  // No copy yet: the live 90 days, whatever since says.
  const Json live = ok_list("orders_list", {{"since", "2099-01-01"}});
  // A null cachedAt is how the page knows that the list came live from the shop.
  EXPECT_TRUE(live["cachedAt"].is_null());
  EXPECT_EQ(live["station"], "Caisse");
  EXPECT_FALSE(live["items"].empty());
  EXPECT_EQ(live["states"].size(), 9u);
  EXPECT_EQ(live["carriers"].size(), 3u);
  EXPECT_EQ(live["items"], ok("orders_list_live")["items"]);

  ok("sales_sync", {{"full", false}});
  const Json all = ok_list("orders_list", {{"since", nullptr}});
  EXPECT_TRUE(all["cachedAt"].is_number_integer());
  const auto every = ids_of(all["items"]);
  // Fixed entries up to every[23] are used below, hence the stop on a wrong count.
  ASSERT_EQ(every.size(), 300u);
  EXPECT_TRUE(highest_first(every));
  EXPECT_EQ(all["states"], live["states"]);
  EXPECT_EQ(all["carriers"], live["carriers"]);

  // Open orders stay listed whatever their date; the date rule compares texts.
  const std::uint64_t open_old = every[10], shipped_old = every[11], first_day = every[12],
                      day_before = every[13];
  // Same old date as the next order but an open state: only the state can explain why one is
  // listed and the other is not.
  edit_order(fake, open_old, {{"date", "2023-06-10 09:00:00"}, {"stateId", 2}});
  edit_order(fake, shipped_old, {{"date", "2023-06-10 09:00:00"}, {"stateId", 4}});
  // The limit is inclusive: "2024-01-01 00:00:00" begins with "2024-01-01" and is longer, so it
  // compares as greater. One second earlier, the text begins with 2023 and falls below.
  edit_order(fake, first_day, {{"date", "2024-01-01 00:00:00"}, {"stateId", 6}});
  edit_order(fake, day_before, {{"date", "2023-12-31 23:59:59"}, {"stateId", 5}});
  // Two orders sharing a reference, one whose reference is another order's id: both listed as they are.
  edit_order(fake, every[20], {{"reference", "DOUBLON"}, {"date", "2024-02-01 10:00:00"}});
  edit_order(fake, every[21], {{"reference", "DOUBLON"}, {"date", "2024-02-01 10:00:00"}});
  edit_order(fake, every[22], {{"reference", std::to_string(every[23])}, {"date", "2024-02-01 10:00:00"}});
  // Brings the edits into the copy; without it the list below would still answer the old dates and
  // states.
  ok("sales_sync", {{"full", false}});

  const Json since = ok_list("orders_list", {{"since", "2024-01-01"}});
  const auto listed = ids_of(since["items"]);
  EXPECT_TRUE(highest_first(listed));
  EXPECT_TRUE(holds(listed, open_old));
  EXPECT_FALSE(holds(listed, shipped_old));
  EXPECT_TRUE(holds(listed, first_day));
  EXPECT_FALSE(holds(listed, day_before));
  std::size_t doubles = 0;
  for (const auto& o : since["items"]) {
    // States 4 to 7 are the closed ones for this rule; an order in any other state stays listed
    // whatever its date.
    const bool open_state = o["stateId"] != 4 && o["stateId"] != 5 && o["stateId"] != 6 && o["stateId"] != 7;
    EXPECT_TRUE(o["date"].get<std::string>() >= "2024-01-01" || open_state) << o.dump();
    if (o["reference"] == "DOUBLON") ++doubles;
    if (o["id"] == every[22]) {
      EXPECT_EQ(o["reference"], std::to_string(every[23]));
    }
  }
  EXPECT_EQ(doubles, 2u);
}

TEST_F(OrdersTest, CachedAtIsTheStoredTimeReadStrictly) {
  FakeShop fake({"--orders", "40"});
  open(fake);
  ok("sales_sync", {{"full", false}});
  const std::vector<std::pair<std::string, Json>> cases = {
      {"+5", 5}, {"abc", nullptr}, {"", nullptr}, {"-3", -3}, {"1700000000", 1700000000}, {"12 ", nullptr}};
  // A leading sign is accepted, but trailing blanks, letters and empty text give null, with no
  // partial reading: "12 " is not 12. The 40 orders are listed all the same, so a bad time costs
  // only the time.
  for (const auto& [stored, expected] : cases) {
    sales_state(std::string("synced_at"), stored);
    const Json r = ok_list("orders_list", {{"since", nullptr}});
    EXPECT_EQ(r["cachedAt"], expected) << stored;
    EXPECT_EQ(r["items"].size(), 40u) << stored;
  }
}

TEST_F(OrdersTest, SalesCopyAvailableNeedsTheFeedAndACursor) {
  {
    // A shop whose capabilities lack the change feed: the cursor written below must not be enough
    // for the copy to be used.
    FakeShop old({"--orders", "30", "--capabilities", "pages.before,orders"});
    open(old);
    sales_state("cursor", "12");
    EXPECT_FALSE(sales_copy_available(*shop()));
    EXPECT_TRUE(ok_list("orders_list", {{"since", nullptr}})["cachedAt"].is_null());
  }
  FakeShop fake({"--orders", "30"});
  open(fake);
  // The feed is there but no synchronisation has run, so there is no cursor yet.
  EXPECT_FALSE(sales_copy_available(*shop()));
  ok("sales_sync", {{"full", false}});
  EXPECT_TRUE(sales_copy_available(*shop()));
  // The cursor only has to be present; its text is not checked here.
  sales_state("cursor", "abc");
  EXPECT_TRUE(sales_copy_available(*shop()));
  {
    // The inner block lets go of the cache's lock before sales_copy_available is asked again. With
    // the table gone the cursor cannot be read, and that counts as no copy, not as an error.
    auto s = shop();
    std::lock_guard lock(s->sales_cache->lock);
    ASSERT_TRUE(s->sales_cache->cache.db().exec("DROP TABLE state").has_value());
  }
  EXPECT_FALSE(sales_copy_available(*shop()));
}

// A synchronisation holds the cache's lock with a page written but not committed: both
// lists answer at once from the last committed copy, the same rows as before it began.
TEST_F(OrdersTest, ListsReadTheCommittedCopyWhileASynchronisationWrites) {
  FakeShop fake({"--orders", "40", "--customers", "25"});
  open(fake);
  ok("sales_sync", {{"full", false}});
  const Json orders = ok_list("orders_list", {{"since", nullptr}});
  const Json customers = ok_list("customers_list");
  ASSERT_EQ(orders["items"].size(), 40u);
  ASSERT_EQ(customers["items"].size(), 25u);

  auto s = shop();
  // Held until the end of the test, so a list command that waited for this lock would not answer.
  // Declared after the session pointer, it is released before the pointer is dropped.
  std::lock_guard lock(s->sales_cache->lock);
  auto& db = s->sales_cache->cache.db();
  // Takes SQLite's write lock at once, as a synchronisation in the middle of a page would.
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE").has_value());
  // Uncommitted, so only this connection sees the rows gone. A list read through it would show 20
  // orders and no customer.
  ASSERT_TRUE(db.exec("DELETE FROM orders WHERE id % 2 = 0; DELETE FROM customers").has_value());
  EXPECT_EQ(ok_list("orders_list", {{"since", nullptr}}), orders);
  EXPECT_EQ(ok_list("customers_list"), customers);
  ASSERT_TRUE(db.exec("ROLLBACK").has_value());
}

TEST_F(OrdersTest, LiveListReadsPagesOfFiveHundredAndFailsAsAWhole) {
  FakeShop fake({"--orders", "1020", "--order-days", "60"});
  open(fake);
  fake.clear_log();
  const Json live = ok("orders_list_live");
  const auto ids = ids_of(live["items"]);
  // The page limits below are read at ids[520] and ids[20], which only mean something with exactly
  // 1,020 ids.
  ASSERT_EQ(ids.size(), 1020u);
  EXPECT_TRUE(highest_first(ids));
  EXPECT_TRUE(live["cachedAt"].is_null());
  EXPECT_EQ(live["station"], "Caisse");
  std::vector<std::string> pages;
  for (const auto& t : fake.targets())
    if (t.starts_with("GET /api/vrk_orders")) pages.push_back(t);
  ASSERT_EQ(pages.size(), 3u);
  // Pages go up from the lowest id while the answer lists the highest first. The first 500 orders
  // are ids[1019] down to ids[520], so the second page starts after ids[520]; the next 500 end at
  // ids[20], and the third page brings the last 20.
  EXPECT_EQ(pages[0], "GET /api/vrk_orders?after_id=0&limit=500&days=90");
  EXPECT_EQ(pages[1], "GET /api/vrk_orders?after_id=" + std::to_string(ids[520]) + "&limit=500&days=90");
  EXPECT_EQ(pages[2], "GET /api/vrk_orders?after_id=" + std::to_string(ids[20]) + "&limit=500&days=90");

  // The second page fails: nothing of the first is answered.
  fake.fault({{"route", "vrk_orders"}, {"status", 500}, {"after", 1}, {"times", 1}});
  const Json failed = kind_and_detail("orders_list_live", Json::object());
  EXPECT_EQ(failed["kind"], "Server") << failed.dump();

  // A copy that no longer matches the shop: the live list answers the shop.
  ok("sales_sync", {{"full", false}});
  // The newest order is deleted and another added with no synchronisation in between, so the copy
  // and the shop now differ in both directions.
  fake.control(HttpMethod::Post, "delete", {{"entity", "order"}, {"id", ids[0]}});
  const auto added = fake.control(HttpMethod::Post, "add", {{"entity", "order"}, {"values", Json::object()}});
  const auto fresh = added["id"].get<std::uint64_t>();
  const auto cached = ids_of(ok_list("orders_list", {{"since", nullptr}})["items"]);
  EXPECT_TRUE(holds(cached, ids[0]));
  EXPECT_FALSE(holds(cached, fresh));
  const auto shop_now = ids_of(ok("orders_list_live")["items"]);
  EXPECT_FALSE(holds(shop_now, ids[0]));
  // The added order received the highest id, so it leads the live list.
  EXPECT_EQ(shop_now.front(), fresh);
}

TEST_F(OrdersTest, OrderLinesInChunksOfFiveHundred) {
  FakeShop fake({"--orders", "60"});
  open(fake);
  const auto product = ids_of(ok("catalog_query", {{"query", {{"offset", 0}, {"limit", 2}}}})["rows"]);
  ASSERT_EQ(product.size(), 2u);
  const Json order = fake.control(
      HttpMethod::Post, "add",
      {{"entity", "order"},
       {"values",
        {{"lines", Json::array({{{"productId", product[0]}, {"quantity", 3}, {"location", "A-01"}},
                                {{"productId", product[1]}, {"attributeId", 0}}})}}}});
  const auto with_lines = order["id"].get<std::uint64_t>();
  // An order without lines: asked together with the other one, it adds nothing to the answer.
  const auto bare =
      fake.control(HttpMethod::Post, "add", {{"entity", "order"}, {"values", Json::object()}})["id"]
          .get<std::uint64_t>();

  // The added order's lines, in the answer's member order.
  auto one = call("order_lines", {{"ids", {with_lines, bare}}});
  ASSERT_TRUE(one.ok) << one.value;
  const Json lines = Json::parse(one.value);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["productId"], product[0]);
  EXPECT_EQ(lines[0]["quantity"], 3);
  EXPECT_EQ(lines[0]["location"], "A-01");
  EXPECT_TRUE(lines[0]["unitPrice"].is_string());
  // The first line is a flat object, so the text up to the first closing brace is all of it.
  const std::string first = one.value.substr(0, one.value.find('}'));
  std::size_t at = 0;
  for (const char* key : {"orderId", "productId", "attributeId", "name", "reference", "ean13", "quantity",
                          "unitPrice", "location", "stock", "imageId"}) {
    // Each search starts where the key before was found, so a key that is present but out of order
    // is missed and fails the test.
    const auto found = first.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " " << first;
    at = found;
  }

  // 1,200 ids: three requests; the lines of all three answers, in the order asked.
  auto ids = id_range(1, 1200);
  // Put last so that its lines must come from the third request and close the whole answer.
  ids[1199] = with_lines;
  fake.clear_log();
  const Json many = ok("order_lines", {{"ids", ids}});
  EXPECT_EQ(ids_per_request(fake, "vrk_order_lines"), (std::vector<std::size_t>{500, 500, 200}));
  ASSERT_GE(many.size(), 60u);
  EXPECT_EQ(many.back(), lines[1]);
  std::uint64_t last = 0;
  for (const auto& l : many) {
    // The ids were asked in rising order and the replaced last one is among the newest, so joining
    // the answers in order keeps orderId from going down.
    EXPECT_GE(l["orderId"].get<std::uint64_t>(), last);
    last = l["orderId"].get<std::uint64_t>();
  }

  // Nothing asked, nothing sent.
  fake.clear_log();
  EXPECT_EQ(ok("order_lines", {{"ids", Json::array()}}), Json::array());
  EXPECT_TRUE(fake.targets().empty());

  // The third chunk fails: the command fails.
  fake.fault({{"route", "vrk_order_lines"}, {"status", 500}, {"after", 2}, {"times", 1}});
  // Two chunks had already been answered, yet their lines are not returned.
  EXPECT_EQ(kind_and_detail("order_lines", {{"ids", ids}})["kind"], "Server");
}

TEST_F(OrdersTest, OrdersByIdsInChunksAllOrNothing) {
  FakeShop fake({"--orders", "60"});
  open(fake);
  fake.clear_log();
  // Called directly and not through a command, so the typed result and error can be checked.
  auto found = fetch_orders_by_ids(*shop(), id_range(1, 1001));
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ(ids_per_request(fake, "vrk_orders"), (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_FALSE(found->empty());
  EXPECT_LT(found->size(), 1001u);  // unknown ids are simply absent
  for (const auto& o : *found) EXPECT_LE(o.id, 1001u);

  fake.clear_log();
  auto none = fetch_orders_by_ids(*shop(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake.targets().empty());

  // The first chunk of 500 succeeds and the second gets the 401.
  fake.fault({{"route", "vrk_orders"},
              {"status", 401},
              {"body", "<prestashop><errors><error><code><![CDATA[26]]></code></error></errors></prestashop>"},
              {"after", 1},
              {"times", 1}});
  auto failed = fetch_orders_by_ids(*shop(), id_range(1, 1001));
  ASSERT_FALSE(failed.has_value());
  // The caller gets the error and its kind, not the orders of the first chunk, so a partial list
  // cannot pass for a full one.
  EXPECT_EQ(failed.error().kind(), vrk::base::AppError::Kind::Auth);
}

TEST_F(OrdersTest, DetailsComeFromTheModuleWithTheStation) {
  FakeShop fake({"--orders", "20"});
  open(fake);
  const auto id = ids_of(ok("orders_list_live")["items"]).front();
  const Json real = ok("order_detail", {{"id", id}});
  EXPECT_EQ(real["order"]["id"], id);
  // The station is the session's own, added to the order so that the page can compare it with a
  // lock's holder.
  EXPECT_EQ(real["station"], "Caisse");
  const auto customer = real["order"]["customerId"].get<std::uint64_t>();
  const Json client = ok("customer_detail", {{"id", customer}});
  EXPECT_EQ(client["id"], customer);
  EXPECT_FALSE(client.contains("station"));

  struct Case {
    std::string route, body;
    bool ok;
    Json expected;  // the answer, or {kind, detail}
  };
  // An order answer gets the session's station even over one sent by the shop, and a null body
  // becomes an object to carry it; a customer answer passes unchanged. Only an error holding text
  // is a refusal: a null one is kept as data. An array cannot take a station and is reported as
  // unreadable.
  const std::vector<Case> cases = {
      {"vrk_order", R"({"order":{"id":1},"station":"Poste B"})", true,
       Json::parse(R"({"order":{"id":1},"station":"Caisse"})")},
      {"vrk_order", "null", true, Json::parse(R"({"station":"Caisse"})")},
      {"vrk_order", R"({"error":null,"order":{"id":2}})", true,
       Json::parse(R"({"error":null,"order":{"id":2},"station":"Caisse"})")},
      {"vrk_order", R"({"error":"commande inconnue"})", false,
       Json::parse(R"({"kind":"Validation","detail":"vrk_order : commande inconnue"})")},
      {"vrk_order", "[1,2]", false,
       Json::parse(R"({"kind":"Server","detail":"détail de commande illisible"})")},
      {"vrk_customer", R"({"id":5,"station":"Poste B"})", true,
       Json::parse(R"({"id":5,"station":"Poste B"})")},
      {"vrk_customer", "null", true, Json()},
      {"vrk_customer", R"({"error":"client inconnu"})", false,
       Json::parse(R"({"kind":"Validation","detail":"vrk_customer : client inconnu"})")},
  };
  for (const auto& c : cases) {
    fake.fault({{"route", c.route}, {"status", 200}, {"body", c.body}, {"times", 1}});
    const std::string cmd = c.route == "vrk_order" ? "order_detail" : "customer_detail";
    // The id does not matter here, since the fault supplies the body whatever is asked.
    auto a = call(cmd, {{"id", 1}});
    EXPECT_EQ(a.ok, c.ok) << c.body << " " << a.value;
    EXPECT_EQ(Json::parse(a.value), c.expected) << c.body;
  }
  EXPECT_FALSE(call("order_detail", {{"id", -1}}).ok);
}

TEST(OrderDetail, AnErrorTextPassedThroughByTheTransportIsRefusedBare) {
  ShopSession shop;
  shop.profile.station = "Caisse";
  auto fake = std::make_shared<vrk::shop::FakeConnector>();
  shop.connector = fake;
  // The connector answers success with an error text inside, so it is order_detail itself that
  // must turn it into a refusal.
  fake->order = [] { return vrk::base::Result<Json>(Json{{"error", "refusée par le module"}}); };
  fake->customer = [] { return vrk::base::Result<Json>(Json{{"error", "client fermé"}, {"id", 4}}); };
  auto order = order_detail(shop, 3);
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().kind(), vrk::base::AppError::Kind::Validation);
  // No "vrk_order : " in front here, unlike through the real connector: the text is passed on as
  // received.
  EXPECT_EQ(order.error().text(), "refusée par le module");
  auto customer = customer_detail(shop, 4);
  ASSERT_FALSE(customer.has_value());
  EXPECT_EQ(customer.error().text(), "client fermé");
  // An error that is a number is not a message, so the detail is returned as data with the station
  // added.
  fake->order = [] { return vrk::base::Result<Json>(Json{{"error", 12}}); };
  auto numeric = order_detail(shop, 3);
  ASSERT_TRUE(numeric.has_value());
  EXPECT_EQ(*numeric, Json::parse(R"({"error":12,"station":"Caisse"})"));
}

TEST(OrderRules, ShortCustomerNameAndTheLockRule) {
  const struct {
    std::string first, last, expected;
  } names[] = {
      {"Marie", "Dupont", "Marie D."}, {"Marie", "", "Marie"},     {"", "Dupont", " D."},
      {"Zoé", "Étienne", "Zoé É."},    {"Lin", "𝒵hang", "Lin 𝒵."}, {"Ana", "ñ", "Ana ñ."},
  };
  // The initial is a whole character, not a byte: É takes two bytes in UTF-8 and 𝒵 four, and
  // cutting either would break the text. Its case is kept, as with ñ. An empty last name leaves no
  // space or dot, while an empty first name leaves the space in front.
  for (const auto& n : names) {
    OrderRow o;
    o.firstname = n.first;
    o.lastname = n.last;
    EXPECT_EQ(short_customer_name(o), n.expected) << n.last;
  }
  const struct {
    std::optional<std::string> holder;
    bool locked;
  } locks[] = {{std::nullopt, false}, {"", false}, {"Caisse", false}, {"Entrepôt", true}, {"caisse", true}};
  // No holder and an empty holder both mean unlocked, and so does the station's own name. The
  // comparison is exact, so "caisse" counts as another station.
  for (const auto& l : locks) {
    OrderRow o;
    o.locked_by = l.holder;
    EXPECT_EQ(locked_by_other_station(o, "Caisse"), l.locked) << l.holder.value_or("(null)");
  }
}

TEST_F(OrdersTest, LockHoldersReadLiveFromTheShop) {
  FakeShop fake({"--orders", "20", "--order-days", "60"});
  open(fake);
  const auto ids = ids_of(ok("orders_list_live")["items"]);
  ASSERT_GE(ids.size(), 3u);
  // An emptied holder, another station and the session's own; the fourth order read below is left
  // as the shop made it.
  edit_order(fake, ids[0], {{"lockedBy", ""}});
  edit_order(fake, ids[1], {{"lockedBy", "Entrepôt"}});
  edit_order(fake, ids[2], {{"lockedBy", "Caisse"}});
  auto rows = fetch_orders_by_ids(*shop(), std::vector<std::uint64_t>{ids[0], ids[1], ids[2], ids[3]});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 4u);
  std::vector<bool> locked;
  for (const auto& o : *rows) locked.push_back(locked_by_other_station(o, shop()->profile.station));
  EXPECT_EQ(locked, (std::vector<bool>{false, true, false, false}));
  // The empty text is kept apart from null when the row is read; it is the lock rule that treats
  // both as free.
  EXPECT_EQ((*rows)[0].locked_by, std::optional<std::string>(""));
  EXPECT_EQ((*rows)[3].locked_by, std::nullopt);
}

}  // namespace
}  // namespace vrk::app
