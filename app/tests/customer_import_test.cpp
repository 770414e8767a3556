// The customer import preview through the dispatcher against the fake shop: its refusals,
// the customers read live or from the sales copy, the rows it answers, and its plan
// applied and undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "customers_fixture.hpp"
#include "import/customer_preview.hpp"
#include "import_files.hpp"
#include "shop_fixture.hpp"

namespace vrk::app {
namespace {

using testing::base64;
using testing::fake_edit;
using testing::fake_memberships;
using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;

// Each test starts its own fake shop, sets a few customers to known groups and newsletter values,
// then sends a CSV text through import_open and a column mapping through customer_import_preview.
// The preview answers one row per file line and leaves a plan in the session's slot, which
// bulk_apply runs and undo_preview reverses. The helpers turn the answer into short strings, read
// the stored plan without using it up, and count the customer pages asked of the shop. That count
// tells a live read from one of the sales copy, provided the log was cleared just before.
class CustomerImportTest : public testing::ShopTest {
 protected:
  // A failed assertion here leaves the helper but not the test, which goes on with the file opened
  // before, if there is one.
  void open_file(const std::string& csv, const std::string& name = "clients.csv") {
    const auto a = call("import_open", {{"name", name}, {"data", base64(csv)}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  // The mapping has one entry per column of the open file, in order, with null for a column to
  // ignore.
  Json preview(const Json& mapping) { return ok("customer_import_preview", {{"mapping", mapping}}); }
  // The customers of the shop, lowest id first.
  std::vector<std::uint64_t> customer_ids() {
    std::vector<std::uint64_t> ids;
    const Json listed = ok_list("customers_list");
    for (const auto& c : listed["items"]) ids.push_back(c["id"].get<std::uint64_t>());
    // The list comes highest id first. Reversing it makes c[0] the oldest customer, which the
    // tests on shared e-mails rely on.
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  static std::uint64_t add_customer(const FakeShop& fake, const Json& values) {
    return fake.control(HttpMethod::Post, "add", {{"entity", "customer"}, {"values", values}})["id"];
  }
  // The address the fake shop gives the customers it starts with. It no longer matches once a test
  // has edited a customer's e-mail.
  static std::string email_of(std::uint64_t id) { return "client" + std::to_string(id) + "@exemple.test"; }
  // "line key | action | field before>after, … | detail" per answered row.
  static std::vector<std::string> described(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& r : answer["lines"]) {
      std::string diffs;
      for (const auto& d : r["diffs"]) {
        if (!diffs.empty()) diffs += ", ";
        diffs += d["field"].get<std::string>() + " " + d["before"].get<std::string>() + ">" +
                 d["after"].get<std::string>();
      }
      out.push_back(std::to_string(r["line"].get<std::uint64_t>()) + " " + r["key"].get<std::string>() +
                    " | " + r["action"].get<std::string>() + " | " + diffs + " | " +
                    r["detail"].get<std::string>());
    }
    return out;
  }
  // Takes the plan out of the slot to look at it and puts it back, so that it is still waiting
  // afterwards. The lines are copied before the plan is moved. If no plan is there, the failure is
  // recorded and an empty list returned.
  std::vector<PlanChange> stored_lines(const Json& answer) {
    auto plan = shop()->plan_slot.take(answer["planId"]);
    EXPECT_TRUE(plan.has_value());
    if (!plan) return {};
    EXPECT_EQ(plan->kind, "customer_import");
    EXPECT_EQ(plan->label, answer["label"]);
    auto lines = plan->lines;
    shop()->plan_slot.put(std::move(*plan));
    return lines;
  }
  std::size_t customer_pages(const FakeShop& fake) {
    const auto targets = fake.targets();
    return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
      return t.starts_with("GET /api/vrk_customers?after_id=");
    });
  }
};

TEST_F(CustomerImportTest, RefusalsInTheirOrder) {
  FakeShop fake({"--products", "20"});
  const Json full = {"email", "groups", "newsletter"};
  struct Case {
    const char* what;
    // Run just before the request. What it opens stays open for the cases after it.
    std::function<void()> before;
    Json mapping;
    std::string text;
  };
  // The cases build on each other and must keep this order: the first needs no shop, the second
  // opens one without a file, the third opens the three-column file that the remaining cases
  // share.
  const std::vector<Case> cases = {
      {"no shop", [] {}, full, "aucune boutique ouverte"},
      {"no file", [&] { open(fake); }, full, "aucun fichier ouvert"},
      {"one entry short",
       [&] { open_file("E-mail;Groupes;Newsletter\na@b.fr;;oui\n"); },
       {"email", "groups"},
       "mapping incomplet"},
      {"one entry too many", [] {}, {"email", nullptr, nullptr, nullptr}, "mapping incomplet"},
      {"no e-mail column",
       [] {},
       {nullptr, "groups", "newsletter"},
       "choisissez la colonne « E-mail » (clé de rapprochement)"},
      {"an unknown field",
       [] {},
       {"email", "groupes", nullptr},
       "invalid args `mapping` for command `customer_import_preview`: unknown variant `groupes`, expected "
       "one "
       "of `email`, `groups`, `newsletter`"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.before();
    EXPECT_EQ(refusal("customer_import_preview", {{"mapping", k.mapping}}), k.text);
  }
  // A refused preview leaves the waiting plan in place.
  const Json kept = preview(full);
  // One entry for three columns, refused after a successful preview.
  EXPECT_EQ(refusal("customer_import_preview", {{"mapping", {"email"}}}), "mapping incomplet");
  EXPECT_EQ(shop()->plan_slot.waiting_id(), std::optional(kept["planId"].get<std::uint64_t>()));
}

TEST_F(CustomerImportTest, LiveThenFromTheSalesCopy) {
  FakeShop fake({"--products", "20"});
  open(fake);
  const auto c = customer_ids();
  ASSERT_GE(c.size(), 5u);
  // Known starting values, so that the differences expected below do not depend on what the fake
  // shop made up.
  const Json plain = {{"groupIds", {3}}, {"defaultGroupId", 3}, {"newsletter", false}};
  // Two e-mails that differ only in case, and a guest and an account sharing one: the
  // lower id is matched, the customers being listed highest id first.
  fake_edit(fake, "customer", c[0],
            {{"email", "Anne.Martin@Exemple.test"}, {"groupIds", {3}}, {"newsletter", false}});
  fake_edit(fake, "customer", c[1],
            {{"email", "anne.martin@exemple.TEST"}, {"groupIds", {3}}, {"newsletter", false}});
  Json guest = plain;
  guest["email"] = "partage@exemple.test";
  guest["guest"] = true;
  // Added first, so the guest has the lower id of the two and is the one the plan must change.
  const std::uint64_t guest_id = add_customer(fake, guest);
  guest["guest"] = false;
  add_customer(fake, guest);
  // A group list that repeats an id, and a group whose name is made of digits.
  fake_edit(fake, "customer", c[2], {{"groupIds", {3, 4, 3}}, {"defaultGroupId", 3}, {"newsletter", true}});
  fake_edit(fake, "customer", c[3], plain);
  fake_edit(fake, "customer", c[4], plain);
  // The import reads a cell made of digits as a group id. "2024" is therefore an unknown id in
  // spite of this name, while "5" finds the group and shows its name.
  fake_edit(fake, "group", 5, {{"name", "2024"}});

  open_file(
      "E-mail;Groupes;Newsletter\n"
      "ANNE.MARTIN@exemple.test;2;\n"
      "partage@exemple.test;;oui\n" +
      email_of(c[2]) + ";3|4;oui\n" + email_of(c[3]) + ";2024;\n" + "inconnu@exemple.test;;\n" +
      email_of(c[4]) + ";5;non\n");
  // Errors come first, then e-mails not found, then the other rows in file order. The row of c[2]
  // is unchanged because 3, 4, 3 in the shop and 3|4 in the file are the same set of groups. For
  // c[4], "non" is already true of the customer, so the group alone counts.
  const std::vector<std::string> rows = {
      "5 " + email_of(c[3]) + " | error |  | groupe « 2024 » inconnu",
      "6 inconnu@exemple.test | missing |  | E-mail absent de la boutique (aucun compte n'est créé)",
      "2 anne.martin@exemple.test | update | groups >+ Invité | 1 champ",
      "3 partage@exemple.test | update | newsletter false>true | 1 champ",
      "4 " + email_of(c[2]) + " | unchanged |  | \u2014",
      "7 " + email_of(c[4]) + " | update | groups >+ 2024 | 1 champ",
  };
  // Groups are added to those the customer has: 2 for a member of 3 gives "2,3". Rows in error,
  // missing or unchanged put nothing in the plan.
  const std::vector<PlanChange> changes = {
      {c[0], "groups", "3", "2,3"}, {guest_id, "newsletter", "false", "true"}, {c[4], "groups", "3", "3,5"}};

  fake.clear_log();
  const Json live = preview({"email", "groups", "newsletter"});
  EXPECT_GT(customer_pages(fake), 0u);
  EXPECT_EQ(described(live), rows);
  EXPECT_EQ(stored_lines(live), changes);
  EXPECT_EQ(live["label"], "Import clients clients.csv : 3 clients mis à jour");
  EXPECT_EQ(live["counts"], Json::parse(R"({"update":3,"create":0,"unchanged":1,"missing":1,"error":1})"));
  EXPECT_EQ(live["sent"], 3);
  // The first row is the one in error; it carries no name, although its e-mail belongs to a
  // customer.
  EXPECT_EQ(live["lines"][0]["name"], "");
  const Json listed = ok_list("customers_list")["items"];
  const auto first =
      std::find_if(listed.begin(), listed.end(), [&](const Json& x) { return x["id"] == c[0]; });
  ASSERT_NE(first, listed.end());
  EXPECT_EQ(live["lines"][2]["name"],
            (*first)["firstname"].get<std::string>() + " " + (*first)["lastname"].get<std::string>());

  // From here on there is a sales copy, and the preview reads it instead of the shop.
  ok("sales_sync", {{"full", false}});
  // Read from the copy: an account made in the shop since is not there.
  add_customer(fake, {{"email", "inconnu@exemple.test"}});
  fake.clear_log();
  const Json copied = preview({"email", "groups", "newsletter"});
  EXPECT_EQ(customer_pages(fake), 0u);
  // The same rows as live: the account just added is still reported missing.
  EXPECT_EQ(described(copied), rows);
  EXPECT_EQ(stored_lines(copied), changes);

  // Each ignored column takes its changes away. Groups alone concern c[0] and c[4], the newsletter
  // alone the guest. The label keeps the singular for 0, as French does.
  const std::vector<std::pair<Json, std::string>> labels = {
      {{"email", "groups", nullptr}, "2 clients mis à jour"},
      {{"email", nullptr, "newsletter"}, "1 client mis à jour"},
      {{"email", nullptr, nullptr}, "0 client mis à jour"},
  };
  for (const auto& [mapping, label] : labels) {
    const Json got = preview(mapping);
    EXPECT_EQ(got["label"], "Import clients clients.csv : " + label);
    // Stored even without a change.
    EXPECT_EQ(shop()->plan_slot.waiting_id(), std::optional(got["planId"].get<std::uint64_t>()));
  }
}

// Read from the sales copy, the groups follow a group made, renamed or deleted in the
// program at once, without a synchronisation.
TEST_F(CustomerImportTest, AGroupEditAppliedIsKnownToTheImportAtOnce) {
  FakeShop fake({"--products", "20"});
  open(fake);
  // Made before any group is edited, so the group names can be followed only if the edits
  // themselves reach the copy.
  ok("sales_sync", {{"full", false}});
  const auto c = customer_ids();
  ASSERT_GE(c.size(), 1u);
  fake_edit(fake, "customer", c[0], {{"groupIds", {3}}, {"defaultGroupId", 3}, {"newsletter", false}});
  auto group_id = [&](const std::string& name) -> std::optional<std::uint64_t> {
    for (const auto& g : ok("groups_list"))
      if (g["name"] == name) return g["id"].get<std::uint64_t>();
    return std::nullopt;
  };
  // Goes through a plan like an edit made in the program, not through the fake shop's own
  // controls, which the copy would not hear about.
  auto edit = [&](const Json& e) {
    const Json p = ok("group_edit_preview", {{"edit", e}});
    EXPECT_EQ(ok("bulk_apply", {{"planId", p["planId"]}})["report"]["ok"], 1);
  };
  // Opens a new one-row file each time and returns the detail of that row: "1 champ" when the
  // group is found, the error text when it is not.
  auto import_detail = [&](const std::string& group) {
    open_file("E-mail;Groupes\n" + email_of(c[0]) + ";" + group + "\n");
    return preview({"email", "groups"})["lines"][0]["detail"].get<std::string>();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, std::string>> details;  // group written, row detail
  };
  // The steps follow one group through its life and must run in order. The ids are looked up
  // inside the actions because the group does not exist when this table is built.
  const std::vector<Step> steps = {
      {"created",
       [&] {
         edit({{"kind", "create"}, {"name", "Salon 2027"}, {"reduction", "0"}, {"taxIncluded", true},
               {"showPrices", true}});
       },
       {{"Salon 2027", "1 champ"}}},
      {"renamed",
       [&] {
         edit({{"kind", "update"}, {"id", *group_id("Salon 2027")}, {"name", "Salon 2028"}, {"reduction", "0"},
               {"taxIncluded", true}, {"showPrices", true}});
       },
       {{"Salon 2028", "1 champ"}, {"Salon 2027", "groupe « Salon 2027 » inconnu"}}},
      {"deleted", [&] { edit({{"kind", "delete"}, {"id", *group_id("Salon 2028")}, {"replacement", 3}}); },
       {{"Salon 2028", "groupe « Salon 2028 » inconnu"}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // Cleared after the edit, so that the count below covers the imports alone.
    fake.clear_log();
    for (const auto& [group, detail] : s.details) EXPECT_EQ(import_detail(group), detail) << group;
    EXPECT_EQ(customer_pages(fake), 0u);  // read from the copy
  }
}

TEST_F(CustomerImportTest, FiveThousandRowsAnswerTheirErrorsFirstAndThreeThousandInAll) {
  FakeShop fake({"--products", "20", "--customers", "5000"});
  open(fake);
  const auto ids = customer_ids();
  ASSERT_EQ(ids.size(), 5000u);
  std::string csv = "E-mail;Newsletter\n";
  std::vector<std::uint64_t> error_lines, missing_lines;
  // i % 500 == 250 holds for 250, 750 and so on up to 4750: 10 rows. i % 250 == 100 holds for 100,
  // 350 and so on up to 4850: 20 rows. The two never meet, since the first kind leaves 0 when
  // divided by 250.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t line = i + 2;
    if (i % 500 == 250) {
      csv += email_of(ids[i]) + ";peut-être\n";
      error_lines.push_back(line);
    } else if (i % 250 == 100) {
      csv += "absent" + std::to_string(i) + "@exemple.test;oui\n";
      missing_lines.push_back(line);
    } else {
      csv += email_of(ids[i]) + ";oui\n";
    }
  }
  ASSERT_EQ(error_lines.size(), 10u);
  ASSERT_EQ(missing_lines.size(), 20u);
  open_file(csv);
  const Json got = preview({"email", "newsletter"});
  const auto& lines = got["lines"];
  // The answer stops at 3000 rows: the 10 errors, the 20 missing and the first 2970 others.
  ASSERT_EQ(lines.size(), 3000u);
  std::vector<std::uint64_t> answered;
  for (const auto& r : lines) answered.push_back(r["line"]);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(lines[i]["action"], "error");
    EXPECT_EQ(lines[i]["detail"], "Newsletter « peut-être » : oui ou non attendu");
  }
  EXPECT_EQ(std::vector(answered.begin(), answered.begin() + 10), error_lines);
  EXPECT_EQ(std::vector(answered.begin() + 10, answered.begin() + 30), missing_lines);
  // After the first 30, the rows are back in file order.
  EXPECT_TRUE(std::is_sorted(answered.begin() + 30, answered.end()));
  EXPECT_EQ(answered[30], 2u);
  for (std::size_t i = 30; i < lines.size(); ++i) EXPECT_NE(lines[i]["action"], "error");
  const auto& n = got["counts"];
  const std::uint64_t update = n["update"];
  // The counts cover the whole file, not just the rows answered: 5000 less 10 errors and 20
  // missing leaves 4970. How these split depends on who already had the newsletter, so the update
  // count is taken from the answer.
  EXPECT_EQ(update + n["unchanged"].get<std::uint64_t>(), 4970u);
  EXPECT_EQ(n["missing"], 20);
  EXPECT_EQ(n["error"], 10);
  EXPECT_EQ(n["create"], 0);
  EXPECT_EQ(got["sent"], update);
  // The plan has one line per update counted over the whole file, each row changing the newsletter
  // at most.
  EXPECT_EQ(stored_lines(got).size(), update);
}

TEST_F(CustomerImportTest, AppliedThenUndoneFromTheJournal) {
  FakeShop fake({"--products", "20"});
  open(fake);
  const auto c = customer_ids();
  ASSERT_GE(c.size(), 3u);
  // Three starting points: one group and no newsletter, then two customers with two groups and the
  // newsletter, the last having 4 as default group instead of 3.
  fake_edit(fake, "customer", c[0], {{"groupIds", {3}}, {"defaultGroupId", 3}, {"newsletter", false}});
  fake_edit(fake, "customer", c[1], {{"groupIds", {1, 3}}, {"defaultGroupId", 3}, {"newsletter", true}});
  fake_edit(fake, "customer", c[2], {{"groupIds", {3, 4}}, {"defaultGroupId", 4}, {"newsletter", true}});
  const std::vector<std::uint64_t> three(c.begin(), c.begin() + 3);
  // Kept whole, so the undo can be compared on groups, default group and newsletter at once.
  const Json before = fake_memberships(fake, three);
  // The columns are named differently here; the mapping goes by position. The group cells mix a
  // name with an id after a comma, then use a bare id, then a name with spaces and a percent sign.
  open_file("Courriel;Groupe;Abonné\n" + email_of(c[0]) + ";Professionnels, 5;oui\n" + email_of(c[1]) +
            ";2;non\n" + email_of(c[2]) + ";vip 100% FIDÈLES;\n");
  const Json got = preview({"email", "groups", "newsletter"});
  EXPECT_EQ(got["sent"], 3);
  const Json run = ok("bulk_apply", {{"planId", got["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 3) << run.dump();
  const Json after = fake_memberships(fake, three);
  // Each entry is the groups, the default group and the newsletter. The first customer gains 4 and
  // 5 beside 3, the second gains 2 and loses the newsletter, the third gains 5 and keeps the
  // newsletter because the cell was empty. The default group never moves.
  EXPECT_EQ(after[std::to_string(c[0])], Json({{3, 4, 5}, 3, true}));
  EXPECT_EQ(after[std::to_string(c[1])], Json({{1, 2, 3}, 3, false}));
  EXPECT_EQ(after[std::to_string(c[2])], Json({{3, 4, 5}, 4, true}));

  const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
  const Json undone = ok("bulk_apply", {{"planId", undo["planId"]}});
  EXPECT_EQ(undone["report"]["ok"], 3) << undone.dump();
  // The undo must take away just the groups that were added and bring back both newsletter values.
  EXPECT_EQ(fake_memberships(fake, three), before);
}

}  // namespace
}  // namespace vrk::app
