// The customer lists, the group and newsletter previews and the customer group edits
// through the dispatcher against the loopback fake shop, applied and undone there.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "customers/customers.hpp"
#include "customers_fixture.hpp"
#include "shop_fixture.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;

using testing::highest_first;
using testing::ids_of;

// Shared helpers for the customer tests. The static ones talk to the fake shop directly, so they
// can set up or check data without going through the code under test. The others run commands on
// the open shop, so a test has to call open(fake) before using them.
class CustomersTest : public testing::ShopTest {
 protected:
  static void edit(const FakeShop& fake, const std::string& entity, std::uint64_t id, const Json& set) {
    testing::fake_edit(fake, entity, id, set);
  }
  static Json stored(const FakeShop& fake, const std::string& entity, std::uint64_t id) {
    return testing::fake_stored(fake, entity, id);
  }
  // The answer is an object keyed by the customer id as text. In each entry, element 0 is the list
  // of group ids and element 1 the default group.
  static Json memberships(const FakeShop& fake, const std::vector<std::uint64_t>& ids) {
    return testing::fake_memberships(fake, ids);
  }
  // Keeps the requests that begin with `head`, in the order the fake logged them. Tests that count
  // requests call clear_log() just before the command, otherwise the reads made by setup steps
  // such as first_customers would be counted too.
  static std::vector<std::string> targets_from(const FakeShop& fake, std::string_view head) {
    std::vector<std::string> out;
    for (const auto& t : fake.targets())
      if (t.starts_with(head)) out.push_back(t);
    return out;
  }
  // The first customers of the shop, by id.
  std::vector<std::uint64_t> first_customers(std::size_t n) {
    // The list arrives highest id first, so it is reversed before the cut. Cutting first would
    // keep the newest customers instead of the oldest.
    auto ids = ids_of(ok_list("customers_list")["items"]);
    std::reverse(ids.begin(), ids.end());
    // The min matters: resizing past the end would pad the list with customers of id 0.
    ids.resize(std::min(n, ids.size()));
    return ids;
  }
  // The lines a preview stored (taken out of the slot).
  std::vector<PlanChange> lines_of(const Json& preview) {
    // Taking the plan empties the slot, so a preview read here can no longer be applied. A test
    // that wants both its lines and its effect has to build the preview a second time.
    auto plan = shop()->plan_slot.take(preview["planId"]);
    EXPECT_TRUE(plan.has_value());
    // An ASSERT cannot be used in a function that returns a value, so a lost plan is recorded as a
    // failure above and an empty list goes back instead of a bad dereference.
    return plan ? plan->lines : std::vector<PlanChange>{};
  }
  Json apply(const Json& preview) { return ok("bulk_apply", {{"planId", preview["planId"]}}); }
  // An undo is itself a plan: undo_preview builds it from the journalled action, and it then goes
  // through bulk_apply like any other. The result therefore has its own report to check.
  Json undo(const Json& run) { return apply(ok("undo_preview", {{"actionId", run["actionId"]}})); }
  Json group_edit(const Json& e) { return ok("group_edit_preview", {{"edit", e}}); }
  std::string group_refusal(const Json& e) { return refusal("group_edit_preview", {{"edit", e}}); }
};

// Covers which source the list is read from, in two shops: one whose module lacks the change feed
// but whose cache is already filled, then one with the feed before and after its first sales_sync.
TEST_F(CustomersTest, TheListIsLiveUntilAFirstSalesCopyWithTheFeed) {
  {
    // Customers and a cursor in the cache, but a module without the change feed: live.
    FakeShop old({"--products", "60", "--capabilities", "pages.before,orders,customers"});
    open(old);
    {
      // The inner block releases the cache lock before customers_list runs, so the command is not
      // called with the lock held by this same thread.
      auto s = shop();
      std::lock_guard lock(s->sales_cache->lock);
      // This customer exists in the cache but not in the shop. If id 900000 turned up in the
      // answer, the list would have been read from the copy.
      vrk::records::CustomerRow ghost;
      ghost.id = 900000;
      ghost.group_ids = {3};
      ASSERT_TRUE(vrk::store::upsert_customers(s->sales_cache->cache, {ghost}).has_value());
      ASSERT_TRUE(vrk::store::sales_state_set(s->sales_cache->cache, "cursor", "12").has_value());
      ASSERT_TRUE(vrk::store::sales_state_set(s->sales_cache->cache, "synced_at", "1700000000").has_value());
    }
    const Json live = ok_list("customers_list");
    EXPECT_TRUE(live["cachedAt"].is_null());
    const auto ids = ids_of(live["items"]);
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 900000u), 0);
  }
  FakeShop fake({"--products", "60"});
  open(fake);
  // A guest and a registered account under one e-mail: two customers, in both ways.
  for (bool guest : {true, false})
    fake.control(HttpMethod::Post, "add",
                 {{"entity", "customer"}, {"values", {{"email", "marie@exemple.test"}, {"guest", guest}}}});
  // The raw text is kept because the layout, with names once and one row per line, is lost as soon
  // as the answer is parsed.
  const std::string live_text = call("customers_list").value;
  // The names once, then one row per line; nothing else breaks a line.
  EXPECT_TRUE(live_text.starts_with(R"({"columns":["id","firstname","lastname","email","company","active",)"
                                    R"("guest","newsletter","defaultGroupId","groupIds","orders","spent",)"
                                    R"("lastOrder","since"],"rows":[)"
                                    "\n["))
      << live_text.substr(0, 200);
  EXPECT_NE(live_text.find("]\n],\"groups\":[{\"id\":1,\"name\":\"Visiteur\"},"), std::string::npos);
  EXPECT_TRUE(live_text.ends_with(R"(,"cachedAt":null})"));
  const Json live = ok_list("customers_list");
  // Each row is preceded by a line break and one more comes before the closing bracket, so 52 rows
  // give 53 breaks.
  EXPECT_EQ(static_cast<std::size_t>(std::count(live_text.begin(), live_text.end(), '\n')), live["items"].size() + 1);
  EXPECT_TRUE(highest_first(ids_of(live["items"])));
  EXPECT_EQ(live["groups"].size(), 5u);
  // The 50 customers the fake starts with plus the two added above. The guest was added first and
  // has the lower id, so the registered account comes before it in the list.
  ASSERT_EQ(live["items"].size(), 52u);
  EXPECT_EQ(live["items"][0]["email"], "marie@exemple.test");
  EXPECT_EQ(live["items"][0]["guest"], false);
  EXPECT_EQ(live["items"][1]["email"], "marie@exemple.test");
  EXPECT_EQ(live["items"][1]["guest"], true);

  ok("sales_sync", {{"full", false}});
  const Json cached = ok_list("customers_list");
  EXPECT_TRUE(cached["cachedAt"].is_number_integer());
  // The live path and the cached path must give the same rows in the same order, so that a first
  // copy changes nothing for the user except cachedAt.
  EXPECT_EQ(cached["items"], live["items"]);
  EXPECT_EQ(cached["groups"], live["groups"]);
  // Read from the copy now: a customer added in the shop is not there before the next copy.
  fake.control(HttpMethod::Post, "add", {{"entity", "customer"}, {"values", Json::object()}});
  EXPECT_EQ(ok_list("customers_list")["items"].size(), live["items"].size());
}

TEST_F(CustomersTest, TheLiveListReadsPagesOfAThousandAndFailsAsAWhole) {
  FakeShop fake({"--products", "60", "--customers", "2500"});
  open(fake);
  fake.clear_log();
  const Json live = ok_list("customers_list");
  const auto ids = ids_of(live["items"]);
  ASSERT_EQ(ids.size(), 2500u);
  EXPECT_TRUE(highest_first(ids));
  EXPECT_EQ(live["groups"].size(), 5u);
  // Paging walks up by id while the answer is sorted down, so the cursors are found from the far
  // end of ids. The first page holds the 1000 lowest ids, the last of which is at index 2500 -
  // 1000 = 1500. The second ends at 2500 - 2000 = 500. The third has 500 rows, fewer than the
  // limit, and no fourth request follows.
  const auto pages = targets_from(fake, "GET /api/vrk_customers?after_id=");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], "GET /api/vrk_customers?after_id=0&before=0&limit=1000");
  EXPECT_EQ(pages[1],
            "GET /api/vrk_customers?after_id=" + std::to_string(ids[1500]) + "&before=0&limit=1000");
  EXPECT_EQ(pages[2], "GET /api/vrk_customers?after_id=" + std::to_string(ids[500]) + "&before=0&limit=1000");

  // Lets the first page through and fails the second. The command must return the error and not a
  // list of the 1000 customers already read.
  fake.fault({{"route", "vrk_customers"}, {"status", 500}, {"after", 1}, {"times", 1}});
  const auto failed = call("customers_list");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(Json::parse(failed.value)["kind"], "Server") << failed.value;
}

TEST_F(CustomersTest, CustomersByProductSendsTheCleanedQueryAndPassesTheAnswerOn) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const std::uint64_t customer = first_customers(1).at(0);
  const std::uint64_t product = fake.control(
      HttpMethod::Post, "add", {{"entity", "product"}, {"values", {{"name", "Thé vert"}}}})["id"];
  // Adds an order of one line for the product and returns its id. The three orders below differ in
  // date, state and quantity, so each filter gives its own totals.
  auto order = [&](const char* date, int state, int quantity) {
    return fake
        .control(HttpMethod::Post, "add",
                 {{"entity", "order"},
                  {"values",
                   {{"customerId", customer},
                    {"date", date},
                    {"stateId", state},
                    {"lines", Json::array({{{"productId", product}, {"quantity", quantity}}})}}}})["id"]
        .get<std::uint64_t>();
  };
  const auto paid = order("2024-03-10 10:00:00", 2, 3);
  const auto cancelled = order("2024-03-20 10:00:00", 6, 1);
  // The id of this April order is not kept. The last case, where it counts, therefore has 0 as
  // last_order and the check on lastOrderId is skipped.
  order("2024-04-02 10:00:00", 2, 5);

  struct Case {
    std::string from, to;
    bool valid_only;
    std::string query;
    std::uint64_t orders, quantity, last_order;
  };
  const std::string p = "product=" + std::to_string(product) + "&attribute=0";
  // A date not written exactly as YYYY-MM-DD is sent empty, which lifts that bound, and the
  // command is not refused. In March the valid order gives 1 order and 3 pieces; with the
  // cancelled one it is 2 orders and 3 + 1 = 4. With both bounds dropped and valid orders only,
  // March 10 and April 2 give 3 + 5 = 8.
  const std::vector<Case> cases = {
      {"2024-03-01", "2024-03-31", true, p + "&from=2024-03-01&to=2024-03-31&valid=1", 1, 3, paid},
      {"2024-03-01", "2024-03-31", false, p + "&from=2024-03-01&to=2024-03-31&valid=0", 2, 4, cancelled},
      {"01/03/2024", "2024-03-31", false, p + "&from=&to=2024-03-31&valid=0", 2, 4, cancelled},
      {"2024-3-1", "2024-03-31 23:59", true, p + "&from=&to=&valid=1", 2, 8, 0},
  };
  for (const auto& c : cases) {
    fake.clear_log();
    const Json got = ok("customers_by_product", {{"productId", product},
                                                 {"attributeId", 0},
                                                 {"from", c.from},
                                                 {"to", c.to},
                                                 {"validOnly", c.valid_only}});
    EXPECT_EQ(targets_from(fake, "GET /api/vrk_customers?"),
              std::vector<std::string>{"GET /api/vrk_customers?" + c.query})
        << c.from;
    ASSERT_EQ(got["items"].size(), 1u) << got.dump();
    const Json& item = got["items"][0];
    EXPECT_EQ(item["customerId"], customer);
    EXPECT_EQ(item["orders"], c.orders) << c.from;
    EXPECT_EQ(item["quantity"], c.quantity) << c.from;
    if (c.last_order) {
      EXPECT_EQ(item["lastOrderId"], c.last_order) << c.from;
    }
    EXPECT_EQ(item["productName"], "Thé vert");
  }
  // Empty dates are accepted, but validOnly has no default: leaving it out is an error raised
  // while the arguments are read.
  EXPECT_EQ(
      refusal("customers_by_product", {{"productId", product}, {"attributeId", 0}, {"from", ""}, {"to", ""}}),
      "invalid args `validOnly` for command `customers_by_product`: command customers_by_product missing "
      "required key validOnly");
}

TEST_F(CustomersTest, GroupPreviewCountsTheWorkedCustomers) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const auto c = first_customers(6);
  // The groups are set out of order on purpose: the plan lines below expect them sorted, as "1,3".
  // Customers c[3] to c[5] are alike, so that one case can change several at once.
  edit(fake, "customer", c[0], {{"groupIds", {3, 1}}, {"defaultGroupId", 3}});
  edit(fake, "customer", c[1], {{"groupIds", {1, 4}}, {"defaultGroupId", 1}});
  edit(fake, "customer", c[2], {{"groupIds", {3, 5}}, {"defaultGroupId", 3}});
  for (int i = 3; i < 6; ++i) edit(fake, "customer", c[i], {{"groupIds", {3}}, {"defaultGroupId", 3}});

  struct Case {
    const char* what;
    std::vector<std::uint64_t> ids, add, remove;
    std::string label;
    std::uint64_t changed, unchanged, kept_default;
    std::vector<PlanChange> lines;
  };
  // A removal never takes away a customer's default group; it is counted in kept_default instead
  // of as a removal. In "added then removed", c[1] has groups 1 and 4 with default 1: 5 is added
  // then removed, and 1 is kept. The label counts 1 add and 1 removal, yet the groups end as they
  // began, so the customer is unchanged and has no line. An unknown id counts as neither changed
  // nor unchanged.
  const std::vector<Case> cases = {
      {"the default group stays",
       {c[0]},
       {2},
       {3},
       "Groupes clients : 1 client (1 ajout, 0 retrait)",
       1,
       0,
       1,
       {{c[0], "groups", "1,3", "1,2,3"}}},
      {"a removal",
       {c[1]},
       {},
       {4},
       "Groupes clients : 1 client (0 ajout, 1 retrait)",
       1,
       0,
       0,
       {{c[1], "groups", "1,4", "1"}}},
      {"nothing to change", {c[2]}, {5}, {4}, "Groupes clients : 0 client (0 ajout, 0 retrait)", 0, 1, 0, {}},
      {"three customers",
       {c[3], c[4], c[5]},
       {5},
       {},
       "Groupes clients : 3 clients (3 ajouts, 0 retrait)",
       3,
       0,
       0,
       {{c[3], "groups", "3", "3,5"}, {c[4], "groups", "3", "3,5"}, {c[5], "groups", "3", "3,5"}}},
      {"a repeated id once, an unknown id not at all",
       {c[3], 900000, c[3]},
       {4},
       {},
       "Groupes clients : 1 client (1 ajout, 0 retrait)",
       1,
       0,
       0,
       {{c[3], "groups", "3", "3,4"}}},
      {"added then removed",
       {c[1]},
       {5},
       {5, 1},
       "Groupes clients : 0 client (1 ajout, 1 retrait)",
       0,
       1,
       1,
       {}},
      {"no ids", {}, {2}, {}, "Groupes clients : 0 client (0 ajout, 0 retrait)", 0, 0, 0, {}},
  };
  // No plan is applied in this loop, so the groups set above hold for each case and c[3] can serve
  // twice.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fake.clear_log();
    const Json got = ok("customers_groups_preview", {{"ids", k.ids}, {"add", k.add}, {"remove", k.remove}});
    EXPECT_EQ(got["label"], k.label);
    EXPECT_EQ(got["changed"], k.changed);
    EXPECT_EQ(got["unchanged"], k.unchanged);
    EXPECT_EQ(got["keptDefault"], k.kept_default);
    // A preview with nothing to change still stores a plan, with no lines, and lines_of would fail
    // if it did not.
    EXPECT_EQ(lines_of(got), k.lines);
    // With no ids the shop must not be asked at all.
    EXPECT_EQ(targets_from(fake, "GET /api/vrk_customers?ids=").size(), k.ids.empty() ? 0u : 1u);
  }
  // Checked as text because the order of the keys is part of what is tested.
  const std::string text =
      call("customers_groups_preview", {{"ids", {c[0]}}, {"add", {2}}, {"remove", {3}}}).value;
  EXPECT_NE(
      text.find(R"x(,"label":"Groupes clients : 1 client (1 ajout, 0 retrait)","changed":1,"unchanged":0,)x"
                R"("keptDefault":1,"adds":1,"removes":0})"),
      std::string::npos)
      << text;
}

TEST_F(CustomersTest, PreviewsAskTheShopFiveHundredIdsAtATime) {
  FakeShop fake({"--products", "60"});
  open(fake);
  std::vector<std::uint64_t> ids(1200);
  std::iota(ids.begin(), ids.end(), 1);
  fake.clear_log();
  const Json got = ok("customers_newsletter_preview", {{"ids", ids}, {"on", true}});
  std::vector<std::size_t> sizes;
  const std::string head = "GET /api/vrk_customers?ids=";
  // The ids in a request are separated by commas, so their number is the commas after the head
  // plus one.
  for (const auto& t : targets_from(fake, head))
    sizes.push_back(std::count(t.begin() + head.size(), t.end(), ',') + 1);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
  // Only 50 of the 1200 ids belong to a customer. The others are left out of both counts.
  EXPECT_EQ(got["changed"].get<std::uint64_t>() + got["unchanged"].get<std::uint64_t>(), 50u);

  // The first batch is answered and the second fails. A plan built from part of the customers must
  // not be stored, so the plan waiting from the newsletter preview has to stay in the slot.
  fake.fault({{"route", "vrk_customers"}, {"status", 500}, {"after", 1}, {"times", 1}});
  const auto before = shop()->plan_slot.waiting_id();
  EXPECT_FALSE(call("customers_groups_preview", {{"ids", ids}, {"add", {2}}, {"remove", Json::array()}}).ok);
  EXPECT_EQ(shop()->plan_slot.waiting_id(), before);
}

TEST_F(CustomersTest, GroupAndNewsletterPlansAppliedThenUndone) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const auto c = first_customers(3);
  // The three customers cover the cases of the plan below, which adds 5 and removes 4. For c[0], 4
  // is the default and stays; c[1] does not have it; c[2] loses it. That makes 3 adds, 1 removal
  // and 1 default kept.
  edit(fake, "customer", c[0], {{"groupIds", {3, 4}}, {"defaultGroupId", 4}, {"newsletter", true}});
  edit(fake, "customer", c[1], {{"groupIds", {3}}, {"defaultGroupId", 3}, {"newsletter", false}});
  edit(fake, "customer", c[2], {{"groupIds", {1, 3, 4}}, {"defaultGroupId", 3}, {"newsletter", false}});
  const Json before = memberships(fake, c);

  const Json groups = ok("customers_groups_preview", {{"ids", c}, {"add", {5}}, {"remove", {4}}});
  EXPECT_EQ(groups["label"], "Groupes clients : 3 clients (3 ajouts, 1 retrait)");
  EXPECT_EQ(groups["keptDefault"], 1);
  const Json run = apply(groups);
  EXPECT_EQ(run["report"]["ok"], 3) << run.dump();
  const Json moved = memberships(fake, c);
  EXPECT_EQ(moved[std::to_string(c[0])][0], Json({3, 4, 5}));
  EXPECT_EQ(moved[std::to_string(c[1])][0], Json({3, 5}));
  EXPECT_EQ(moved[std::to_string(c[2])][0], Json({1, 3, 5}));
  EXPECT_EQ(undo(run)["report"]["ok"], 3);
  EXPECT_EQ(memberships(fake, c), before);

  // c[0] already gets the newsletter, so two customers change and one does not. The adds counter
  // is for groups and stays at 0 here.
  const Json on = ok("customers_newsletter_preview", {{"ids", c}, {"on", true}});
  EXPECT_EQ(on["label"], "Newsletter activée : 2 clients");
  EXPECT_EQ(on["changed"], 2);
  EXPECT_EQ(on["unchanged"], 1);
  EXPECT_EQ(on["adds"], 0);
  const Json on_run = apply(on);
  EXPECT_EQ(on_run["report"]["ok"], 2) << on_run.dump();
  for (auto id : c) EXPECT_EQ(stored(fake, "customer", id)["newsletter"], true);
  EXPECT_EQ(undo(on_run)["report"]["ok"], 2);
  EXPECT_EQ(memberships(fake, c), before);

  // The undo above brought back the starting values, and c[0] was subscribed then, so its line
  // goes from "true" to "false".
  const Json off = ok("customers_newsletter_preview", {{"ids", {c[0]}}, {"on", false}});
  EXPECT_EQ(off["label"], "Newsletter désactivée : 1 client");
  EXPECT_EQ(lines_of(off), (std::vector<PlanChange>{{c[0], "newsletter", "true", "false"}}));
}

TEST(GroupRules, ReductionIsAnExactPercentage) {
  // The second column is either the cleaned number or the refusal text. A comma is read as a
  // decimal point and trailing zeros go. 12.345 and 12.355 lie exactly halfway between two
  // hundredths and go to the even digit, 12.34 and 12.36, which binary floating point would not
  // give for the first. 100.001 would round to 100 but is refused, so the range is checked before
  // rounding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12,5", "12.5"},
      {"10.00", "10"},
      {"12.345", "12.34"},
      {"12.355", "12.36"},
      {"100", "100"},
      {" 0 ", "0"},
      {"-0", "0"},
      {"100.001", "réduction entre 0 et 100 %"},
      {"-1", "réduction entre 0 et 100 %"},
      {"abc", "réduction : nombre attendu"},
      {"", "réduction : nombre attendu"},
      {"10 %", "réduction : nombre attendu"},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_group_reduction(text);
    EXPECT_EQ(got ? *got : got.error().text(), want) << text;
    if (!got) {
      EXPECT_EQ(got.error().kind(), vrk::base::AppError::Kind::Validation);
    }
  }
}

TEST(GroupRules, NamesCountCharactersNotBytes) {
  std::string accented;
  // In UTF-8 this name of 32 characters takes 64 bytes, so a limit counted in bytes would refuse
  // it. One more character makes 33 and is refused.
  for (int i = 0; i < 32; ++i) accented += "é";
  const std::string refused = "nom : 1 à 32 caractères, sans < > = { } ; #";
  // Spaces are trimmed before the length is checked, the no-break space included, so a name made
  // of blanks counts as empty. A listed character anywhere in the name refuses the whole name; an
  // ampersand is allowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {accented, accented},
      {accented + "é", refused},
      {"\u00a0 Grossistes\t", "Grossistes"},
      {"   ", refused},
      {"", refused},
      {"Pros <b>", refused},
      {"a=b", refused},
      {"x;y", refused},
      {"#1", refused},
      {"{pros}", refused},
      {"Revendeurs & Co", "Revendeurs & Co"},
  };
  for (const auto& [name, want] : cases) {
    const auto got = check_group_name(name);
    EXPECT_EQ(got ? *got : got.error().text(), want) << name;
  }
}

TEST(GroupRules, ACreationCarriesItsClientKeyInSortedMembers) {
  // The two flags are taxIncluded then showPrices, as the JSON below shows. The list of groups
  // passed with the edit can be empty, since a creation refers to no existing group.
  const vrk::records::GroupEdit edit = vrk::records::GroupCreate{" Grossistes ", "12,5", false, true};
  const auto plan = build_group_edit_preview({}, edit, "1700000000123456789");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->kind, "group_create");
  EXPECT_EQ(plan->label, "Nouveau groupe « Grossistes »");
  // The group has no id yet, so the line carries 2^62 + 1 in its place, and the whole group
  // travels as JSON text in the new value.
  EXPECT_EQ(plan->lines,
            (std::vector<PlanChange>{{4611686018427387905u, "groupCreate", "",
                                      R"({"clientKey":"g1700000000123456789-0","name":"Grossistes",)"
                                      R"("reduction":"12.5","showPrices":true,"taxIncluded":false})"}}));
  // Never one key for two previews, made at the same instant or not.
  auto key = [&](std::string_view nanos) {
    return Json::parse(build_group_edit_preview({}, edit, nanos)->lines[0].new_)["clientKey"].get<std::string>();
  };
  // The number after the dash goes up while the instant is the same and starts again at 0 when it
  // changes. The preview above already took 0 for this instant, so the order of these calls
  // matters.
  EXPECT_EQ(key("1700000000123456789"), "g1700000000123456789-1");
  EXPECT_EQ(key("1700000000123456789"), "g1700000000123456789-2");
  EXPECT_EQ(key("1700000000123456790"), "g1700000000123456790-0");
}

TEST_F(CustomersTest, GroupsListedLiveAndEditsRefusedInOrder) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const std::string listed = call("groups_list").value;
  EXPECT_TRUE(listed.starts_with(
      R"([{"id":1,"name":"Visiteur","reduction":"0.00","taxIncluded":true,"showPrices":true,"system":true},)"))
      << listed;
  EXPECT_NE(
      listed.find(
          R"({"id":4,"name":"Professionnels","reduction":"10.00","taxIncluded":false,"showPrices":true,"system":false})"),
      std::string::npos);

  // A valid edit made first, so that a plan is waiting in the slot while the refusals below go by.
  const Json kept = group_edit({{"kind", "update"},
                                {"id", 4},
                                {"name", "Pros"},
                                {"reduction", "10"},
                                {"taxIncluded", false},
                                {"showPrices", true}});
  std::string long_name;
  for (int i = 0; i < 33; ++i) long_name += "é";
  // Several of these edits break two rules at once, and the text shows which is checked first. For
  // an update, the group must exist, then the name is checked, then the reduction. For a deletion,
  // the system group is refused before the identical replacement is noticed.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"kind", "delete"}, {"id", 3}, {"replacement", 3}}, "« Client » est un groupe système de PrestaShop"},
      {{{"kind", "delete"}, {"id", 4}, {"replacement", 4}}, "le groupe de remplacement doit être différent"},
      {{{"kind", "delete"}, {"id", 4}, {"replacement", 77}}, "groupe #77 introuvable"},
      {{{"kind", "delete"}, {"id", 77}, {"replacement", 1}}, "groupe #77 introuvable"},
      {{{"kind", "update"},
        {"id", 77},
        {"name", "<"},
        {"reduction", "x"},
        {"taxIncluded", true},
        {"showPrices", true}},
       "groupe #77 introuvable"},
      {{{"kind", "update"},
        {"id", 4},
        {"name", "<"},
        {"reduction", "x"},
        {"taxIncluded", true},
        {"showPrices", true}},
       "nom : 1 à 32 caractères, sans < > = { } ; #"},
      {{{"kind", "create"},
        {"name", long_name},
        {"reduction", "0"},
        {"taxIncluded", true},
        {"showPrices", true}},
       "nom : 1 à 32 caractères, sans < > = { } ; #"},
      {{{"kind", "create"},
        {"name", "Pros"},
        {"reduction", "x"},
        {"taxIncluded", true},
        {"showPrices", true}},
       "réduction : nombre attendu"},
      {{{"kind", "create"},
        {"name", "Pros"},
        {"reduction", "101"},
        {"taxIncluded", true},
        {"showPrices", true}},
       "réduction entre 0 et 100 %"},
  };
  for (const auto& [e, text] : refused) EXPECT_EQ(group_refusal(e), text) << e.dump();
  // A refused edit leaves the plan before it in place.
  EXPECT_EQ(shop()->plan_slot.waiting_id(), kept["planId"].get<std::uint64_t>());
  // The kind is case sensitive, and an unknown one is refused while the arguments are read, before
  // the rules for groups apply.
  EXPECT_EQ(refusal("group_edit_preview", {{"edit", {{"kind", "Delete"}, {"id", 4}, {"replacement", 5}}}}),
            "invalid args `edit` for command `group_edit_preview`: unknown variant `Delete`, expected one of "
            "`create`, `update`, `delete`");
}

TEST_F(CustomersTest, AReductionIsComparedByItsValue) {
  FakeShop fake({"--products", "60"});
  open(fake);
  auto update = [&](const char* name, const char* reduction) {
    return group_edit({{"kind", "update"},
                       {"id", 4},
                       {"name", name},
                       {"reduction", reduction},
                       {"taxIncluded", false},
                       {"showPrices", true}});
  };
  // The shop holds "10.00". That text and "10" are the same value, so neither gives a line, and
  // the spaces around the name do not count as a change either.
  const Json same_text = update("Professionnels", "10.00");
  EXPECT_EQ(same_text["lines"], 0);
  EXPECT_EQ(same_text["label"], "Groupe « Professionnels » modifié");
  EXPECT_EQ(update(" Professionnels ", "10")["lines"], 0);

  // 10.005 differs from 10 by less than a hundredth, so comparing rounded values would miss the
  // change. The line keeps the shop's own text as the old value, because applying compares it with
  // what the shop holds.
  edit(fake, "group", 4, {{"reduction", "10.005"}});
  const Json finer = update("Professionnels", "10");
  EXPECT_EQ(lines_of(finer), (std::vector<PlanChange>{{4, "groupReduction", "10.005", "10"}}));
  // Applied: the shop still holds "10.005", the value the row expects.
  const Json run = apply(update("Pros", "10"));
  // Name and reduction change together, but the report counts one success: the two lines belong to
  // the same group and are applied as one row.
  EXPECT_EQ(run["report"]["ok"], 1) << run.dump();
  const Json group = stored(fake, "group", 4);
  EXPECT_EQ(group["name"], "Pros");
  EXPECT_EQ(group["reduction"], "10.00");
  EXPECT_EQ(undo(run)["report"]["ok"], 1);
  EXPECT_EQ(stored(fake, "group", 4)["name"], "Professionnels");

  // Group 1 is a system group, which cannot be deleted but can be edited. Its reduction is stored
  // as "0.00", equal to the "0" sent, so only the two flags give lines.
  const Json flags = group_edit({{"kind", "update"},
                                 {"id", 1},
                                 {"name", "Visiteur"},
                                 {"reduction", "0"},
                                 {"taxIncluded", false},
                                 {"showPrices", false}});
  EXPECT_EQ(lines_of(flags), (std::vector<PlanChange>{{1, "groupTaxIncluded", "true", "false"},
                                                      {1, "groupShowPrices", "true", "false"}}));
}

TEST_F(CustomersTest, AGroupCreatedThenUndone) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const Json created = group_edit({{"kind", "create"},
                                   {"name", " Grossistes "},
                                   {"reduction", "12,5"},
                                   {"taxIncluded", false},
                                   {"showPrices", true}});
  EXPECT_EQ(created["label"], "Nouveau groupe « Grossistes »");
  EXPECT_EQ(created["lines"], 1);
  const Json run = apply(created);
  EXPECT_EQ(run["report"]["ok"], 1) << run.dump();
  const Json groups = ok("groups_list");
  ASSERT_EQ(groups.size(), 6u);
  // The new group is last in the list, after the five the fake starts with. The shop writes the
  // reduction with two decimals, so 12,5 comes back as "12.50".
  EXPECT_EQ(groups[5]["name"], "Grossistes");
  EXPECT_EQ(groups[5]["reduction"], "12.50");
  EXPECT_EQ(groups[5]["taxIncluded"], false);
  // Undoing a creation removes the group from the shop, which brings the list back to five.
  EXPECT_EQ(undo(run)["report"]["ok"], 1);
  EXPECT_EQ(ok("groups_list").size(), 5u);
}

// Two groups made one after the other both exist; a creation whose answer was lost is sent
// again from the journal with its own key, and the shop makes it once.
TEST_F(CustomersTest, GroupCreationsKeepTheirOwnKeys) {
  FakeShop fake({"--products", "60"});
  open(fake);
  auto create = [&](const char* name) {
    return group_edit({{"kind", "create"}, {"name", name}, {"reduction", "0"}, {"taxIncluded", true},
                       {"showPrices", true}});
  };
  EXPECT_EQ(apply(create("Salon 2027"))["report"]["ok"], 1);
  EXPECT_EQ(apply(create("Salon 2028"))["report"]["ok"], 1);
  std::vector<std::string> names;
  for (const auto& g : ok("groups_list")) names.push_back(g["name"]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Salon 2027"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Salon 2028"), 1);

  // The shop carries out the request but its answer is dropped. The app can only report an error,
  // although the group now exists.
  fake.fault({{"route", "vrk_bulk"}, {"drop", true}, {"times", 1}});
  const Json lost = apply(create("Salon 2029"));
  EXPECT_EQ(lost["report"]["errors"], 1) << lost.dump();
  const Json again = apply(ok("journal_retry_preview", {{"actionId", lost["actionId"]}, {"force", false}}));
  EXPECT_EQ(again["report"]["ok"], 1) << again.dump();
  // The log is not cleared in this test, so it holds the bulk requests in sending order: 2027,
  // 2028, the lost 2029 and its retry. That is four keys, three of them distinct. A creation is
  // sent as a single row, hence rows[0].
  std::vector<std::string> keys;
  for (const auto& e : fake.log()) {
    if (e["method"] != "POST" || e["target"].get<std::string>().find("vrk_bulk") == std::string::npos) continue;
    const Json row = Json::parse(e["body"].get<std::string>())["rows"][0];
    if (row["set"].contains("groupCreate")) keys.push_back(row["set"]["groupCreate"]["clientKey"]);
  }
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 3u);
  EXPECT_EQ(keys[2], keys[3]);  // the retry sent the lost creation's key
  names.clear();
  for (const auto& g : ok("groups_list")) names.push_back(g["name"]);
  // The retry was reported as a success, yet there is one group of that name: the repeated key
  // kept the shop from making a second.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Salon 2029"), 1);
}

TEST_F(CustomersTest, AGroupDeletedMovesItsCustomers) {
  FakeShop fake({"--products", "60"});
  open(fake);
  const auto c = first_customers(3);
  // c[0] has group 4 as its default, c[1] is merely a member, and c[2] is not in it. Deleting 4 in
  // favour of 5 must treat each differently.
  edit(fake, "customer", c[0], {{"groupIds", {3, 4}}, {"defaultGroupId", 4}});
  edit(fake, "customer", c[1], {{"groupIds", {3, 4}}, {"defaultGroupId", 3}});
  edit(fake, "customer", c[2], {{"groupIds", {3}}, {"defaultGroupId", 3}});
  const Json deleted = group_edit({{"kind", "delete"}, {"id", 4}, {"replacement", 5}});
  // The percent sign in the replacement's name must reach the label as it is.
  EXPECT_EQ(deleted["label"], "Suppression du groupe « Professionnels » (clients vers « VIP 100% fidèles »)");
  // The plan has one line for the group, however many customers are in it. They are moved by the
  // shop when the line is applied.
  EXPECT_EQ(deleted["lines"], 1);
  const Json run = apply(deleted);
  EXPECT_EQ(run["report"]["ok"], 1) << run.dump();
  for (const auto& g : ok("groups_list")) EXPECT_NE(g["id"], 4);
  const Json moved = memberships(fake, c);
  // In both members' lists 5 takes the place of 4. The default group follows only for c[0], where
  // it was the deleted one; c[1] keeps 3.
  EXPECT_EQ(moved[std::to_string(c[0])][0], Json({3, 5}));
  EXPECT_EQ(moved[std::to_string(c[0])][1], 5);
  EXPECT_EQ(moved[std::to_string(c[1])][0], Json({3, 5}));
  EXPECT_EQ(moved[std::to_string(c[1])][1], 3);
  EXPECT_EQ(moved[std::to_string(c[2])][0], Json({3}));
  // The action is in the journal like any other, but undo_preview refuses it with a text that
  // tells the user to make the group again by hand.
  EXPECT_EQ(refusal("undo_preview", {{"actionId", run["actionId"]}}),
            "une suppression de groupe ne s'annule pas : recréez le groupe et rangez-y les clients");
}

}  // namespace
}  // namespace vrk::app
