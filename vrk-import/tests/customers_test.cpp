// The customer import plan: each row's verdict, differences and plan changes, and the
// helpers it is built from.
#include <gtest/gtest.h>

#include "plan_fixture.hpp"
#include "vrk/import/customers.hpp"

namespace vrk::import {
namespace {

using fixture::file_of;
using C = CustomerField;

// The spellings are chosen to collide once trimmed and lower-cased: " VIP " (4) and "vip" (6) both
// answer to "vip", and the expectations below take 4, the one listed first. "2024" (9) has a name
// made of digits, so a cell saying 2024 is read as an id and finds no group.
const std::vector<GroupLookup> shop_groups = {
    {1, "Visiteur"}, {2, "Invité"}, {3, "Client"}, {4, " VIP "}, {5, "Grossistes"}, {9, "2024"}, {6, "vip"},
};

// Entries 2 and 3 share one e-mail apart from its case, with different names, groups and ids (20
// and 12), so a row naming that address shows which one won. The first address has a leading space
// and capitals, which the lookup must trim and fold. The number after the groups is the customer
// id that plan changes carry; the expectations count on these positions and ids.
const std::vector<CustomerLookup> shop_customers = {
    {" Marie@Exemple.test", "Marie Curie", {1, 3}, 10, true},
    {"paul@exemple.test", "Paul Martin", {3}, 11, false},
    {"partage@exemple.test", "Invité", {1}, 20, false},
    {"PARTAGE@exemple.test", "Compte", {3}, 12, false},
    {"été@exemple.test", "Élise", {3, 4}, 13, true},
};

// An enumeration as its JSON text, without the quotes.
template <class E>
std::string text_of(E e) {
  // The enumeration is written as a JSON string, so cutting the first and last characters leaves
  // its bare name: "update" with quotes becomes update. This relies on the name holding no escaped
  // character.
  const std::string json = vrk::base::write_json(e);
  return json.substr(1, json.size() - 2);
}

// "key | name | action | field before>after, … | detail"
std::string describe(const CustomerPlanRow& row) {
  // An empty list of differences leaves two spaces between the bars, as in "| unchanged |  |". The
  // row's line is left out of this text, so the loop over the cases checks it separately.
  std::string diffs;
  for (const auto& d : row.diffs) {
    if (!diffs.empty()) diffs += ", ";
    diffs += text_of(d.field);
    diffs += " " + d.before + ">" + d.after;
  }
  return row.key + " | " + row.name + " | " + text_of(row.action) + " | " + diffs + " | " + row.detail;
}

TEST(CustomerPlan, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    CustomerMapping mapping;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> expected;
    // Stored form of the changes, by customer id, with old and new values as text. Groups are
    // written as the full sorted id list ("3" to "2,3"), while the row's difference shows just the
    // names added (">+ Invité").
    std::vector<PlanChange> changes;
  };
  const std::vector<std::string> egn = {"mail", "groupes", "newsletter"};
  // Columns are mapped by position, not by header text: entry 0 describes the first column of egn,
  // and so on. The last case maps two columns to the e-mail to show that the leftmost is read.
  const CustomerMapping all = {C::Email, C::Groups, C::Newsletter};
  const std::vector<Case> cases = {
      {"no e-mail column",
       egn,
       {std::nullopt, C::Groups, C::Newsletter},
       {{"marie@exemple.test", "2", "oui"}, {"", "3", ""}},
       {" |  | error |  | E-mail vide : ligne non rapprochable",
        " |  | error |  | E-mail vide : ligne non rapprochable"},
       {}},
      {"a repeated e-mail in another case is a duplicate of its first line, known or not",
       egn,
       all,
       {{"MARIE@exemple.test ", "", ""},
        {"marie@EXEMPLE.test", "2", ""},
        {"x@y.z", "", ""},
        {"X@Y.Z", "", ""},
        {"\u00a0", "2", ""}},
       {"marie@exemple.test | Marie Curie | unchanged |  | \u2014",
        "marie@exemple.test |  | error |  | E-mail en double (aussi ligne 2)",
        "x@y.z |  | missing |  | E-mail absent de la boutique (aucun compte n'est créé)",
        "x@y.z |  | error |  | E-mail en double (aussi ligne 4)",
        " |  | error |  | E-mail vide : ligne non rapprochable"},
       {}},
      {"ids and names in any case, cut at commas and bars only",
       egn,
       all,
       {{"paul@exemple.test", "2, vip|GROSSISTES", ""}, {"marie@exemple.test", "Invité;VIP", ""}},
       {"paul@exemple.test | Paul Martin | update | groups >+ Invité ·  VIP  · Grossistes | 1 champ",
        "marie@exemple.test |  | error |  | groupe « Invité;VIP » inconnu"},
       {{11, "groups", "3", "2,3,4,5"}}},
      {"a group named with digits is reached by its id only; an id too large is unknown",
       egn,
       all,
       {{"paul@exemple.test", "2024", ""},
        {"marie@exemple.test", "9", ""},
        {"été@exemple.test", "1, 18446744073709551616", ""},
        {"partage@exemple.test", " , |", ""}},
       {"paul@exemple.test |  | error |  | groupe « 2024 » inconnu",
        "marie@exemple.test | Marie Curie | update | groups >+ 2024 | 1 champ",
        "été@exemple.test |  | error |  | groupe « 18446744073709551616 » inconnu",
        "partage@exemple.test | Compte | unchanged |  | \u2014"},
       {{10, "groups", "1,3", "1,3,9"}}},
      {"groups already held, or fewer than held, change nothing; a new one is added in order",
       egn,
       all,
       {{"marie@exemple.test", "Client|1", ""},
        {"été@exemple.test", "4", "oui"},
        {"paul@exemple.test", "Client", "0"}},
       {"marie@exemple.test | Marie Curie | unchanged |  | \u2014",
        "été@exemple.test | Élise | unchanged |  | \u2014",
        "paul@exemple.test | Paul Martin | unchanged |  | \u2014"},
       {}},
      {"the newsletter: yes and no words, or an error",
       egn,
       all,
       {{"marie@exemple.test", "", "0"},
        {"paul@exemple.test", "2", " Oui "},
        {"été@exemple.test", "", "peut-être"}},
       {"marie@exemple.test | Marie Curie | update | newsletter true>false | 1 champ",
        "paul@exemple.test | Paul Martin | update | groups >+ Invité, newsletter false>true | 2 champs",
        "été@exemple.test |  | error |  | Newsletter « peut-être » : oui ou non attendu"},
       {{10, "newsletter", "true", "false"},
        {11, "groups", "3", "2,3"},
        {11, "newsletter", "false", "true"}}},
      {"cells are checked before the customer; a failed row still holds its e-mail",
       egn,
       all,
       {{"inconnu@exemple.test", "Revendeurs", ""},
        {"inconnu@exemple.test", "", ""},
        {"autre@exemple.test", "", "non"},
        {"marie@exemple.test", "", "bof"},
        {"marie@exemple.test", "", "non"}},
       {"inconnu@exemple.test |  | error |  | groupe « Revendeurs » inconnu",
        "inconnu@exemple.test |  | error |  | E-mail en double (aussi ligne 2)",
        "autre@exemple.test |  | missing |  | E-mail absent de la boutique (aucun compte n'est créé)",
        "marie@exemple.test |  | error |  | Newsletter « bof » : oui ou non attendu",
        "marie@exemple.test |  | error |  | E-mail en double (aussi ligne 5)"},
       {}},
      {"the leftmost column of a field; short rows; two customers of one e-mail, the later wins",
       {"Newsletter", "E-mail", "Courriel", "Groupes"},
       {C::Newsletter, C::Email, C::Email, C::Groups},
       {{"oui", "partage@exemple.test", "marie@exemple.test", "Client"}, {"", "paul@exemple.test"}},
       {"partage@exemple.test | Compte | update | newsletter false>true | 1 champ",
        "paul@exemple.test | Paul Martin | unchanged |  | \u2014"},
       {{12, "newsletter", "false", "true"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto plan = build_customer_plan(file_of(k.headers, k.rows), k.mapping, shop_customers, shop_groups);
    std::vector<std::string> got;
    ImportCounts counts;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
      EXPECT_EQ(plan.rows[i].line, i + 2);
      got.push_back(describe(plan.rows[i]));
      // The counts are rebuilt from the actions of the rows, so a counter that drifts from the
      // rows fails here without a hand-written total in the table.
      counts.add(plan.rows[i].action);
    }
    EXPECT_EQ(got, k.expected);
    EXPECT_EQ(plan.changes, k.changes);
    // Comparing the JSON covers the counters it writes in one go. The separate check on create
    // holds the rule that an unknown e-mail is reported as missing and makes no account.
    EXPECT_EQ(vrk::base::write_json(plan.counts), vrk::base::write_json(counts));
    EXPECT_EQ(plan.counts.create, 0u);
  }
}

TEST(CustomerPlan, Helpers) {
  const auto by_email = customers_by_email(shop_customers);
  // Five customers give four keys, because the two spellings of the shared address fold to one.
  // The values are positions in shop_customers, not customer ids: position 3 has replaced position
  // 2 for that address.
  EXPECT_EQ(by_email.size(), 4u);
  EXPECT_EQ(by_email.at("marie@exemple.test"), 0u);
  EXPECT_EQ(by_email.at("partage@exemple.test"), 3u);
  EXPECT_EQ(by_email.at("été@exemple.test"), 4u);

  // Both lists are in ascending order. The result keeps what is in the second and not in the
  // first: 2, 7 and 9 here, with 1, 3 and 8 dropped as already held.
  const std::vector<std::uint64_t> current = {1, 3, 8}, updated = {1, 2, 3, 7, 8, 9};
  EXPECT_EQ(added_group_ids(current, updated), (std::vector<std::uint64_t>{2, 7, 9}));
  EXPECT_TRUE(added_group_ids(current, current).empty());
  const std::vector<std::uint64_t> ids = {2, 7, 4};
  // Names come back in the order of the ids asked for and exactly as stored, spaces included. An
  // id without a group, 7 here, still takes its place as "n° 7" so that nothing vanishes from the
  // list.
  EXPECT_EQ(group_names_for_ids(shop_groups, ids), (std::vector<std::string>{"Invité", "n° 7", " VIP "}));
}

TEST(CustomerPlan, RowsAreWrittenAsThePageReadsThem) {
  const auto plan =
      build_customer_plan(file_of({"mail", "newsletter"}, {{"Marie@exemple.test", "non"}, {"", "oui"}}),
                          {C::Email, C::Newsletter}, shop_customers, shop_groups);
  // Pins the member names and their order, and that empty values are written as "" and [] and not
  // left out. The key is the folded e-mail, not the text of the cell.
  EXPECT_EQ(vrk::base::write_json(plan.rows),
            R"([{"line":2,"key":"marie@exemple.test","name":"Marie Curie","action":"update",)"
            R"("diffs":[{"field":"newsletter","before":"true","after":"false"}],"detail":"1 champ"},)"
            R"({"line":3,"key":"","name":"","action":"error","diffs":[],)"
            R"("detail":"E-mail vide : ligne non rapprochable"}])");
}

}  // namespace
}  // namespace vrk::import
