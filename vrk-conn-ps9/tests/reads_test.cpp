// The Admin API connector's reads over real HTTPS against the loopback fake shop: the
// request each one sends, the member it takes out of a generic answer, and the same records
// as the Webservice connector reading the same shop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "admin_api_fixture.hpp"
#include "vrk/conn_webservice/connector.hpp"

namespace vrk::conn_ps9 {
namespace {

using base::AppError;
using base::Json;
using testing::FakeShop;
using AdminApiReads = AdminApi;
using Ids = std::vector<std::uint64_t>;

// What a read answered: its record as JSON, or the display text of its error.
template <class T>
std::string outcome(const base::Result<T>& r) {
  // An error's text begins with a word no JSON text can begin with, so callers can tell a refused
  // read from a record by the "erreur : " prefix alone.
  if (!r) return "erreur : " + display(r.error());
  // The choice is made at compile time: a raw Json value dumps itself, while a typed record goes
  // through write_json, and the branch that does not fit T is never instantiated.
  if constexpr (std::is_same_v<T, Json>)
    return r->dump();
  else
    return base::write_json(*r);
}

// The shop is declared before the connector because members are built in declaration order and
// connect(shop) needs a built shop. Destruction runs in reverse, so the connector goes while its
// shop still exists.
struct Shared {
  FakeShop shop = https_shop();
  std::unique_ptr<AdminApiConnector> c = connect(shop);
};

// The product walk: the same pages as asking them one by one, the next page asked while one is
// taken, and once take stops or fails, the page asked ahead has ended before the walk returns.
TEST_F(AdminApiReads, ProductWalkAsksTheNextPageWhileOneIsTaken) {
  Shared s;
  const AdminApiConnector& c = *s.c;
  // 120 / 40 = 3 exactly, so the last page is a full one. The literal 3 in the wait below and the
  // expected counts of 120 and 80 ids all depend on this value.
  constexpr std::uint32_t limit = 40;  // the fake's 120 products: three pages
  ASSERT_TRUE(c.get_products(0, 1));   // the token, before the counted requests
  // Reads the shop's log afresh on each call, so it can be polled from inside take while the next
  // page's request is still on its way.
  const auto pages_asked = [&] {
    std::size_t n = 0;
    // rfind with position 0 can match only at the start, which makes it a prefix test; its bool
    // adds 0 or 1. Requests for other routes are left out of the count.
    for (const auto& t : s.shop.targets()) n += t.rfind("GET /admin-api/vrk/products?", 0) == 0;
    return n;
  };
  struct Case {
    const char* name;
    // An empty optional lets take accept each page, so the field has three states, not two.
    std::optional<bool> at_second;  // what take answers for the second page: stop (false), or fail (true)
    std::size_t pages;              // pages taken
    std::size_t asked;              // pages the walk asked
  };
  // In the two cut-short cases 3 pages are asked for 2 taken: page three is requested while page
  // two is being taken, before take has given its answer.
  const Case cases[] = {
      {"every page", std::nullopt, 3, 3},
      {"take stops at the second page", false, 2, 3},
      {"take fails at the second page", true, 2, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint64_t> one_by_one;
    using OneByOne = shop::ShopConnector;  // its walk asks each page once the one before is taken
    // The qualified name runs the base class's walk even though the connector has its own, which
    // gives the reference order for the same bounds. A "before" of 0 sets no upper bound here: the
    // full walk is expected to reach all 120 products.
    ASSERT_TRUE(c.OneByOne::walk_products_range(0, 0, limit, [&](const records::ProductPage& p) {
      for (const auto& item : p.items) one_by_one.push_back(item.id);
      return base::Result<bool>(true);
    }));
    // The reference walk has just asked the same route three times; without this the counts below
    // would start from 3.
    s.shop.clear_log();
    std::vector<std::uint64_t> ids;
    // One entry for each page taken, holding how many pages had been asked by then. Its size also
    // serves as the index of the current page.
    std::vector<std::size_t> asked_at_take;
    const auto done =
        c.walk_products_range(0, 0, limit, [&](const records::ProductPage& p) -> base::Result<bool> {
          const std::size_t i = asked_at_take.size();
          // The next page reaches the shop on a thread of its own: wait for it, never longer.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          // At page index 0 this waits for 2 requests, at index 1 for 3; at index 2 no page
          // follows, so it does not wait. If the walk asked nothing ahead, the deadline ends the
          // loop and the low count fails the comparison below instead of hanging the test.
          while (i + 1 < 3 && pages_asked() < i + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // Recorded before the stop or failure is answered, so the second page is counted in the
          // cut-short cases too.
          asked_at_take.push_back(pages_asked());
          for (const auto& item : p.items) ids.push_back(item.id);
          // Testing the optional asks whether it holds a value, not what the value is: a held
          // false enters here as well, and the dereference below tells stop from failure.
          if (i == 1 && k.at_second) {
            if (*k.at_second) return base::fail(AppError::server("écriture refusée"));
            // A false answer is a successful Result that asks the walk to stop, unlike the error
            // above, which the walk has to hand back.
            return false;
          }
          return true;
        });
    EXPECT_EQ(pages_asked(), k.asked);  // at once: the page asked ahead has ended
    // Comparing an optional with true is false only when it holds true. Empty and false both
    // expect success, so stopping early is not an error.
    EXPECT_EQ(done.has_value(), k.at_second != true);
    if (!done) {
      // Searched for as a part, since display may put its own words before the message that take
      // gave.
      EXPECT_NE(display(done.error()).find("écriture refusée"), std::string::npos);
    }
    // At each page's take, the one after it has been asked already.
    const std::vector<std::size_t> all_asked = {2, 3, 3};
    // Only the first k.pages entries apply: {2, 3, 3} for the full walk, {2, 3} when it ends at
    // the second page. The third entry stays at 3 because no fourth page is asked.
    EXPECT_EQ(asked_at_take, std::vector<std::size_t>(all_asked.begin(), all_asked.begin() + k.pages));
    // Cuts the reference down to what was taken, 80 ids in the cut-short cases. The min keeps
    // resize from padding it with zeros if the walk delivered too many ids; the lengths then
    // differ and the comparison fails.
    one_by_one.resize(std::min(one_by_one.size(), ids.size()));
    EXPECT_EQ(ids, one_by_one);
    EXPECT_EQ(ids.size(), k.pages == 3 ? 120u : 80u);
  }
}

TEST_F(AdminApiReads, EveryRequestAsSent) {
  Shared s;
  auto& c = *s.c;
  const Ids none;
  // The first list is unsorted and repeats 3 on purpose: the ids must go out as given, neither
  // sorted nor made unique.
  const Ids three_one_three = {3, 1, 3}, four_nine = {4, 9}, twelve_seven = {12, 7}, five_six = {5, 6}, five = {5};
  const std::vector<std::string> ab = {"a", "b"};
  // Each name is encoded by itself and the separating commas stay plain, so three names remain
  // three: "x#y z" becomes x%23y%20z.
  const std::vector<std::string> odd_names = {"a&b=c", "x#y z", "upc"};
  // Non-ASCII text is encoded byte by byte in UTF-8: é is the two bytes C3 A9, so "été" goes out
  // as %C3%A9t%C3%A9.
  const std::string label = "Soldes été";
  struct Row {
    // Kept as a function so that the request leaves when the row is run, after the log is cleared,
    // and not while the table is being built.
    std::function<std::string()> read;
    std::string target;  // below /admin-api/
    bool ok = true;      // whether the fake serves it
  };
  // Holds f by value, but the lambdas given to it refer to the id lists and the connector by
  // reference, so those must outlive the rows.
  const auto call = [](auto f) { return [f] { return outcome(f()); }; };
  const std::vector<Row> rows = {
      {call([&] { return c.get_products(120, 500); }), "vrk/products?afterId=120&before=0&limit=500"},
      {call([&] { return c.get_products_range(0, 900, 50); }), "vrk/products?afterId=0&before=900&limit=50"},
      {call([&] { return c.get_products_by_ids(three_one_three); }), "vrk/products?ids=3,1,3"},
      {call([&] { return c.get_products_by_ids(none); }), "vrk/products?ids="},
      {call([&] { return c.get_categories(); }), "vrk/categories"},
      {call([&] { return c.get_promos({}); }), "vrk/promos"},
      {call([&] { return c.get_promos(shop::PromoQuery(four_nine)); }), "vrk/promos?ids=4,9"},
      {call([&] { return c.get_promos(shop::PromoQuery(std::string_view(label))); }),
       "vrk/promos?campaign=Soldes%20%C3%A9t%C3%A9"},
      {call([&] { return c.get_combinations(twelve_seven); }), "vrk/combinations?products=12,7"},
      {call([&] { return c.get_orders(0, 500, 90); }), "vrk/orders?afterId=0&limit=500&days=90"},
      {call([&] { return c.get_orders_range(0, 8000, 2000); }),
       "vrk/orders?afterId=0&before=8000&limit=2000&days=0"},
      {call([&] { return c.get_orders_by_ids(twelve_seven); }), "vrk/orders?ids=12,7"},
      {call([&] { return c.get_order_lines(none); }), "vrk/order-lines?ids="},
      {call([&] { return c.get_order_pdf({five_six, "invoice", false, std::nullopt}); }),
       "vrk/order-pdf?ids=5,6&type=invoice&split=0"},
      {call([&] {
         // A date pair adds from and to at the end; the row before, with nullopt, shows the query
         // without them. The split flag is sent as 1 or 0 in both.
         return c.get_order_pdf({five_six, "invoice", true, std::pair{"2024-01-01", "2024-01-31"}});
       }),
       "vrk/order-pdf?ids=5,6&type=invoice&split=1&from=2024-01-01&to=2024-01-31"},
      {call([&] { return c.get_order(5); }), "vrk/order?id=5"},
      {call([&] { return c.get_accounting("2024-01-01", "2024-01-31"); }),
       "vrk/accounting?from=2024-01-01&to=2024-01-31"},
      {call([&] { return c.get_customer(9); }), "vrk/customer?id=9"},
      {call([&] { return c.get_cart_rules(std::nullopt); }), "vrk/cart-rules?id=0"},
      {call([&] { return c.get_cart_rules(42); }), "vrk/cart-rules?id=42"},
      {call([&] { return c.get_customers(0, 2000); }), "vrk/customers?afterId=0&before=0&limit=2000"},
      {call([&] { return c.get_customers_range(0, 0, 2000); }), "vrk/customers?afterId=0&before=0&limit=2000"},
      {call([&] { return c.get_customers_by_ids(twelve_seven); }), "vrk/customers?ids=12,7"},
      {call([&] { return c.query_customers("product=3&attribute=0&from=&to=&valid=1"); }),
       "vrk/customers?product=3&attribute=0&from=&to=&valid=1"},
      {call([&] { return c.get_texts(twelve_seven); }), "vrk/texts?ids=12,7"},
      {call([&] { return c.get_groups(); }), "vrk/customers?groups=1"},
      {call([&] { return c.get_product_fields(five, ab); }), "vrk/products?ids=5&fields=a,b"},
      {call([&] { return c.get_manufacturers(); }), "vrk/manufacturers"},
      {call([&] { return c.get_category_texts(3); }), "vrk/texts?category=3"},
      {call([&] { return c.get_changes(77, 100); }), "vrk/changes?cursor=77&limit=100"},
      // A value holding "&", "=", "#" or a blank neither adds a parameter nor cuts the query.
      {call([&] { return c.get_product_fields(five, odd_names); }),
       "vrk/products?ids=5&fields=a%26b%3Dc,x%23y%20z,upc"},
      {call([&] { return c.get_accounting("2024-01-01&to=2030-01-01", "2024 #1"); }),
       "vrk/accounting?from=2024-01-01%26to%3D2030-01-01&to=2024%20%231", false},
      {call([&] {
         // The "&split=1" inside the type goes out as %26split%3D1, so the only split parameter in
         // the query is the real one, 0.
         return c.get_order_pdf({five_six, "invoice&split=1", false, std::pair{"2024-01-01#", "a b"}});
       }),
       "vrk/order-pdf?ids=5,6&type=invoice%26split%3D1&split=0&from=2024-01-01%23&to=a%20b", false},
  };
  ASSERT_TRUE(c.get_meta());  // the token request is behind us
  for (const auto& row : rows) {
    // Clearing before each row lets the comparison below demand the whole log.
    s.shop.clear_log();
    const std::string got = row.read();
    // Comparing the full list, not just its last entry, also proves that the read sent exactly one
    // request: a retry, a second page or a new token request would fail the row.
    EXPECT_EQ(s.shop.targets(), std::vector<std::string>{"GET /admin-api/" + row.target}) << got;
    EXPECT_EQ(!got.starts_with("erreur : "), row.ok) << row.target << " -> " << got;
  }
  // The refused rows reached the shop with their values whole: the fake names them decoded.
  const auto refused = c.get_accounting("2024-01-01&to=2030-01-01", "2024-01-31");
  ASSERT_FALSE(refused);
  // The message carries the status and the path with its query, still percent-encoded as in the
  // request.
  EXPECT_EQ(display(refused.error()),
            "Erreur de la boutique : HTTP 400 sur /admin-api/vrk/accounting?from=2024-01-01%26to%3D2030-01-01&to=2024-01-31");
}

TEST_F(AdminApiReads, AFailedReadNamesItsPathInFull) {
  Shared s;
  const Ids three = {3};
  // Each fault is tied to a route and set for one request, so both can be prepared up front and
  // each meets its own read below.
  s.shop.fault({{"route", "vrk_changes"}, {"status", 500}, {"times", 1}});
  s.shop.fault({{"route", "vrk_orders"}, {"status", 500}, {"times", 1}});
  const auto changes = s.c->get_changes(77, 100);
  ASSERT_FALSE(changes);
  // This compares the error itself, not its display text, so the "Erreur de la boutique : " that
  // display puts in front is absent. The path includes the /admin-api prefix and the query.
  EXPECT_EQ(changes.error(), AppError::server("HTTP 500 sur /admin-api/vrk/changes?cursor=77&limit=100"));
  const auto orders = s.c->get_orders_by_ids(three);
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error(), AppError::server("HTTP 500 sur /admin-api/vrk/orders?ids=3"));
  // A body that is not the record: the path as built, the client's words.
  s.shop.fault({{"route", "vrk_order_lines"}, {"status", 200}, {"body", R"({"items":5})"}, {"times", 1}});
  // The status is 200 here, so the read gets past the status check and fails on the body, where
  // items is a number instead of a list.
  const auto lines = s.c->get_order_lines(three);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), AppError::server("vrk/order-lines?ids=3 illisible : error decoding response body"));
}

// The reader's own complaint about a JSON null, as the wrapped reads pass it on.
template <class T>
std::string null_complaint(std::string_view wrapper, base::Result<T> (*reader)(const Json&)) {
  // The expected text is built by running the real reader on a null, so rewording its message does
  // not break the table. The reader must refuse null, since error() is taken without a check.
  return "erreur : Erreur de la boutique : " + std::string(wrapper) + " : " + reader(Json()).error().text();
}

TEST_F(AdminApiReads, MembersTakenOutOfTheAnswer) {
  Shared s;
  auto& c = *s.c;
  const Ids five = {5}, two = {2, 3};
  const std::vector<std::string> upc = {"upc"};
  // Each row replaces one answer of the shop and states what the read must make of it.
  struct Row {
    std::string route;
    std::string body;  // the whole answer, status 200
    std::function<std::string()> read;
    std::string want;  // outcome(), or its beginning when `prefix`
    bool prefix = false;
  };

  const auto call = [](auto f) { return [f] { return outcome(f()); }; };
  // These reads are named because several rows run the same one against different bodies.
  const auto texts = call([&] { return c.get_texts(five); });
  const auto fields = call([&] { return c.get_product_fields(five, upc); });
  const auto category = call([&] { return c.get_category_texts(3); });
  const auto accounting = call([&] { return c.get_accounting("2024-01-01", "2024-01-31"); });
  const auto customers = call([&] { return c.get_customers(0, 10); });
  const auto by_ids = call([&] { return c.get_customers_by_ids(two); });
  const auto groups = call([&] { return c.get_groups(); });
  const auto order = call([&] { return c.get_order(5); });
  const auto customer = call([&] { return c.get_customer(9); });
  const auto cart_rules = call([&] { return c.get_cart_rules(std::nullopt); });
  const auto query = call([&] { return c.query_customers("product=3"); });
  // What follows this prefix depends on the read: those that build a typed record name themselves
  // with a label such as "textes", while those that return raw JSON give their path, such as
  // vrk/order?id=5.
  const std::string not_object = "erreur : Erreur de la boutique : ";
  // Shared by the rows where groups cannot be found: an empty data object and a null data must
  // both end in the reader's complaint about a null, not in an empty list.
  const std::string no_groups = null_complaint("groupes", &records::visit_group_row_array);
  records::CustomersPage page;
  page.items.resize(2);
  page.items[0].id = 2;
  page.items[0].email = "a@b.c";
  page.items[1].id = 3;
  page.items[1].email = "c@d.e";
  // The groups are filled in so that the row can show them being dropped: reading customers by ids
  // is expected to give the items alone.
  page.groups = {{1, "Visiteur"}, {2, "Invité"}, {3, "Client"}};
  // The same writer makes the body and the expected text, so the row checks that the items survive
  // being read and written again.
  const std::string two_customers = R"({"data":)" + base::write_json(page) + "}";
  // The rows follow one pattern. A missing data member, or an answer that is null as a whole,
  // counts as a null member: raw reads return it as "null", typed reads pass on their reader's
  // complaint. Any other answer that is not an object is an error. Members beside data, like
  // "other" in the first order row, are ignored.
  const std::vector<Row> rows = {
      {"vrk_texts", R"({"data":{"languages":[],"items":[]}})", texts, R"({"languages":[],"items":[]})"},
      {"vrk_texts", "{}", texts, null_complaint("textes", &records::texts_data_from_value)},
      {"vrk_texts", "null", texts, null_complaint("textes", &records::texts_data_from_value)},
      {"vrk_texts", "[]", texts, not_object + "textes : la réponse n'est pas un objet"},
      {"vrk_products", R"({"fields":[]})", fields, null_complaint("champs produit", &records::product_fields_from_value)},
      {"vrk_products", "true", fields, not_object + "champs produit : la réponse n'est pas un objet"},
      {"vrk_texts", R"({"data":[1,"a"]})", category, R"([1,"a"])"},
      {"vrk_texts", R"({"items":[]})", category, "null"},
      {"vrk_texts", R"("texte")", category, not_object + "vrk/texts?category=3 : la réponse n'est pas un objet"},
      {"vrk_accounting", "{}", accounting, null_complaint("comptabilité", &records::period_data_from_value)},
      {"vrk_accounting", "12", accounting, not_object + "comptabilité : la réponse n'est pas un objet"},
      {"vrk_customers", "null", customers, null_complaint("clients", &records::customers_page_from_value)},
      {"vrk_customers", "[]", customers, not_object + "clients : la réponse n'est pas un objet"},
      {"vrk_customers", two_customers, by_ids, base::write_json(page.items)},
      {"vrk_customers", R"({"data":{"groups":[]}})", groups, "[]"},
      {"vrk_customers", R"({"data":{}})", groups, no_groups},
      {"vrk_customers", R"({"data":null})", groups, no_groups},
      {"vrk_customers", R"({"data":[]})", groups, not_object + "groupes : la réponse n'est pas un objet"},
      {"vrk_customers", R"("x")", groups, not_object + "groupes : la réponse n'est pas un objet"},
      {"vrk_customers", R"({"data":{"groups":{}}})", groups, not_object + "groupes : ", true},
      {"vrk_order", R"({"data":{"order":{"id":5}},"other":1})", order, R"({"order":{"id":5}})"},
      {"vrk_order", "{}", order, "null"},
      {"vrk_order", "null", order, "null"},
      {"vrk_order", "5", order, not_object + "vrk/order?id=5 : la réponse n'est pas un objet"},
      {"vrk_customer", R"({"data":{"id":9}})", customer, R"({"id":9})"},
      {"vrk_customer", "false", customer, not_object + "vrk/customer?id=9 : la réponse n'est pas un objet"},
      {"vrk_cart_rules", R"({"data":{"items":[]}})", cart_rules, R"({"items":[]})"},
      {"vrk_cart_rules", "[{}]", cart_rules, not_object + "vrk/cart-rules?id=0 : la réponse n'est pas un objet"},
      {"vrk_customers", R"({"data":{"items":[]}})", query, R"({"items":[]})"},
      {"vrk_customers", R"("")", query, not_object + "vrk/customers?product=3 : la réponse n'est pas un objet"},
  };
  for (const auto& row : rows) {
    // The fault covers a single request, so it is used up by this row's read and does not reach
    // the next row.
    s.shop.fault({{"route", row.route}, {"status", 200}, {"body", row.body}, {"times", 1}});
    const std::string got = row.read();
    // Only the row whose groups is an object uses this: its wrapper label is fixed, and the rest
    // of the message is left to the reader.
    if (row.prefix)
      EXPECT_TRUE(got.starts_with(row.want)) << row.route << " " << row.body << " -> " << got;
    else
      EXPECT_EQ(got, row.want) << row.route << " " << row.body;
  }
}

TEST_F(AdminApiReads, StraightReadsKeepWhatTheirOperationReturns) {
  Shared s;
  auto& c = *s.c;
  const Ids twelve_seven = {12, 7};
  // States, carriers and the paging fields are filled in beside the one order, so that the body is
  // a full page and the comparison shows that only its items are returned.
  records::OrdersPage page;
  page.items.resize(1);
  page.items[0].id = 12;
  page.items[0].reference = "ABC";
  page.states.resize(1);
  page.states[0].id = 1;
  page.states[0].name = "Payé";
  page.carriers = {{1, "Colis"}};
  page.has_more = true;
  page.next_after_id = 12;
  s.shop.fault({{"route", "vrk_orders"}, {"status", 200}, {"body", base::write_json(page)}, {"times", 1}});
  const auto rows = c.get_orders_by_ids(twelve_seven);
  ASSERT_TRUE(rows) << display(rows.error());
  EXPECT_EQ(*rows, page.items);
  s.shop.fault({{"route", "vrk_manufacturers"},
                {"status", 200},
                {"body", R"({"items":[{"id":1,"name":"A"}]})"},
                {"times", 1}});
  const auto makers = c.get_manufacturers();
  ASSERT_TRUE(makers) << display(makers.error());
  // The list is taken out of the answer's "items" member, and each id and name pair becomes one
  // NamedRef.
  EXPECT_EQ(*makers, (std::vector<records::NamedRef>{{1, "A"}}));
}

// Both transports read one seeded shop: every operation answers the same record.
TEST_F(AdminApiReads, BothTransportsAnswerAlike) {
  Shared s;
  shop::HttpSettings settings;
  settings.insecure_tls = true;
  auto made = conn_webservice::WebserviceConnector::create(s.shop.url, s.shop.api_key, settings);
  ASSERT_TRUE(made);
  // The first star opens the Result, the second the pointer it holds. Both connectors are seen
  // through the common interface, so one lambda can run on either; made must stay alive as long as
  // ws is used.
  const shop::ShopConnector& ws = **made;
  const shop::ShopConnector& admin = *s.c;

  // The ids used by the rows below come from the shop's own lists, so that lookups by id ask for
  // records that exist, and both connectors get the same ones.
  auto first = admin.get_products(0, 30);
  ASSERT_TRUE(first) << display(first.error());
  Ids products;
  for (const auto& p : first->items) products.push_back(p.id);
  auto orders_page = admin.get_orders_range(0, 0, 20);
  ASSERT_TRUE(orders_page) << display(orders_page.error());
  Ids orders;
  for (const auto& o : orders_page->items) orders.push_back(o.id);
  auto customers_page = admin.get_customers(0, 20);
  ASSERT_TRUE(customers_page) << display(customers_page.error());
  Ids customers;
  for (const auto& cu : customers_page->items) customers.push_back(cu.id);
  // The rows use products[0], orders[0] and customers.back(), which are undefined on an empty
  // vector, so the test has to stop here if a list came back empty.
  ASSERT_FALSE(products.empty());
  ASSERT_FALSE(orders.empty());
  ASSERT_FALSE(customers.empty());
  const std::string product_query = "product=" + std::to_string(products[0]) + "&attribute=0&from=&to=&valid=0";
  const std::vector<std::string> keys = {"upc", "ecotax", "onSale", "weight"};
  const std::string campaign = "Soldes d'été 2024";
  // Carries both texts along with the verdict, so that a failing row can print the two answers
  // side by side.
  struct Compared {
    bool equal;
    std::string admin, ws;
  };
  struct Row {
    std::string name;
    std::function<Compared()> read;
  };
  // Records compared with their own equality; their JSON only explains a difference.
  const auto call = [&](auto f) {
    // f is copied because the lambda outlives this call; the connectors are held by reference and
    // live to the end of the test.
    return [f, &admin, &ws] {
      const auto a = f(admin);
      const auto w = f(ws);
      // Both results are checked before they are dereferenced. Two failures count as unequal, even
      // with the same message, so an operation that neither connector can serve does not pass.
      return Compared{a && w && *a == *w, outcome(a), outcome(w)};
    };
  };
  using C = const shop::ShopConnector&;
  const std::vector<Row> rows = {
      {"get_meta", call([](C x) { return x.get_meta(); })},
      {"get_products", call([](C x) { return x.get_products(0, 50); })},
      {"get_products_range", call([](C x) { return x.get_products_range(10, 90, 20); })},
      {"get_products_by_ids", call([&](C x) { return x.get_products_by_ids(products); })},
      {"get_categories", call([](C x) { return x.get_categories(); })},
      {"get_promos all", call([](C x) { return x.get_promos({}); })},
      {"get_promos ids", call([&](C x) { return x.get_promos(shop::PromoQuery(products)); })},
      {"get_promos campaign",
       call([&](C x) { return x.get_promos(shop::PromoQuery(std::string_view(campaign))); })},
      {"get_combinations", call([&](C x) { return x.get_combinations(products); })},
      {"get_orders", call([](C x) { return x.get_orders(0, 50, 100000); })},
      {"get_orders_range", call([](C x) { return x.get_orders_range(0, 0, 50); })},
      {"get_orders_by_ids", call([&](C x) { return x.get_orders_by_ids(orders); })},
      {"get_order_lines", call([&](C x) { return x.get_order_lines(orders); })},
      {"get_order_pdf", call([&](C x) { return x.get_order_pdf({orders, "delivery", true, std::nullopt}); })},
      {"get_order", call([&](C x) { return x.get_order(orders[0]); })},
      {"get_accounting", call([&](C x) { return x.get_accounting("2000-01-01", "2100-12-31"); })},
      {"get_customer", call([&](C x) { return x.get_customer(customers[0]); })},
      {"get_cart_rules", call([](C x) { return x.get_cart_rules(std::nullopt); })},
      {"get_cart_rules one", call([](C x) { return x.get_cart_rules(2); })},
      {"get_customers", call([](C x) { return x.get_customers(0, 50); })},
      {"get_customers_range", call([&](C x) { return x.get_customers_range(0, customers.back(), 50); })},
      {"get_customers_by_ids", call([&](C x) { return x.get_customers_by_ids(customers); })},
      {"query_customers", call([&](C x) { return x.query_customers(product_query); })},
      {"get_texts", call([&](C x) { return x.get_texts(products); })},
      {"get_groups", call([](C x) { return x.get_groups(); })},
      {"get_product_fields", call([&](C x) { return x.get_product_fields(products, keys); })},
      {"get_manufacturers", call([](C x) { return x.get_manufacturers(); })},
      {"get_category_texts", call([](C x) { return x.get_category_texts(3); })},
      {"get_changes", call([](C x) { return x.get_changes(0, 50); })},
  };
  for (const auto& row : rows) {
    const Compared got = row.read();
    // The row's name is the only thing that identifies the operation in a failure, which is why
    // variants such as "get_promos ids" have names of their own.
    EXPECT_TRUE(got.equal) << row.name << "\nAdmin API: " << got.admin << "\nWebservice: " << got.ws;
    // An answer with nothing in it would compare equal for the wrong reason.
    EXPECT_GT(got.admin.size(), 40u) << row.name << ": " << got.admin;
  }
}

}  // namespace
}  // namespace vrk::conn_ps9
