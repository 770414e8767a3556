// A slow shop, a shop out of reach and a shop at its host's limits, against the loopback
// fake shop: batches sized by the shop's pace, what each kind of failed request leaves of
// its batch, another station's lock taken after the preview, and the sales copy kept while
// a new one fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "connector_factory.hpp"
#include "plans/batch_sizer.hpp"
#include "plans/bulk_apply.hpp"
#include "shop_fixture.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::app {
namespace {

using namespace std::chrono_literals;
using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;
using Ids = std::vector<std::uint64_t>;

TEST(BatchSizer, HalvesPastTheTargetDoublesWellUnderItWithinItsBounds) {
  struct Case {
    std::size_t most, first;
    std::vector<std::chrono::milliseconds> took;
    std::vector<std::size_t> sizes;  // after each batch
  };
  const std::vector<Case> cases = {
      {50, 10, {3000ms, 6000ms, 100ms, 100ms, 100ms}, {5, 2, 4, 8, 16}},
      {50, 10, {100ms, 100ms, 100ms, 100ms}, {20, 40, 50, 50}},
      {50, 10, {2000ms, 1000ms, 2001ms}, {10, 10, 5}},  // at the target, and between a third and it: kept
      {500, 500, {30000ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms},
       {250, 125, 62, 31, 15, 7, 3, 1, 1, 1}},
      {5, 5, {100ms}, {5}},
  };
  for (const auto& c : cases) {
    BatchSizer s(c.most, c.first, 2000ms);
    std::vector<std::size_t> sizes;
    for (auto t : c.took) {
      s.took(t);
      sizes.push_back(s.size());
    }
    EXPECT_EQ(sizes, c.sizes) << c.most << "/" << c.first;
  }
  BatchSizer refused(500, 500, 15000ms);
  refused.refused(500);
  EXPECT_EQ(refused.size(), 250u);
  refused.refused(3);
  EXPECT_EQ(refused.size(), 1u);
  refused.refused(1);
  EXPECT_EQ(refused.size(), 1u);
}

TEST(BatchSizer, TheTargetIsFifteenSecondsOrHalfTheModulesLimit) {
  EXPECT_EQ(batch_target(std::nullopt), 15000ms);
  EXPECT_EQ(batch_target(0u), 15000ms);
  EXPECT_EQ(batch_target(300u), 15000ms);
  EXPECT_EQ(batch_target(10u), 5000ms);
  EXPECT_EQ(batch_target(4u), 2000ms);
  EXPECT_EQ(batch_target(300u, 2000ms), 2000ms);
}

// A port nothing listens on.
std::string refused_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

class SlowShopTest : public testing::ShopTest {
 protected:
  static std::vector<Json> bulk_bodies(const FakeShop& fake) {
    std::vector<Json> out;
    for (const auto& e : fake.log())
      if (e["target"] == "/api/vrk_bulk") out.push_back(Json::parse(e["body"].get<std::string>()));
    return out;
  }
  static std::vector<std::size_t> batch_rows(const FakeShop& fake) {
    std::vector<std::size_t> out;
    for (const auto& b : bulk_bodies(fake)) out.push_back(b["rows"].size());
    return out;
  }
  Json stored(const FakeShop& fake, const std::string& entity, std::uint64_t id) {
    return fake.control(HttpMethod::Get, "state?entity=" + entity + "&id=" + std::to_string(id));
  }
  // A plan put into the open shop's slot as a preview would leave it; answers its id.
  std::uint64_t waiting(std::string kind, std::string label, std::vector<PlanChange> lines) {
    StoredPlan plan;
    plan.plan_id = new_plan_id();
    plan.kind = std::move(kind);
    plan.label = std::move(label);
    plan.lines = std::move(lines);
    shop()->plan_slot.put(plan);
    return plan.plan_id;
  }
  std::vector<PlanChange> tracking_lines(const FakeShop& fake, const Ids& ids) {
    std::vector<PlanChange> lines;
    for (auto id : ids)
      lines.push_back({id, "tracking", stored(fake, "order", id)["tracking"].get<std::string>(),
                       "6A" + std::to_string(1000000 + id)});
    return lines;
  }
  std::vector<PlanChange> stock_lines(const FakeShop& fake, const Ids& ids) {
    std::vector<PlanChange> lines;
    for (auto id : ids) {
      const auto q = stored(fake, "product", id)["quantity"].get<std::int64_t>();
      lines.push_back({id, "quantity", std::to_string(q), std::to_string(q + 3)});
    }
    return lines;
  }
  std::vector<vrk::store::JournalChange> changes(std::uint64_t action) {
    return journal().with([&](vrk::store::Journal& j) {
      return vrk::store::action_changes(j, static_cast<std::int64_t>(action), vrk::store::journal_all_changes)
          .value();
    });
  }
};

// A shop whose module may work 4 s a request, and which takes 3 s, then 6 s, over the
// first two batches: the batches shrink after each slow one and every row ends ok.
struct SlowCase {
  std::string name;
  std::size_t rows;
  std::size_t first;  // the first batch's rows
};
// Its name alone, so the test's name stays the same from one build to the next.
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowShopFamilies : public SlowShopTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowShopFamilies, EachBatchWithinTheHostsTimeEveryRowOk) {
  const SlowCase& c = GetParam();
  FakeShop fake({"--orders", "60", "--order-days", "60", "--products", "300"});
  fake.config({{"timeLimit", 4}});
  open(fake);
  std::uint64_t plan_id = 0;
  if (c.name == "states") {
    Ids ids(c.rows);
    std::iota(ids.begin(), ids.end(), 1);
    for (auto id : ids) fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", {{"stateId", 2}}}});
    const Json preview =
        ok("orders_state_preview", {{"ids", ids}, {"stateId", 3}, {"email", false}, {"skipShipped", false}});
    plan_id = preview["planId"].get<std::uint64_t>();
  } else if (c.name == "tracking") {
    Ids ids(c.rows);
    std::iota(ids.begin(), ids.end(), 1);
    plan_id = waiting("order_tracking", "Suivis", tracking_lines(fake, ids));
  } else {
    plan_id = waiting("cells", "Stock", stock_lines(fake, first_ids(c.rows)));
  }
  fake.clear_log();
  fake.fault({{"route", "vrk_bulk"}, {"hold", 3}, {"times", 1}});
  fake.fault({{"route", "vrk_bulk"}, {"hold", 6}, {"times", 1}});
  const Json applied = ok("bulk_apply", {{"planId", plan_id}});
  const Json& report = applied["report"];
  EXPECT_EQ(report["ok"], c.rows) << report.dump();
  EXPECT_EQ(report["conflicts"], 0);
  EXPECT_EQ(report["errors"], 0);
  EXPECT_EQ(report["notSent"], 0);
  EXPECT_TRUE(report["stopped"].is_null()) << report.dump();
  const auto sizes = batch_rows(fake);
  ASSERT_GE(sizes.size(), 3u);
  // Past the 2 s target (half the module's 4 s) each slow batch halves the next.
  EXPECT_EQ(sizes[0], c.first);
  EXPECT_EQ(sizes[1], c.first / 2);
  EXPECT_EQ(sizes[2], c.first / 4);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), c.rows);
  for (const auto& ch : changes(applied["actionId"].get<std::uint64_t>())) EXPECT_EQ(ch.status, "ok") << ch.product_id;
}

INSTANTIATE_TEST_SUITE_P(Families, SlowShopFamilies,
                         ::testing::Values(SlowCase{"states", 30, 10}, SlowCase{"tracking", 30, 10},
                                           SlowCase{"stock", 120, 50}),
                         [](const auto& info) { return info.param.name; });

// One batch, every way its request can fail: a connection never made leaves its rows
// pending ("Boutique injoignable"); once sent, the rows' outcome is unknown.
TEST_F(SlowShopTest, WhatAFailedRequestLeavesOfItsBatch) {
  FakeShop fake({"--orders", "30", "--order-days", "60"});
  open(fake);
  const std::string tls = "https://" + fake.url.substr(std::string_view("http://").size());
  struct Case {
    std::string name;
    std::string url;  // the connector's shop; empty: the fake shop
    Json fault;
    bool sent;
    std::string stopped;  // its beginning
  };
  const std::vector<Case> cases = {
      {"connection refused", refused_address(), nullptr, false, "Boutique injoignable : aucune réponse de 127.0.0.1:"},
      {"no such host", "http://kvr-nowhere.invalid", nullptr, false,
       "Boutique injoignable : aucune réponse de kvr-nowhere.invalid"},
      {"TLS failure", tls, nullptr, false, "Boutique injoignable : aucune réponse de 127.0.0.1:"},
      {"time-out after sending", "", {{"route", "vrk_bulk"}, {"hold", 3}, {"times", 1}}, true,
       "la boutique n'a pas répondu en 2 s (elle peut encore appliquer le lot)"},
      {"reset mid-answer", "", {{"route", "vrk_bulk"}, {"cut", true}, {"times", 1}}, true,
       "Erreur de la boutique : réponse de vrk_bulk illisible : "},
      {"gateway 502", "", {{"route", "vrk_bulk"}, {"status", 502}, {"times", 1}}, true,
       "la boutique n'a pas répondu en "},
      {"gateway 504", "", {{"route", "vrk_bulk"}, {"status", 504}, {"times", 1}}, true,
       "la boutique n'a pas répondu en "},
  };
  const auto kept = shop()->connector;
  for (const auto& c : cases) {
    vrk::shop::HttpSettings settings;
    settings.work_timeout = 1500ms;
    settings.connect_timeout = 5000ms;
    auto made = make_connector(ConnectionKind::Webservice, c.url.empty() ? fake.url : c.url, "", fake.api_key,
                               settings);
    ASSERT_TRUE(made) << c.name;
    shop()->connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*made));
    if (!c.fault.is_null()) fake.fault(c.fault);
    const std::uint64_t plan_id = waiting("order_tracking", "Suivis", tracking_lines(fake, {3, 4, 5}));
    const Json applied = ok("bulk_apply", {{"planId", plan_id}});
    const Json& report = applied["report"];
    ASSERT_TRUE(report["stopped"].is_string()) << c.name << ": " << report.dump();
    EXPECT_TRUE(report["stopped"].get<std::string>().starts_with(c.stopped)) << c.name << ": " << report.dump();
    EXPECT_EQ(report["notSent"], c.sent ? 0 : 3) << c.name;
    EXPECT_EQ(report["errors"], c.sent ? 3 : 0) << c.name;
    for (const auto& ch : changes(applied["actionId"].get<std::uint64_t>())) {
      EXPECT_EQ(ch.status, c.sent ? "error" : "pending") << c.name << " " << ch.product_id;
      if (c.sent) {
        EXPECT_TRUE(ch.message.value_or("").starts_with(unknown_outcome_prefix)) << c.name << " " << ch.product_id;
      }
    }
  }
  shop()->connector = kept;
}

// Another station takes the lock of orders after this station's preview: their state
// rows come back as conflicts naming the holder and carrying the shop's state and lock.
TEST_F(SlowShopTest, ALockTakenAfterThePreviewStopsTheStateRows) {
  FakeShop fake({"--orders", "30", "--order-days", "60"});
  open(fake);
  const Ids ids = {2, 3, 4, 5, 6};
  for (auto id : ids) fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", {{"stateId", 2}}}});
  const Json preview =
      ok("orders_state_preview", {{"ids", ids}, {"stateId", 3}, {"email", false}, {"skipShipped", false}});
  for (auto id : {3, 5})
    fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", id}, {"set", {{"lockedBy", "Entrepôt"}}}});
  // The station's own lock does not stop it.
  fake.control(HttpMethod::Post, "edit", {{"entity", "order"}, {"id", 6}, {"set", {{"lockedBy", "Caisse"}}}});
  const Json report = ok("bulk_apply", {{"planId", preview["planId"]}})["report"];
  EXPECT_EQ(report["ok"], 3) << report.dump();
  EXPECT_EQ(report["conflicts"], 2);
  ASSERT_EQ(report["problems"].size(), 2u);
  for (const auto& p : report["problems"]) {
    EXPECT_EQ(p["status"], "conflict");
    EXPECT_EQ(p["message"], "verrouillée par Entrepôt");
  }
  for (auto id : {3, 5}) EXPECT_EQ(stored(fake, "order", id)["stateId"], 2) << id;
  for (auto id : {2, 4, 6}) EXPECT_EQ(stored(fake, "order", id)["stateId"], 3) << id;
  // What the shop answered for a locked row: its state and its lock.
  auto answer = shop()->connector->post_bulk(
      {"order", {vrk::records::BulkRow{3, {{"state", 4}}, {{"state", 2}}, false}}, std::string("Caisse")});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->results.size(), 1u);
  EXPECT_EQ(answer->results[0].status, vrk::records::RowStatus::conflict);
  ASSERT_TRUE(answer->results[0].current);
  EXPECT_EQ(Json(*answer->results[0].current), Json({{"lock", "Entrepôt"}, {"state", 2}}));
}


// A period asked month by month; a month the host cannot carry (refused for memory, or
// its answer cut before its last member) is asked again in halves, and the journals hold
// the same documents as from a shop without limits.
TEST_F(SlowShopTest, AccountingMonthByMonthAMonthTooLargeInHalves) {
  FakeShop fake({"--orders", "400", "--order-days", "700"});
  open(fake);
  const Json settings = Json::object();
  auto queries = [&] {
    std::vector<std::string> out;
    const std::string head = "GET /api/vrk_accounting?";
    for (const auto& t : fake.targets())
      if (t.starts_with(head)) out.push_back(t.substr(head.size()));
    return out;
  };
  fake.clear_log();
  const Json whole = ok("accounting_preview", {{"from", "2021-01-15"}, {"to", "2021-04-10"}, {"settings", settings}});
  EXPECT_EQ(queries(), (std::vector<std::string>{"from=2021-01-15&to=2021-01-31", "from=2021-02-01&to=2021-02-28",
                                                 "from=2021-03-01&to=2021-03-31", "from=2021-04-01&to=2021-04-10"}));
  ASSERT_GT(whole["invoices"].get<int>(), 0) << whole.dump().substr(0, 300);

  const Json memory = {{"message", "limite de l'hébergement atteinte (mémoire) : memory_limit 64M"},
                       {"applied", false},
                       {"retry", "smaller"}};
  struct Case {
    std::string name;
    Json fault;
  };
  for (const Case& c : std::vector<Case>{
           {"refused", {{"route", "vrk_accounting"}, {"after", 1}, {"status", 503}, {"body", memory.dump()}, {"times", 1}}},
           {"cut short", {{"route", "vrk_accounting"}, {"after", 1}, {"truncate", 0.5}, {"times", 1}}}}) {
    fake.clear_log();
    fake.fault(c.fault);
    const Json split = ok("accounting_preview", {{"from", "2021-01-15"}, {"to", "2021-04-10"}, {"settings", settings}});
    EXPECT_EQ(queries(), (std::vector<std::string>{"from=2021-01-15&to=2021-01-31", "from=2021-02-01&to=2021-02-28",
                                                   "from=2021-02-01&to=2021-02-14", "from=2021-02-15&to=2021-02-28",
                                                   "from=2021-03-01&to=2021-03-31", "from=2021-04-01&to=2021-04-10"}))
        << c.name;
    EXPECT_EQ(split, whole) << c.name;
  }
  // One day the host cannot carry is the end: said, not split further.
  fake.fault({{"route", "vrk_accounting"}, {"status", 503}, {"body", memory.dump()}});
  EXPECT_EQ(refusal("accounting_preview", {{"from", "2021-01-15"}, {"to", "2021-01-15"}, {"settings", settings}}),
            "la boutique a manqué de mémoire même pour une seule journée");
}

// The documents of a selection asked in parts by the shop's pace, the files of every part
// exported.
TEST_F(SlowShopTest, DocumentsInPartsByTheShopsPace) {
  FakeShop fake({"--orders", "300", "--order-days", "60"});
  fake.config({{"timeLimit", 4}});
  open(fake);
  Ids invoiced;
  for (std::uint64_t id = 1; id <= 300 && invoiced.size() < 100; ++id)
    if (const Json o = stored(fake, "order", id); o.is_object() && o.value("hasInvoice", false)) invoiced.push_back(id);
  ASSERT_EQ(invoiced.size(), 100u);
  fake.clear_log();
  fake.fault({{"route", "vrk_order_pdf"}, {"hold", 3}, {"times", 1}});
  fake.fault({{"route", "vrk_order_pdf"}, {"hold", 6}, {"times", 1}});
  const Json r = ok("orders_pdf", {{"ids", invoiced}, {"kind", "invoice"}, {"mode", "export"}, {"from", nullptr}, {"to", nullptr}});
  EXPECT_EQ(r["files"], 100) << r.dump();
  EXPECT_EQ(r["missing"], Json::array());
  std::vector<std::size_t> parts;
  for (const auto& t : fake.targets()) {
    const auto at = t.find("vrk_order_pdf?ids=");
    if (at == std::string::npos) continue;
    const std::string list = t.substr(at + 18, t.find('&', at) - at - 18);
    parts.push_back(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1);
  }
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0], 50u);
  EXPECT_EQ(parts[1], 25u);
  EXPECT_EQ(parts[2], 12u);
  EXPECT_EQ(std::accumulate(parts.begin(), parts.end(), std::size_t{0}), 100u);
}

// A full sales copy that fails, or that a program ended left half made, leaves the copy
// before it listed, with its date and cursor.
TEST_F(SlowShopTest, AFailedFullSalesCopyKeepsThePreviousOne) {
  FakeShop fake({"--orders", "3000", "--customers", "200"});
  open(fake);
  ASSERT_EQ(ok("sales_sync", {{"full", true}})["orders"], 3000);
  auto state = [&](const char* key) {
    auto s = shop();
    std::lock_guard lock(s->sales_cache->lock);
    return vrk::store::sales_state_get(s->sales_cache->cache, key).value().value_or("");
  };
  const std::string synced = state("synced_at"), cursor = state("cursor");
  const auto listed = [&] { return ok("orders_list", {{"since", nullptr}}); };
  const Json before = listed();

  fake.fault({{"route", "vrk_orders"}, {"after", 1}, {"status", 500}, {"times", 1}});
  const auto failed = call("sales_sync", {{"full", true}});
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(Json::parse(failed.value)["detail"].get<std::string>().ends_with(" ; la copie précédente reste en place"))
      << failed.value;
  EXPECT_EQ(listed(), before);
  EXPECT_EQ(state("synced_at"), synced);
  EXPECT_EQ(state("cursor"), cursor);

  // A side file a program ended in the middle of a copy left: replaced by the next copy.
  const auto side = std::filesystem::path(shop()->sales_cache->cache.path().string() + ".new");
  testing::write_file(side, "not a database");
  const Json full = ok("sales_sync", {{"full", true}});
  EXPECT_EQ(full["orders"], 3000);
  EXPECT_FALSE(std::filesystem::exists(side));
}

}  // namespace
}  // namespace vrk::app
