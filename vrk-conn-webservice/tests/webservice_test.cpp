// The Webservice connector over real HTTP against the loopback fake shop.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "vrk/base/json.hpp"
#include "vrk/testing/fake_shop.hpp"
#include "vrk/conn_webservice/connector.hpp"

namespace vrk::conn_webservice {
namespace {

using base::AppError;
using shop::HttpMethod;
using testing::FakeShop;
using namespace std::chrono_literals;

// Gives the caller a connector that talks to the given fake shop. `create` hands back a result
// around a unique_ptr, and the move takes the pointer out of it, so the caller owns the connector.
// Settings left out are the default ones; the tests of time limits, body caps and TLS pass their
// own. The shop has to be declared before the connector, since it must still be running for every
// request.
std::unique_ptr<WebserviceConnector> connect(const FakeShop& shop, shop::HttpSettings s = {}) {
  auto c = WebserviceConnector::create(shop.url, shop.api_key, s);
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Short name for the full text of an error, with the French prefix of its kind, such as "Données
// invalides : ". Most expectations compare this text; a few use `text()`, which comes without the
// prefix.
std::string display(const AppError& e) { return base::app_error_display(e); }

// Standard Base64 with "=" padding, written out here so that the expected Authorization header
// does not come from the code under test. An empty input gives an empty text.
std::string base64(std::string_view in) {
  static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three bytes. The bound is written as `i + 2 < size` because `size - 2`
  // would wrap round for an unsigned size below 2. The loop leaves `i` at the first byte not yet
  // encoded, which the two branches below rely on.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended where char is signed, which
    // would spoil the higher bits. "Man" gives v = 0x4D616E, which splits into the 6-bit values
    // 19, 22, 5 and 46: "TWFu". The first index needs no mask, as v has only 24 bits.
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over: its 8 bits fill one character and a part of the second, and two "="
  // complete the group. "M" gives "TQ==".
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    // Two bytes left over: 16 bits spread over three characters, the last of them filled up with
    // zero bits, then one "=". "Ma" gives "TWE=".
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Runs each operation once against the shop and compares the logged request line, character by
// character, with the target written in the table. A change in parameter order or in a default
// value shows up here.
TEST(WebserviceRequests, EveryOperationSendsItsTargetWithBasicAuthorization) {
  FakeShop shop;
  auto c = connect(shop);
  // A connector's first call also probes the shop for its base path. Doing that here, before the
  // log is cleared, lets the loop below demand exactly one request per operation.
  auto first = c->get_products(0, 5);
  // The text after `<<` is evaluated only when the check fails, so `error()` is not read on a
  // result that holds a value. The same pattern recurs through the tests.
  ASSERT_TRUE(first) << display(first.error());
  ASSERT_EQ(first->items.size(), 5u);
  EXPECT_TRUE(first->has_more);
  shop.clear_log();

  // Out of order and with 7 twice: the targets below must read "7,3,7", so the connector may
  // neither sort the ids nor drop the duplicate.
  const std::vector<std::uint64_t> dup = {7, 3, 7};
  const std::vector<std::uint64_t> two = {5, 6};
  const std::vector<std::string> keys = {"a", "b"};
  // One operation and the request line it must produce. The calls capture the connector and the id
  // lists by reference, so those must stay in scope until the loop ends.
  struct Case {
    std::function<bool()> call;  // true when the operation succeeded
    const char* target;
  };
  // No rows, but a station name, so that the body check at the end of the test sees both an empty
  // list and the optional member.
  records::BulkRequest bulk{"product", {}, std::string("poste 1")};
  // The bulk write has to stay the last entry, because the checks after the loop read the last
  // logged request as a POST. Some rows pin down defaults: the short product call still sends
  // before=0, and no cart rule id is sent as id=0. In the campaign name the space becomes %20, the
  // apostrophe %27 and "é" its two UTF-8 bytes, %C3%A9. The customers query, by contrast, goes out
  // as the caller wrote it.
  const Case cases[] = {
      {[&] { return c->get_meta().has_value(); }, "GET /api/vrk_meta?output_format=JSON"},
      {[&] { return c->get_products(12, 50).has_value(); }, "GET /api/vrk_products?after_id=12&before=0&limit=50"},
      {[&] { return c->get_products_range(12, 40, 50).has_value(); },
       "GET /api/vrk_products?after_id=12&before=40&limit=50"},
      {[&] {
         // Success is not enough here: an answer by ids must also carry the list of ids that were
         // not found, even if that list is empty.
         auto p = c->get_products_by_ids(dup);
         return p && p->missing_ids.has_value();
       },
       "GET /api/vrk_products?ids=7,3,7"},
      {[&] { return c->get_categories().has_value(); }, "GET /api/vrk_categories"},
      {[&] { return c->get_promos({}).has_value(); }, "GET /api/vrk_promos"},
      {[&] { return c->get_promos({"Soldes d'été 2024"}).has_value(); },
       "GET /api/vrk_promos?campaign=Soldes%20d%27%C3%A9t%C3%A9%202024"},
      {[&] { return c->get_promos(shop::Ids(dup)).has_value(); }, "GET /api/vrk_promos?ids=7,3,7"},
      {[&] { return c->get_combinations(two).has_value(); }, "GET /api/vrk_combinations?products=5,6"},
      {[&] { return c->get_order(1).has_value(); }, "GET /api/vrk_order?id=1"},
      {[&] { return c->get_customer(1).has_value(); }, "GET /api/vrk_customer?id=1"},
      {[&] { return c->get_cart_rules(std::nullopt).has_value(); }, "GET /api/vrk_cart_rules?id=0"},
      {[&] { return c->query_customers("product=5&attribute=0&from=2024-01-01&to=2024-12-31&valid=1").has_value(); },
       "GET /api/vrk_customers?product=5&attribute=0&from=2024-01-01&to=2024-12-31&valid=1"},
      {[&] { return c->get_texts(dup).has_value(); }, "GET /api/vrk_texts?ids=7,3,7"},
      {[&] { return c->get_product_fields(two, keys).has_value(); }, "GET /api/vrk_products?ids=5,6&fields=a,b"},
      {[&] { return c->get_manufacturers().has_value(); }, "GET /api/vrk_manufacturers"},
      {[&] { return c->get_category_texts(2).has_value(); }, "GET /api/vrk_texts?category=2"},
      {[&] { return c->get_changes(0, 5000).has_value(); }, "GET /api/vrk_changes?cursor=0&limit=5000"},
      {[&] { return c->post_bulk(bulk).has_value(); }, "POST /api/vrk_bulk"},
  };
  for (const auto& k : cases) {
    // Cleared before each call, so the log holds the requests of this case alone. After the loop
    // it still holds those of the last case.
    shop.clear_log();
    const bool ok = k.call();
    const auto log = shop.log();
    // Fatal on purpose: with an empty log the access to the first entry below would be out of
    // range. It also catches a second, unexpected request such as another probe.
    ASSERT_EQ(log.size(), 1u) << k.target;
    const auto& e = log[0];
    EXPECT_EQ(e["method"].get<std::string>() + " " + e["target"].get<std::string>(), k.target);
    // Basic authorization encodes "user:password". The API key is the user and the password is
    // empty, hence the colon with nothing after it.
    EXPECT_EQ(FakeShop::header(e, "Authorization"), "Basic " + base64(shop.api_key + ":")) << k.target;
    // With "Expect: 100-continue" a client holds its body back until the server gives an interim
    // answer. No request, the POST included, may carry a value for that header.
    EXPECT_EQ(FakeShop::header(e, "Expect"), "") << k.target;
    EXPECT_TRUE(ok) << k.target;
  }
  const auto log = shop.log();
  // Only the POST is looked at here: the log was last cleared just before it.
  EXPECT_EQ(FakeShop::header(log.back(), "Content-Type"), "application/json");
  // The body is compared as text, so the order of the members and the absence of spaces count as
  // well as the values.
  EXPECT_EQ(log.back()["body"], R"({"entity":"product","rows":[],"station":"poste 1"})");
}

// Follows the answers into the records: counts, paging, missing ids, free-form JSON and a refusal
// by the module. Each result is asserted before it is dereferenced, so a failing call ends the
// test with its own message.
TEST(WebserviceRequests, TypedAnswersAreTheRecords) {
  FakeShop shop;
  auto c = connect(shop);
  auto meta = c->get_meta();
  ASSERT_TRUE(meta) << display(meta.error());
  EXPECT_EQ(meta->api_version, 1u);
  EXPECT_EQ(meta->counts.at("product"), 120u);

  // The short form answers what the range form answers with before 0.
  auto a = c->get_products(0, 50);
  // The range form takes the `before` bound as its second argument. Given 0 there, it must return
  // a record equal in every compared member to the one from the short form.
  auto b = c->get_products_range(0, 0, 50);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The cursor of the next page is optional and is dereferenced just below. With 120 products and
  // a limit of 50, the first page is not the last and must have one.
  ASSERT_TRUE(a->next_after_id);
  auto next = c->get_products_range(*a->next_after_id, 0, 50);
  ASSERT_TRUE(next);
  // The second page starts past the last id of the first, so walking the pages by cursor neither
  // repeats nor reorders products at the boundary.
  EXPECT_GT(next->items.front().id, a->items.back().id);

  // One id taken from the page above and one the shop does not have. The unknown one must not make
  // the call fail: it comes back in the list of missing ids, while `items` holds just the known
  // product.
  const std::vector<std::uint64_t> ids = {a->items[0].id, 999999};
  auto by_ids = c->get_products_by_ids(ids);
  ASSERT_TRUE(by_ids);
  ASSERT_EQ(by_ids->items.size(), 1u);
  // `missing_ids` is optional. Comparing it with a vector also fails when it is absent, so no
  // separate check is needed.
  EXPECT_EQ(by_ids->missing_ids, (std::vector<std::uint64_t>{999999}));

  auto cats = c->get_categories();
  ASSERT_TRUE(cats);
  EXPECT_FALSE(cats->empty());
  auto changes = c->get_changes(0, 10);
  ASSERT_TRUE(changes);
  auto order = c->get_order(1);
  ASSERT_TRUE(order);
  // An order is handed on as plain JSON rather than a typed record, and null is a valid answer
  // beside an object.
  EXPECT_TRUE(order->is_object() || order->is_null());

  const std::vector<std::uint64_t> one = {a->items[0].id};
  auto texts = c->get_texts(one);
  ASSERT_TRUE(texts) << display(texts.error());
  EXPECT_FALSE(texts->items.empty());
  auto combos = c->get_combinations(one);
  ASSERT_TRUE(combos) << display(combos.error());
  auto makers = c->get_manufacturers();
  ASSERT_TRUE(makers) << display(makers.error());

  // A value the module refuses answers 200 with an "error" text: Validation naming the resource.
  auto refused = c->get_changes(0, 0);
  // The HTTP status is 200 here, so the refusal can only be seen in the body. A limit of 0 lies
  // outside the range 1 to 10000 that the module's own message names, and that message must reach
  // the user unchanged behind the resource name.
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "Données invalides : vrk_changes : limit hors limites (1 à 10000) : 0");
}

// Does for orders, documents, accounting and customers what the table above does for the
// catalogue. The outcome is a text instead of a bool, so a failing case prints the error it got.
TEST(WebserviceRequests, SalesOperationsSendTheirTargetsAndReadTheirRecords) {
  FakeShop shop;
  auto c = connect(shop);
  (void)c->get_meta();
  const std::vector<std::uint64_t> dup = {7, 3, 7};
  // In descending order, so the PDF request shows that documents are asked for in the caller's
  // order.
  const std::vector<std::uint64_t> pdf_ids = {2, 1};
  struct Case {
    std::function<std::string()> call;  // "ok" or the error's display text
    const char* target;
  };
  // Generic, because the operations return results of different record types. It looks only at
  // success or error, never at the value.
  const auto text = [](const auto& r) { return r ? std::string("ok") : display(r.error()); };
  // Edge values fixed by this table: the range form of orders sends days=0, an empty id list still
  // makes a request with "ids=" left blank, and a false split flag is sent as 0. Customer groups
  // have no resource of their own; they come from vrk_customers with groups=1.
  const Case cases[] = {
      {[&] {
         auto p = c->get_orders(0, 500, 90);
         return p && !p->items.empty() && !p->states.empty() ? "ok" : text(p);
       },
       "GET /api/vrk_orders?after_id=0&limit=500&days=90"},
      {[&] { return text(c->get_orders_range(0, 0, 2000)); },
       "GET /api/vrk_orders?after_id=0&before=0&limit=2000&days=0"},
      {[&] { return text(c->get_orders_by_ids({})); }, "GET /api/vrk_orders?ids="},
      {[&] { return text(c->get_order_lines(dup)); }, "GET /api/vrk_order_lines?ids=7,3,7"},
      {[&] { return text(c->get_order_pdf({pdf_ids, "invoice", false, std::nullopt})); },
       "GET /api/vrk_order_pdf?ids=2,1&type=invoice&split=0"},
      {[&] { return text(c->get_accounting("2024-01-01", "2024-12-31")); },
       "GET /api/vrk_accounting?from=2024-01-01&to=2024-12-31"},
      {[&] {
         auto p = c->get_customers(12, 50);
         return p && !p->items.empty() ? "ok" : text(p);
       },
       "GET /api/vrk_customers?after_id=12&before=0&limit=50"},
      {[&] { return text(c->get_customers_by_ids(dup)); }, "GET /api/vrk_customers?ids=7,3,7"},
      {[&] {
         auto g = c->get_groups();
         return g && !g->empty() ? "ok" : text(g);
       },
       "GET /api/vrk_customers?groups=1"},
  };
  for (const auto& k : cases) {
    shop.clear_log();
    EXPECT_EQ(k.call(), "ok") << k.target;
    // Compares the whole list of targets, so one extra request fails the case just as a wrong
    // target does.
    EXPECT_EQ(shop.targets(), std::vector<std::string>{k.target});
  }
  // The short form answers what the range form answers with before 0.
  auto a = c->get_customers(0, 20);
  // Same rule as for products: the two forms must agree when `before` is 0.
  auto b = c->get_customers_range(0, 0, 20);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// A period of megabytes is read straight from its text while another thread scans it; what
// the scan leaves to the value path (a refusal in an error text, nesting past the reader's
// budget in a member the record does not read, an escaped key) is answered by that path.
TEST(WebserviceRequests, ALargePeriodIsReadAsItsScanDecides) {
  // Sends one large accounting document with four different endings and checks that the result,
  // value or error, is the same as when the whole text is first parsed into a JSON value.
  FakeShop shop;
  auto c = connect(shop);
  (void)c->get_meta();
  std::string documents;
  // Builds the list as text, not as one JSON value, so the endings can be added freely, including
  // one with a repeated key that a JSON value could not hold.
  for (std::uint64_t n = 1; n <= 4000; ++n) {
    // A complete invoice whose numbers depend on n, so that two invoices swapped or read twice
    // would make the records differ. The amounts are texts, as in "10.00", and they agree with
    // each other: 10.00 at 20.000 gives 2.00 of tax and 12.00 in total.
    const nlohmann::json d = {{"id", n},
                              {"number", "FA" + std::to_string(n)},
                              {"sequence", n},
                              {"date", "2024-01-15 10:00:00"},
                              {"orderId", n},
                              {"orderReference", "REF" + std::to_string(n)},
                              {"customerId", 40 + n},
                              {"customerName", "Jeanne Dupont"},
                              {"vatNumber", ""},
                              {"country", "FR"},
                              {"payment", "Carte"},
                              {"totalTaxExcl", "10.00"},
                              {"totalTaxIncl", "12.00"},
                              {"shippingTaxExcl", "0"},
                              {"shippingTaxIncl", "0"},
                              {"lines", {{{"rate", "20.000"}, {"base", "10.00"}, {"tax", "2.00"}}}}};
    // The comma goes in front of every document but the first, which keeps the joined text valid
    // inside the brackets.
    documents += (n > 1 ? "," : "") + d.dump();
  }
  // Puts `extra` after the last regular member, so a non-empty `extra` must begin with its own
  // comma. The required members are complete in each case; only the ending differs.
  const auto body = [&](const std::string& extra) {
    return R"({"shopCountry":"FR","invoices":[)" + documents + R"(],"slips":[],"payments":[])" + extra + "}";
  };
  // Guards the size this test depends on. 1 << 20 is 1048576 bytes, so the 4000 documents must
  // average some 262 bytes each; a smaller fixture would stop here instead of quietly testing a
  // short body.
  ASSERT_GT(body("").size(), std::size_t{1} << 20);
  struct Case {
    std::string extra;
    std::string outcome;  // "ok" when the record is the value path's, else the error's display
  };
  const Case cases[] = {
      {"", "ok"},
      {R"(,"shop\u0043ountry":"BE")", "ok"},
      {R"(,"error":"module en panne")", "Données invalides : vrk_accounting : module en panne"},
      {R"(,"note":)" + std::string(200, '[') + std::string(200, ']'),
       "Erreur de la boutique : vrk_accounting illisible : error decoding response body"},
  };
  for (const auto& k : cases) {
    const std::string text = body(k.extra);
    // The rule is served once, then used up, so each case gets its own body.
    shop.fault({{"route", "vrk_accounting"}, {"status", 200}, {"body", text}, {"times", 1}});
    const auto got = c->get_accounting("2024-01-01", "2024-01-31");
    if (k.outcome != "ok") {
      // For an expected refusal only the text matters. The label is cut to 40 characters because
      // one ending has 400 brackets.
      EXPECT_EQ(got ? std::string("ok") : display(got.error()), k.outcome) << k.extra.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(got) << display(got.error());
    // The reference result: the same text goes through the general parser and then into the
    // record. Comparing the two records holds the direct reader to the general path, including
    // which of two equal keys wins.
    const auto value = base::parse_json_value_body(text);
    ASSERT_TRUE(value);
    const auto want = records::period_data_from_value(*value);
    ASSERT_TRUE(want);
    EXPECT_EQ(*got, *want) << k.extra;
    // Equality alone would also hold if both paths lost the same invoices; the count rules that
    // out.
    EXPECT_EQ(got->invoices.size(), 4000u);
  }
}

// Checks the encoding from both ends: the logged target shows what was sent, and the shop's
// refusal quotes the value it decoded.
TEST(WebserviceRequests, EveryValueIsPercentEncodedAndArrivesWhole) {
  FakeShop shop;
  auto c = connect(shop);
  (void)c->get_meta();
  // Each value carries "&", "=", "#", "+" and a space; the shop must read back exactly it.
  const std::string raw = "&x=1#y+z w";
  // The same text by hand: & is %26, = is %3D, # is %23, + is %2B and the space is %20. Left as
  // they are, "&" would begin a new parameter, "#" would end the query, and "+" could be read as a
  // space.
  const std::string enc = "%26x%3D1%23y%2Bz%20w";
  const std::vector<std::uint64_t> one = {5};
  // Two keys, to show that each is encoded on its own and that the comma between them stays a
  // plain separator.
  const std::vector<std::string> keys = {"a" + raw, "b"};
  struct Case {
    std::function<std::string()> call;  // "ok" or the error's display text
    std::string target;
    std::string outcome;
  };
  const auto text = [](const auto& r) { return r ? std::string("ok") : display(r.error()); };
  // Builds the request for one document. It takes owned strings so the table can pass concatenated
  // texts, then makes the views the request wants. The views point into `period`, a by-value
  // parameter that lives until the call has returned.
  const auto pdf = [&](std::string type, std::optional<std::pair<std::string, std::string>> period) {
    std::optional<std::pair<std::string_view, std::string_view>> p;
    if (period) p.emplace(period->first, period->second);
    return text(c->get_order_pdf({one, type, false, p}));
  };
  // Unknown field names are accepted by the shop, so the first case ends well. The others put the
  // odd characters into a date or a type, which the shop refuses while repeating the value; the
  // expected text therefore contains `raw`, not `enc`. Both ends of a period are tried separately.
  const Case cases[] = {
      {[&] { return text(c->get_product_fields(one, keys)); },
       "GET /api/vrk_products?ids=5&fields=a" + enc + ",b", "ok"},
      {[&] { return text(c->get_accounting("2024-01-01" + raw, "2024-12-31")); },
       "GET /api/vrk_accounting?from=2024-01-01" + enc + "&to=2024-12-31",
       "Données invalides : vrk_accounting : paramètre from invalide : 2024-01-01" + raw},
      {[&] { return text(c->get_accounting("2024-01-01", "2024-12-31" + raw)); },
       "GET /api/vrk_accounting?from=2024-01-01&to=2024-12-31" + enc,
       "Données invalides : vrk_accounting : paramètre to invalide : 2024-12-31" + raw},
      {[&] { return pdf("invoice" + raw, std::nullopt); },
       "GET /api/vrk_order_pdf?ids=5&type=invoice" + enc + "&split=0",
       "Données invalides : vrk_order_pdf : type de document invalide : invoice" + raw},
      {[&] {
         // The period is optional; when given, its from and to parameters are added after split,
         // as the expected target shows.
         return pdf("invoice", std::pair{"2024-01-01" + raw, std::string("2024-01-31")});
       },
       "GET /api/vrk_order_pdf?ids=5&type=invoice&split=0&from=2024-01-01" + enc + "&to=2024-01-31",
       "Données invalides : vrk_order_pdf : paramètre from invalide : 2024-01-01" + raw},
      {[&] {
         return pdf("invoice", std::pair{std::string("2024-01-01"), "2024-01-31" + raw});
       },
       "GET /api/vrk_order_pdf?ids=5&type=invoice&split=0&from=2024-01-01&to=2024-01-31" + enc,
       "Données invalides : vrk_order_pdf : paramètre to invalide : 2024-01-31" + raw},
  };
  for (const auto& k : cases) {
    shop.clear_log();
    EXPECT_EQ(k.call(), k.outcome) << k.target;
    EXPECT_EQ(shop.targets(), std::vector<std::string>{k.target});
  }
}

// Answers that are valid JSON with status 200 but lack what the operation needs. The error must
// name the thing in the user's words, such as "clients" or "groupes", and not the resource.
TEST(WebserviceRequests, MemberAnswersFailWithTheirOwnTexts) {
  FakeShop shop;
  auto c = connect(shop);
  // Settles the base path by hand as the plain /api/ one, so the case does not depend on a probe.
  c->preset_base_path(false);
  struct Case {
    const char* route;
    const char* body;
    std::function<std::string()> call;
    // Only the start is compared, since what follows is detail from the reader. Where the whole
    // message matters, the prefix spells it out in full.
    const char* prefix;
  };
  const std::vector<std::uint64_t> ids = {1};
  const std::vector<std::string> keys = {"a"};
  const auto text = [](const auto& r) { return r ? std::string("ok") : display(r.error()); };
  // For groups, three bad shapes are kept apart from an empty list: the member is missing, it is
  // null, or the answer is an array and not an object. The last case shows that an error text
  // still wins over shape for an order and is reported as invalid data under the resource name.
  const Case cases[] = {
      {"vrk_customers", R"({"hasMore":false})", [&] { return text(c->get_customers(0, 5)); },
       "Erreur de la boutique : clients : "},
      {"vrk_customers", R"({"other":1})", [&] { return text(c->get_groups()); },
       "Erreur de la boutique : groupes : "},
      {"vrk_customers", R"({"groups":null})", [&] { return text(c->get_groups()); },
       "Erreur de la boutique : groupes : "},
      {"vrk_customers", R"([1,2])", [&] { return text(c->get_groups()); },
       "Erreur de la boutique : groupes : la réponse n'est pas un objet"},
      {"vrk_products", R"({"items":[]})", [&] { return text(c->get_product_fields(ids, keys)); },
       "Erreur de la boutique : champs produit : "},
      {"vrk_order", R"({"error":"commande inconnue"})", [&] { return text(c->get_order(1)); },
       "Données invalides : vrk_order : commande inconnue"},
  };
  for (const auto& k : cases) {
    shop.fault({{"route", k.route}, {"status", 200}, {"body", k.body}, {"times", 1}});
    const std::string got = k.call();
    EXPECT_TRUE(got.starts_with(k.prefix)) << k.body << " -> " << got;
  }
  // The counterpart of the bad shapes above: an empty array is a real answer meaning no groups,
  // and must succeed.
  shop.fault({{"route", "vrk_customers"}, {"status", 200}, {"body", R"({"groups":[]})"}, {"times", 1}});
  auto none = c->get_groups();
  ASSERT_TRUE(none) << display(none.error());
  EXPECT_TRUE(none->empty());
  // A bare JSON null is likewise a valid answer for an order, passed on as null rather than turned
  // into an error.
  shop.fault({{"route", "vrk_order"}, {"status", 200}, {"body", "null"}, {"times", 1}});
  auto null_order = c->get_order(1);
  ASSERT_TRUE(null_order);
  EXPECT_TRUE(null_order->is_null());
}

// ---- HTTP failures ----

struct FailureCase {
  // The rule given to the fake shop. Without a "times" member it is served once; the loop of the
  // test fills that in.
  nlohmann::json fault;
  // Takes the connector as an argument because the test makes a new one for each case.
  std::function<std::string(const WebserviceConnector&)> call;
  // "ok", or the kind's name, a colon and the displayed text, as `failure_of` writes them.
  std::string expected;
};

// Puts the kind in front of the text, as in "Auth: Accès refusé : …". Both are checked because
// callers can branch on the kind while users read the text.
std::string failure_of(const AppError& e) {
  return std::string(base::kind_name(e.kind())) + ": " + display(e);
}

// Reduces a result of any type to one text. The value itself is dropped, so "ok" says only that
// the call succeeded.
template <class R>
std::string outcome(const base::Result<R>& r) {
  return r ? std::string("ok") : failure_of(r.error());
}

// A table from HTTP answer to error. The same status can mean different things depending on its
// body and on the operation, so most statuses appear more than once.
TEST(WebserviceFailures, EveryHttpFailureMapsToItsError) {
  auto products = [](const WebserviceConnector& c) { return outcome(c.get_products(0, 5)); };
  auto meta = [](const WebserviceConnector& c) { return outcome(c.get_meta()); };
  auto probe = [](const WebserviceConnector& c) { return outcome(c.probe_webservice_index()); };
  // The rows are left empty because the planned fault decides the answer, not the content of the
  // write.
  auto bulk = [](const WebserviceConnector& c) {
    return outcome(c.post_bulk(records::BulkRequest{"product", {}, std::nullopt}));
  };
  auto accounting = [](const WebserviceConnector& c) { return outcome(c.get_accounting("2024-01-01", "2024-12-31")); };
  // The members of a valid period without the outer braces, so that cases can put others before or
  // after them. It must begin with "shopCountry":"FR", because one case cuts those 19 characters
  // off with `substr(19)` to supply its own country text.
  const std::string period = R"("shopCountry":"FR","invoices":[],"slips":[],"payments":[])";
  const std::string html = "<html><body>Bad</body></html>";
  // PrestaShop's error document, as the platform sends it with its code.
  const auto ps_error = [](int code) {
    // The code inside the document is what tells refusals with the same status apart; the message
    // is a fixed "x" that must not turn up in any expected text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop><errors><error><code><![CDATA[" +
           std::to_string(code) + "]]></code><message><![CDATA[x]]></message></error></errors></prestashop>\n";
  };
  // Expected for a 401 that does not come with PrestaShop's document, whether the body is empty,
  // plain text or JSON. It is the same for the probe, a read and a bulk write.
  const std::string not_passed =
      "ShopSetting: Réglage de la boutique : la clé n'arrive pas à PrestaShop : l'hébergement ne lui transmet pas "
      "l'en-tête Authorization. Cochez « Activer le mode CGI pour PHP » dans Paramètres avancés › Webservice, ou "
      "ajoutez CGIPassAuth On sur le serveur";
  // Some rules the rows fix. A 401 at the index with code 20 blames the key, while code 26 on a
  // resource blames a missing permission and names the verb. Only a text in "error" is a refusal:
  // `true` is ignored, and of two such members the last counts, so a final null means success.
  // "hasMore" may be absent, "items" may not. Anything after the closing brace spoils the
  // document. For a bulk write, a 503 passes on the message only together with "applied":false.
  const FailureCase cases[] = {
      {{{"route", "index"}, {"status", 401}, {"body", ps_error(20)}}, probe,
       "Auth: Accès refusé : clé Webservice invalide ou inactive"},
      {{{"route", "index"}, {"status", 401}}, probe, not_passed},
      {{{"route", "index"}, {"status", 404}, {"times", 2}},
       probe,
       "ShopSetting: Réglage de la boutique : /api/ introuvable : activez la réécriture d'URL (Apache : "
       "AllowOverride et mod_rewrite ; nginx : la règle /api/) ou régénérez le .htaccess"},
      {{{"route", "index"}, {"status", 503}}, probe,
       "ShopSetting: Réglage de la boutique : le Webservice est désactivé : activez-le dans Paramètres avancés › "
       "Webservice"},
      {{{"route", "index"}, {"status", 302}}, probe,
       "Server: Erreur de la boutique : HTTP 302 sur /api/ ; l'adresse doit être la racine de la boutique"},
      {{{"route", "index"}, {"status", 500}}, probe, "Server: Erreur de la boutique : HTTP 500 sur /api/"},
      {{{"route", "vrk_products"}, {"status", 401}, {"body", ps_error(26)}}, products,
       "Auth: Accès refusé : permission GET sur vrk_products manquante pour cette clé"},
      {{{"route", "vrk_products"}, {"status", 401}, {"body", "401 Unauthorized"}}, products, not_passed},
      {{{"route", "vrk_products"}, {"status", 405}, {"body", ps_error(25)}}, products,
       "Auth: Accès refusé : permission GET sur vrk_products manquante pour cette clé"},
      {{{"route", "vrk_products"}, {"status", 400}, {"body", ps_error(27)}}, products,
       "ModuleOutdated: Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)"},
      {{{"route", "vrk_products"}, {"status", 400}, {"body", ps_error(35)}}, products,
       "Server: Erreur de la boutique : HTTP 400 sur /api/vrk_products"},
      {{{"route", "vrk_products"}, {"status", 503}, {"body", ps_error(22)}}, products,
       "ShopSetting: Réglage de la boutique : le Webservice est désactivé : activez-le dans Paramètres avancés › "
       "Webservice"},
      {{{"route", "vrk_products"}, {"status", 500}}, products,
       "Server: Erreur de la boutique : HTTP 500 sur /api/vrk_products"},
      {{{"route", "vrk_products"}, {"status", 201}}, products,
       "Server: Erreur de la boutique : HTTP 201 sur /api/vrk_products"},
      {{{"route", "vrk_products"}, {"status", 301}}, products,
       "Server: Erreur de la boutique : HTTP 301 sur /api/vrk_products"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", html}, {"contentType", "text/html"}}, products,
       "Server: Erreur de la boutique : vrk_products illisible : error decoding response body"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"error":"limite invalide"})"}}, products,
       "Validation: Données invalides : vrk_products : limite invalide"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"error":true,"hasMore":false})"}}, products,
       "Server: Erreur de la boutique : vrk_products illisible : missing field `items`"},
      // Pages read straight from the body answer as the value path would.
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"items":[],"hasMore":false,"error":"non"})"}},
       products, "Validation: Données invalides : vrk_products : non"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"error":"non","items":[],"error":null})"}},
       products, "ok"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"items":[],"items":[],"hasMore":false})"}},
       products, "ok"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"items":[],"x":)" + std::string(130, '[') + std::string(130, ']') + "}"}}, products,
       "Server: Erreur de la boutique : vrk_products illisible : error decoding response body"},
      {{{"route", "vrk_products"}, {"status", 200}, {"body", R"({"items":[]} [])"}}, products,
       "Server: Erreur de la boutique : vrk_products illisible : error decoding response body"},
      // So are accounting periods.
      {{{"route", "vrk_accounting"}, {"status", 200}, {"body", "{" + period + "}"}}, accounting, "ok"},
      {{{"route", "vrk_accounting"}, {"status", 200}, {"body", "{" + period + R"(,"error":"non"})"}}, accounting,
       "Validation: Données invalides : vrk_accounting : non"},
      {{{"route", "vrk_accounting"}, {"status", 200}, {"body", R"({"shopCountry":"BE",)" + period + "}"}}, accounting,
       "ok"},
      // Long texts, escapes and characters of several bytes: only a top-level member is one.
      {{{"route", "vrk_accounting"}, {"status", 200},
        {"body", R"({"shopCountry":"Belgique, \"error\":\"x\" dit-elle, été comme hiver",)" + period.substr(19) + "}"}},
       accounting, "ok"},
      {{{"route", "vrk_accounting"}, {"status", 200},
        {"body", R"({"x":"une longue note — écrite à la main \\","y":"\\\"",)" + period + R"(,"error":"non"})"}},
       accounting, "Validation: Données invalides : vrk_accounting : non"},
      {{{"route", "vrk_accounting"}, {"status", 200}, {"body", R"({"shopCountry":"FR","invoices":[],"slips":[]})"}},
       accounting, "Server: Erreur de la boutique : vrk_accounting illisible : missing field `payments`"},
      {{{"route", "vrk_accounting"}, {"status", 200}, {"body", "{" + period + R"(,"x":)" + std::string(130, '[') + std::string(130, ']') + "}"}},
       accounting, "Server: Erreur de la boutique : vrk_accounting illisible : error decoding response body"},
      {{{"route", "vrk_meta"}, {"status", 401}, {"body", ps_error(26)}}, meta,
       "Auth: Accès refusé : permission GET sur vrk_meta manquante pour cette clé"},
      {{{"route", "vrk_meta"}, {"status", 404}}, meta, "Server: Erreur de la boutique : HTTP 404 sur /api/vrk_meta"},
      {{{"route", "vrk_meta"}, {"status", 200}, {"body", R"({"error":"x"})"}}, meta,
       "Server: Erreur de la boutique : vrk_meta illisible : error decoding response body"},
      {{{"route", "vrk_bulk"}, {"status", 413}, {"body", html}}, bulk,
       "Validation: Données invalides : requête trop grosse pour le serveur de la boutique"},
      {{{"route", "vrk_bulk"}, {"status", 413}, {"body", R"({"message":"trop de lignes"})"}}, bulk,
       "Validation: Données invalides : trop de lignes"},
      {{{"route", "vrk_bulk"}, {"status", 400}, {"body", R"({"message":12})"}}, bulk,
       "Validation: Données invalides : "},
      {{{"route", "vrk_bulk"}, {"status", 401}, {"body", ps_error(26)}}, bulk,
       "Auth: Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      // Not PrestaShop's error document: no key reached it.
      {{{"route", "vrk_bulk"}, {"status", 401}, {"body", R"({"message":"non"})"}}, bulk, not_passed},
      {{{"route", "vrk_bulk"}, {"status", 405}, {"body", ps_error(25)}}, bulk,
       "Auth: Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      {{{"route", "vrk_bulk"}, {"status", 403}}, bulk, "Auth: Accès refusé : HTTP 403 sur /api/vrk_bulk"},
      {{{"route", "vrk_bulk"}, {"status", 405}}, bulk,
       "Auth: Accès refusé : permission POST sur vrk_bulk manquante pour cette clé"},
      {{{"route", "vrk_bulk"}, {"status", 204}, {"body", ""}}, bulk,
       "Server: Erreur de la boutique : HTTP 204 sur /api/vrk_bulk"},
      // The module applied nothing: its own words, whether to wait or to send smaller parts.
      {{{"route", "vrk_bulk"}, {"status", 503},
        {"body", R"({"message":"lignes occupées par la boutique : rien n'est écrit, renvoyez le lot","applied":false,"retry":"later"})"}},
       bulk, "Server: Erreur de la boutique : lignes occupées par la boutique : rien n'est écrit, renvoyez le lot"},
      {{{"route", "vrk_bulk"}, {"status", 503},
        {"body", R"({"message":"limite de l'hébergement atteinte (memory_limit) : …","applied":false,"retry":"smaller"})"}},
       bulk, "Server: Erreur de la boutique : limite de l'hébergement atteinte (memory_limit) : …"},
      // A 503 of the server in front of the shop says nothing of the rows.
      {{{"route", "vrk_bulk"}, {"status", 503}, {"body", R"({"message":"maintenance"})"}}, bulk,
       "Server: Erreur de la boutique : HTTP 503 sur /api/vrk_bulk"},
      {{{"route", "vrk_bulk"}, {"status", 302}}, bulk, "Server: Erreur de la boutique : HTTP 302 sur /api/vrk_bulk"},
      {{{"route", "vrk_bulk"}, {"status", 200}, {"body", R"({"results":[]})"}}, bulk, "ok"},
      {{{"route", "vrk_bulk"}, {"status", 200}, {"body", R"({"rows":[]})"}}, bulk,
       "Server: Erreur de la boutique : réponse de vrk_bulk illisible : error decoding response body"},
      {{{"route", "vrk_bulk"}, {"status", 200}, {"body", R"({"results":[]} x)"}}, bulk,
       "Server: Erreur de la boutique : réponse de vrk_bulk illisible : error decoding response body"},
      {{{"route", "vrk_bulk"}, {"status", 200}, {"body", R"({"results":[],"error":"module en maintenance"})"}}, bulk,
       "Validation: Données invalides : vrk_bulk : module en maintenance"},
  };
  // One shop process serves the whole table; only the connector is new for each case.
  FakeShop shop;
  for (const auto& k : cases) {
    // A fresh connector, so nothing remembered from one failure can influence the next.
    auto c = connect(shop);
    c->preset_base_path(false);
    auto rule = k.fault;
    // Without a limit the rule would still be in force for the following cases. The copy is needed
    // because the table is const; a case that sets its own count, like the 404 at the index, keeps
    // it.
    if (!rule.contains("times")) rule["times"] = 1;
    shop.fault(rule);
    EXPECT_EQ(k.call(*c), k.expected) << k.fault.dump();
  }
}

// The same time limit yields different errors depending on how far the answer had come: Network
// before the status, Server once the body had begun.
TEST(WebserviceFailures, TimeOutBeforeTheStatusAndAStalledBody) {
  FakeShop shop;
  shop::HttpSettings quick;
  // Well below the 2 seconds the faults wait, so the client is the one to give up.
  quick.timeout = 800ms;
  auto c = connect(shop, quick);
  c->preset_base_path(false);
  shop.fault({{"route", "vrk_products"}, {"delay", 2}, {"times", 1}});
  auto late = c->get_products(0, 5);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), AppError::Kind::Network) << display(late.error());
  shop.fault({{"route", "vrk_products"}, {"stall", 2}, {"times", 1}});
  auto stalled = c->get_products(0, 5);
  ASSERT_FALSE(stalled);
  // The shop did answer with a status, so this is not counted as unreachable; the body is reported
  // as unreadable instead.
  EXPECT_EQ(stalled.error().kind(), AppError::Kind::Server);
  EXPECT_TRUE(stalled.error().text().starts_with("vrk_products illisible : ")) << display(stalled.error());
  // A bulk write that stalls follows the same rule but has its own wording, so the user can tell
  // an unreadable write answer from an unreadable page.
  shop.fault({{"route", "vrk_bulk"}, {"stall", 2}, {"times", 1}});
  auto bulk = c->post_bulk(records::BulkRequest{"product", {}, std::nullopt});
  ASSERT_FALSE(bulk);
  EXPECT_TRUE(bulk.error().text().starts_with("réponse de vrk_bulk illisible : ")) << display(bulk.error());
  // The probe reads its body as a transport matter: Network.
  shop.fault({{"route", "index"}, {"cut", true}, {"times", 1}});
  // Here the connection is cut rather than slow.
  auto probe = c->probe_webservice_index();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind(), AppError::Kind::Network) << display(probe.error());
}

// The shop carries out the write and then closes without answering. Sending it again could apply
// it twice, so the client must report the failure and leave the decision to the caller.
TEST(WebserviceFailures, ABulkWriteTheShopAppliedThenDroppedIsNotSentAgain) {
  FakeShop shop;
  auto c = connect(shop);
  c->preset_base_path(false);
  // A read first, so a kept connection to the shop waits in the client.
  auto first = c->get_products(0, 1);
  ASSERT_TRUE(first && !first->items.empty());
  const std::uint64_t id = first->items[0].id;
  // Address of the fake's own view of the product, used to see the stored value without going
  // through the connector.
  const std::string state = "state?entity=product&id=" + std::to_string(id);
  const bool active = shop.control(HttpMethod::Get, state)["active"];
  // Drops the first read from the log, so the list checked below can be the bulk request alone.
  shop.clear_log();
  shop.fault({{"route", "vrk_bulk"}, {"drop", true}, {"times", 1}});
  records::BulkRow row;
  row.id = id;
  // Flips the flag, so a write that took effect can be told from one that did not, whatever the
  // starting value. `expect` carries the value read just before.
  row.set["active"] = !active;
  row.expect["active"] = active;
  auto answer = c->post_bulk(records::BulkRequest{"product", {row}, std::nullopt});
  ASSERT_FALSE(answer);
  // No answer at all: the run treats it as an unknown outcome.
  EXPECT_EQ(answer.error().kind(), AppError::Kind::Network) << display(answer.error());
  // Exactly one POST. HTTP clients may repeat a request by themselves when a kept connection
  // closes without a reply, which is the situation set up here.
  EXPECT_EQ(shop.targets(), (std::vector<std::string>{"POST /api/vrk_bulk"}));
  // The write did happen although the call failed, which is why the failure must not be read as
  // "nothing written".
  EXPECT_EQ(shop.control(HttpMethod::Get, state)["active"], !active);
  // Later requests go on as before.
  ASSERT_TRUE(c->get_products(0, 1));
}

TEST(WebserviceFailures, ABodyPastTheCapIsNotRead) {
  FakeShop shop;
  shop::HttpSettings small;
  // Chosen to fall between the two requests: a page of 50 products is larger than 1000 bytes, a
  // page of one is smaller.
  small.max_body = 1000;
  auto c = connect(shop, small);
  c->preset_base_path(false);
  auto page = c->get_products(0, 50);
  ASSERT_FALSE(page);
  EXPECT_EQ(display(page.error()),
            "Erreur de la boutique : vrk_products illisible : response body larger than 1000 bytes");
  // The refusal concerns that one answer. The connector goes on working, and an answer under the
  // cap is still read.
  EXPECT_TRUE(c->get_products(0, 1).has_value());
}

// Pages and answers stop at 64 MiB; only the order documents may be larger.
TEST(WebserviceFailures, TheBodyCapDependsOnTheOperation) {
  // Uses the default settings, unlike the test above, so it checks the caps the operations have by
  // themselves.
  FakeShop shop;
  auto c = connect(shop);
  c->preset_base_path(false);
  // 64 << 20 is 67108864, the number in the message below. Padding of this size on top of the
  // document itself puts the body just over the cap.
  constexpr std::size_t cap = std::size_t{64} << 20;
  shop.fault({{"route", "vrk_products"}, {"pad", cap}, {"times", 1}});
  auto page = c->get_products(0, 5);
  ASSERT_FALSE(page);
  EXPECT_EQ(display(page.error()),
            "Erreur de la boutique : vrk_products illisible : response body larger than 67108864 bytes");
  // The control case: 1 MiB of padding stays under the cap, and all five products must still be
  // read, so it is the size and not the padding that fails above.
  shop.fault({{"route", "vrk_products"}, {"pad", std::size_t{1} << 20}, {"times", 1}});
  auto padded = c->get_products(0, 5);
  ASSERT_TRUE(padded) << display(padded.error());
  EXPECT_EQ(padded->items.size(), 5u);

  // The same padding that stopped the page must go through for order documents.
  shop.fault({{"route", "vrk_order_pdf"}, {"pad", cap}, {"times", 1}});
  const std::vector<std::uint64_t> pdf_ids = {2, 1};
  auto pdf = c->get_order_pdf({pdf_ids, "invoice", false, std::nullopt});
  EXPECT_TRUE(pdf) << display(pdf.error());
}

// An old shop has no vrk_* resources under /api/, so calls go to the module's front controller.
// The caller uses the same methods and sees the same error texts.
TEST(WebserviceBasePath, OldShopGoesThroughTheModuleFrontController) {
  FakeShop shop({"--old-shop"});
  auto c = connect(shop);
  const std::vector<std::uint64_t> ids = {3, 4};
  // The first call, and so the one that probes. The calls after it reuse what the probe found.
  auto page = c->get_products_by_ids(ids);
  ASSERT_TRUE(page) << display(page.error());
  auto changes = c->get_changes(0, 5000);
  ASSERT_TRUE(changes) << display(changes.error());
  shop.fault({{"route", "vrk_bulk"}, {"status", 500}, {"times", 1}});
  auto bulk = c->post_bulk(records::BulkRequest{"product", {}, std::nullopt});
  ASSERT_FALSE(bulk);
  // The message names /api/vrk_bulk although the request went to index.php: errors speak of the
  // resource, not of the address in use.
  EXPECT_EQ(display(bulk.error()), "Erreur de la boutique : HTTP 500 sur /api/vrk_bulk");
  // The resource name becomes a parameter, and the "?" after it turns into "&" when parameters
  // follow, or vanishes when none do. So "vrk_products?ids=3,4" ends in
  // "resource=vrk_products&ids=3,4", and "vrk_meta?" in "resource=vrk_meta".
  EXPECT_EQ(c->resolve_base_path("vrk_meta?").value(),
            shop.url + "/index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_meta");
  // A single probe at the start serves all the calls, and resolving a path afterwards adds no
  // request.
  EXPECT_EQ(shop.targets(),
            (std::vector<std::string>{
                "GET /api/",
                "GET /index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_products&ids=3,4",
                "GET /index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_changes&cursor=0&limit=5000",
                "POST /index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_bulk"}));
}

// Two connectors on one old shop. The first gets an answer to its probe, even a bad one, and keeps
// the conclusion; the second gets none and has to ask again.
TEST(WebserviceBasePath, AnAnsweredProbeIsKeptAnUnansweredOneIsNot) {
  FakeShop shop({"--old-shop"});
  {
    // 500 at the first probe: "/api/" for the connector's whole life, even on an old shop.
    auto c = connect(shop);
    // The fault hits the probe only. The product calls that follow are answered by the shop
    // itself.
    shop.fault({{"route", "index"}, {"status", 500}, {"times", 1}});
    auto first = c->get_products(0, 5);
    auto second = c->get_products(0, 5);
    // An old shop's Webservice does not know the module's resources.
    EXPECT_EQ(display(second.error()),
              "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)");
    // One probe for two calls, and both reads go to /api/: the second call did not probe again
    // although the first had failed.
    EXPECT_EQ(shop.targets(), (std::vector<std::string>{"GET /api/", "GET /api/vrk_products?after_id=0&before=0&limit=5",
                                                        "GET /api/vrk_products?after_id=0&before=0&limit=5"}));
  }
  // The shop is shared by both blocks, so the requests of the first must go before the second is
  // counted.
  shop.clear_log();
  {
    // No answer at all: not remembered, and no guess at the path: the call fails with the
    // probe's error and the next call probes again.
    shop::HttpSettings quick;
    // Shorter than the 1.5 seconds the probe's answer is held back, so the first call ends without
    // one.
    quick.timeout = 500ms;
    auto c = connect(shop, quick);
    shop.fault({{"route", "index"}, {"delay", 1.5}, {"times", 1}});
    auto first = c->get_products(0, 5);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), AppError::Kind::Network) << display(first.error());
    // The call gave up after about 500 ms; 500 + 1200 = 1700 ms is past the delay of 1500 ms.
    std::this_thread::sleep_for(1200ms);  // let the fake finish the delayed answer
    auto again = c->get_products(0, 5);
    ASSERT_TRUE(again) << display(again.error());
    // Two probes but only one read of products: the first call stopped at its probe, and the
    // second learnt the right path and used it.
    EXPECT_EQ(shop.targets(),
              (std::vector<std::string>{"GET /api/", "GET /api/",
                                        "GET /index.php?fc=module&module=vrkbridge&controller=api&resource="
                                        "vrk_products&after_id=0&before=0&limit=5"}));
  }
}

// Several threads share one connector. Those that arrive while a probe is running must wait for it
// and share its failure, and neither start their own nor try a path.
TEST(WebserviceBasePath, CallsWaitingOnAnUnansweredProbeFailWithItsError) {
  FakeShop shop({"--old-shop"});
  shop::HttpSettings quick;
  // Leaves the probe running long enough for the other calls to start, yet ends it well before the
  // 1.5 seconds are over.
  quick.timeout = 600ms;
  auto c = connect(shop, quick);
  shop.fault({{"route", "index"}, {"delay", 1.5}, {"times", 1}});
  // `std::launch::async` forces a real thread; a deferred call would not start until `get()`, and
  // the loop below waits for its request.
  auto prober = std::async(std::launch::async, [&] { return c->get_products(0, 5); });
  while (shop.targets().empty()) std::this_thread::sleep_for(10ms);  // the probe is under way
  // Declared after the shop and the connector. A future from `std::async` waits for its thread
  // when destroyed, so if an assertion ends the test early the threads finish before what they use
  // goes away.
  std::vector<std::future<base::Result<records::ProductPage>>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return c->get_products(0, 5); }));
  auto probed = prober.get();
  ASSERT_FALSE(probed);
  for (auto& w : waiters) {
    auto r = w.get();
    // Fatal, since the error is read next and exists only on a failed result.
    ASSERT_FALSE(r);
    // The probe's own error, not "HTTP 404 sur /api/vrk_products" from a guessed path.
    EXPECT_EQ(display(r.error()), display(probed.error()));
  }
  // One probe for four calls, and no product request at all.
  EXPECT_EQ(shop.targets(), std::vector<std::string>{"GET /api/"});
}

// The successful counterpart: ten calls start together on a connector that does not know its path
// yet, and just one of them may ask.
TEST(WebserviceBasePath, TenConcurrentCallsMakeOneProbe) {
  // The added latency keeps the probe open for a while, so the calls overlap instead of running
  // one after another.
  FakeShop shop({"--latency", "0.2"});
  auto c = connect(shop);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return c->get_products(0, 5).has_value(); }));
  for (auto& f : calls) EXPECT_TRUE(f.get());
  int probes = 0;
  // Adds 1 for each target equal to the probe's; the product requests are left out of the count.
  for (const auto& t : shop.targets()) probes += t == "GET /api/";
  EXPECT_EQ(probes, 1);
  // Ten threads need at most ten client handles. The probe must not cost an eleventh, so its
  // handle has to be used again.
  EXPECT_LE(c->http().handles_created(), 10u);
}

// ---- connection test ----

std::string steps_text(const shop::ConnectionTest& t) {
  // Writes a test as one line per step, "id|label|status|detail", so a whole run can be compared
  // with a single text and a failure shows every step at once.
  std::string out;
  for (const auto& s : t.steps) {
    // The last branch takes any status that is not ok, warning or failed, which here stands for
    // skipped.
    out += s.id + "|" + s.label + "|" + std::string(s.status == shop::StepStatus::ok        ? "ok"
                                                     : s.status == shop::StepStatus::warning ? "warning"
                                                     : s.status == shop::StepStatus::failed  ? "failed"
                                                                                             : "skipped");
    // A step without a detail is shown as "-", which keeps it apart from a step whose detail is an
    // empty text: "version|Version|skipped|-".
    out += "|" + s.detail.value_or("-") + "\n";
  }
  return out;
}

// Compares the full report for shops that differ in version, module, permissions and answers.
// Labels, order and wording are all part of the expectation.
TEST(WebserviceConnectionTest, StepsForEachKindOfShop) {
  struct Case {
    // Options the fake is started with, which is why each case needs its own shop.
    std::vector<std::string> args;
    // Changes made to the running shop, such as its version or denied permissions. Null leaves it
    // as it started.
    nlohmann::json config;
    nlohmann::json fault;
    std::string expected;
  };
  // The fake listens on plain HTTP here, so every report begins with this warning; it does not
  // stop the later steps.
  const std::string http = "https|HTTPS|warning|HTTP en clair : la clé API circule sans chiffrement\n";
  const std::string auth = "auth|Webservice · clé API acceptée|ok|-\n";
  const std::string perms_ok = "permissions|Permissions de la clé|ok|-\n";
  const std::string missing_module =
      "module|Module vrkbridge|warning|Module vrkbridge absent : installez-le sur la boutique (Modules › "
      "Téléverser un module), puis relancez le test\n";
  // The platform's refusal with code 20. At the index it means a bad key; the last case sends it
  // from vrk_meta, where it is reported as a missing GET permission.
  const std::string refused =
      "<?xml version=\"1.0\"?><prestashop><errors><error><code><![CDATA[20]]></code></error></errors></prestashop>";
  // A refused key skips everything after it, while other troubles leave the later steps running.
  // Among the denied permissions, products:put is not reported, and the two others come in the
  // report's own order, not in the order given. Without the module the permissions are skipped, as
  // there are no vrk_* resources to tick yet. On an old shop a 404 from vrk_meta counts as the
  // module being absent.
  const Case cases[] = {
      {{}, nullptr, nullptr,
       http + auth + "version|Version|ok|PrestaShop 8.1.7\n" + perms_ok +
           "module|Module vrkbridge|ok|vrkbridge 1.4.0 · PrestaShop 8.1.7 · 120 produits\n"},
      {{}, nullptr, {{"route", "index"}, {"status", 401}, {"body", refused}},
       http + "auth|Webservice · clé API|failed|Accès refusé : clé Webservice invalide ou inactive\n"
              "version|Version|skipped|-\npermissions|Permissions de la clé|skipped|-\n"
              "module|Module vrkbridge|skipped|-\n"},
      {{}, {{"psVersion", "9.0.0"}, {"apiVersion", 2}, {"moduleVersion", "0.19.0"}}, nullptr,
       http + auth + "version|Version|warning|PrestaShop 9.0.0 : préférez la connexion Admin API\n" + perms_ok +
           "module|Module vrkbridge|failed|Module api v1 requis (installé : 0.19.0 (api v2))\n"},
      {{}, {{"psVersion", "10.0.0"}, {"deny", {"products:put", "vrk_bulk:post", "vrk_orders:get"}}}, nullptr,
       http + auth + "version|Version|failed|PrestaShop 10.0.0 non supporté (1.6 minimum)\n" +
           "permissions|Permissions de la clé|warning|manquantes : vrk_orders : get, vrk_bulk : post\n" +
           "module|Module vrkbridge|warning|vrkbridge 1.4.0 · PrestaShop 10.0.0 · 120 produits : sur PrestaShop 9, "
           "cette version du module bloque le back-office et l'Admin API ; supprimez le dossier modules/vrkbridge "
           "de la boutique (accès aux fichiers), puis téléversez la version fournie avec l'app (Modules › "
           "Téléverser un module)\n"},
      {{"--no-module"}, nullptr, nullptr,
       http + auth + "version|Version|ok|PrestaShop 8.1.7\n" +
           "permissions|Permissions de la clé|skipped|les ressources vrk_* se cochent sur la clé une fois le module "
           "installé\n" + missing_module},
      {{}, {{"deny", {"vrk_meta:get"}}}, nullptr,
       http + auth + "version|Version|ok|PrestaShop 8.1.7\n" +
           "permissions|Permissions de la clé|warning|manquantes : vrk_meta : get\n" +
           "module|Module vrkbridge|warning|Accès refusé : module installé, mais la clé n'a pas GET sur vrk_meta\n"},
      {{"--old-shop"}, nullptr, nullptr,
       http + auth + "version|Version|ok|PrestaShop 1.6.1.24 (via le module)\n" + perms_ok +
           "module|Module vrkbridge|ok|vrkbridge 1.4.0 · PrestaShop 1.6.1.24 · 120 produits\n"},
      {{"--old-shop"}, nullptr, {{"route", "vrk_meta"}, {"status", 404}},
       http + auth + "version|Version|ok|PrestaShop 1.6.1.24 (via le module)\n" + perms_ok + missing_module},
      {{"--old-shop"}, nullptr, {{"route", "vrk_meta"}, {"status", 401}, {"body", refused}},
       http + auth + "version|Version|ok|PrestaShop 1.6.1.24 (via le module)\n" + perms_ok +
           "module|Module vrkbridge|warning|Accès refusé : permission GET sur vrk_meta manquante pour cette clé\n"},
  };
  for (const auto& k : cases) {
    FakeShop shop(k.args);
    // Null marks a case without this setting; passing it on would not be the same as leaving it
    // out.
    if (!k.config.is_null()) shop.config(k.config);
    if (!k.fault.is_null()) shop.fault(k.fault);
    auto c = connect(shop);
    // No call comes before this one, so the request count at the end of the loop covers the
    // complete check, path probe included.
    const auto test = c->check_connection();
    EXPECT_EQ(steps_text(test), k.expected) << k.config.dump() << k.fault.dump();
    // The version and permission steps are worked out from answers other steps obtained, and
    // skipped ones did nothing, so they must not claim any time.
    for (const auto& s : test.steps)
      if (s.id == "version" || s.id == "permissions" || s.status == shop::StepStatus::skipped) {
        EXPECT_EQ(s.duration_ms, 0u);
      }
    // At most the probe and the meta read.
    EXPECT_LE(shop.log().size(), 2u);
  }
}

// A shop that cannot be reached is a result of the test, not a reason to abandon it: the report
// comes back complete, with the failure in the right place.
TEST(WebserviceConnectionTest, UnreachableShopCompletesWithAFailedStep) {
  // Port 1 on the loopback address, where nothing is expected to listen, so the connection is
  // refused at once. Creating the connector contacts nobody, hence it must succeed.
  auto c = WebserviceConnector::create("http://127.0.0.1:1", std::string(32, 'K'), {});
  ASSERT_TRUE(c);
  const auto test = (*c)->check_connection();
  // The full number of steps even in this case: https, auth, version, permissions, module. The
  // indexes below rely on that order.
  ASSERT_EQ(test.steps.size(), 5u);
  // The failure belongs to the auth step, the first one that needs an answer.
  EXPECT_EQ(test.steps[1].status, shop::StepStatus::failed);
  // French first, the client's own text last.
  EXPECT_TRUE(test.steps[1].detail->starts_with("Boutique injoignable : aucune réponse de 127.0.0.1:1 ("))
      << *test.steps[1].detail;
  EXPECT_TRUE(test.steps[1].detail->ends_with(")"));
}

// The same shop with its test certificate, seen by two connectors: one that checks certificates,
// which is the default, and one told not to.
TEST(WebserviceTls, CertificatesAreCheckedUnlessTheShopIsADevelopmentShop) {
  FakeShop shop({"--https"});
  ASSERT_TRUE(shop.url.starts_with("https://"));
  auto strict = connect(shop);
  auto refused = strict->get_meta();
  ASSERT_FALSE(refused);
  // A rejected certificate means no HTTP exchange took place, so the kind is Network, not Auth.
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Network);
  // The test marks the certificate, not the key, and says how to cure it.
  const auto checked = strict->check_connection();
  // Step 0 is the https step. Compare the unreachable shop above, where the failure lands on step
  // 1.
  EXPECT_EQ(checked.steps[0].status, shop::StepStatus::failed);
  EXPECT_TRUE(checked.steps[0].detail->starts_with(
      "certificat non reconnu : pour une boutique de test cochez « Boutique de développement », sinon installez un "
      "certificat valide ("))
      << *checked.steps[0].detail;
  // The key was never sent, so nothing can be said about it: skipped, not failed.
  EXPECT_EQ(checked.steps[1].status, shop::StepStatus::skipped);
  // The label without "acceptée", which is added only when the shop has taken the key.
  EXPECT_EQ(checked.steps[1].label, "Webservice · clé API");

  shop::HttpSettings dev;
  // Set for this connector alone; the strict one above keeps its own settings.
  dev.insecure_tls = true;
  auto lax = connect(shop, dev);
  auto meta = lax->get_meta();
  ASSERT_TRUE(meta) << display(meta.error());
  const auto test = lax->check_connection();
  // The requests succeed, but the step stays at warning: the report must keep saying that the
  // certificate was not verified.
  EXPECT_EQ(test.steps[0].status, shop::StepStatus::warning);
  EXPECT_EQ(test.steps[0].detail, "certificat TLS non vérifié (boutique de développement)");
}

}  // namespace
}  // namespace vrk::conn_webservice
