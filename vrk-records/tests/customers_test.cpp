/*
 * Checks the reading of customers, customer groups and pages of customers, through a parsed JSON
 * value and straight from text. Tables built from one valid customer and one valid group fix the
 * refusal messages. Separate tests then compare whole records, covering the defaults of a page and
 * a bare array of groups.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/customers.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Values are raw JSON in the record's positional order, so strings carry their quotes. The name
// with letters beyond ASCII must come back unchanged. spent and both times are plain strings to
// the reader.
const Fields customer_fields = {
    {"id", "31"},           {"firstname", R"("Éloïse")"}, {"lastname", R"("Durand")"},
    {"email", R"("e@example.org")"}, {"company", R"("")"}, {"active", "true"},
    {"guest", "false"},     {"newsletter", "true"},        {"defaultGroupId", "3"},
    {"groupIds", "[3,5]"},  {"orders", "2"},               {"spent", R"("12.50")"},
    {"lastOrder", R"("2024-05-02 10:00:00")"}, {"since", R"("2023-01-01 00:00:00")"}};
const Fields group_fields = {{"id", "3"},           {"name", R"("Client")"}, {"reduction", R"("0")"},
                             {"taxIncluded", "true"}, {"showPrices", "true"}, {"system", "true"}};

std::string customer(const std::string& name, const std::string& raw) {
  return object(with(customer_fields, name, raw));
}
std::string group(const std::string& name, const std::string& raw) { return object(with(group_fields, name, raw)); }

// since is the last member and required, so cutting the array form to 13 elements is refused.
// lastOrder may be an empty string but not null. With email and since both missing, the message
// names email, the earlier one. An unknown member such as country is skipped, whatever its value.
const std::vector<Case> customer_cases = {
    {object(customer_fields), ok},
    {customer("lastOrder", R"("")"), ok},
    {customer("lastOrder", "null"), "invalid type: null, expected a string"},
    {object(without(customer_fields, {"since"})), "missing field `since`"},
    {object(without(customer_fields, {"email", "since"})), "missing field `email`"},
    {customer("spent", "12.5"), "invalid type: floating point `12.5`, expected a string"},
    {customer("groupIds", "[]"), ok},
    {customer("groupIds", "[3,-1]"), "invalid value: integer `-1`, expected u64"},
    {customer("groupIds", "null"), "invalid type: null, expected a sequence"},
    {customer("orders", "0"), ok},
    {customer("orders", "2.0"), "invalid type: floating point `2.0`, expected u64"},
    {customer("active", "null"), "invalid type: null, expected a boolean"},
    {customer("id", "-1"), "invalid value: integer `-1`, expected u64"},
    {customer("country", R"({"iso":"FR"})"), ok},
    {array(customer_fields), ok},
    {array(customer_fields, 13), "invalid length 13, expected struct CustomerRow with 14 elements"},
    {array(with(customer_fields, "x", "1")), "invalid length 15, expected fewer elements in array",
     "trailing characters"},
    {"true", "invalid type: boolean `true`, expected struct CustomerRow"},
};

// reduction is a string, so the number 0 is refused where "0" is read. Every length other than six
// fails: five lack the last member, seven have one too many.
const std::vector<Case> customers_group_cases = {
    {object(group_fields), ok},
    {group("reduction", "0"), "invalid type: integer `0`, expected a string"},
    {group("name", "null"), "invalid type: null, expected a string"},
    {object(without(group_fields, {"system"})), "missing field `system`"},
    {array(group_fields), ok},
    {array(group_fields, 5), "invalid length 5, expected struct GroupRow with 6 elements"},
    {array(with(group_fields, "x", "1")), "invalid length 7, expected fewer elements in array",
     "trailing characters"},
    {"null", "invalid type: null, expected struct GroupRow"},
};

// A ready-made array with one customer, used by the table below and by the test that compares
// pages. It is built from customer_fields, so it must stay below that definition.
const std::string items = "[" + object(customer_fields) + "]";

// Only items is required. nextAfterId may be absent or null, while hasMore and groups may be
// absent but not null. A group inside a page is a smaller record than GroupRow: an id and a name
// are enough, as [3,"Client"] shows, but {"id":3} alone is refused.
const std::vector<Case> customers_page_cases = {
    {R"({"items":[]})", ok},
    {R"({"items":[],"hasMore":true})", ok},
    {R"({"items":[],"nextAfterId":null,"extra":[1]})", ok},
    {R"({"items":[],"hasMore":null})", "invalid type: null, expected a boolean"},
    {R"({"items":[],"groups":null})", "invalid type: null, expected a sequence"},
    {R"({"items":[],"groups":[{"id":3}]})", "missing field `name`"},
    {R"({"groups":[]})", "missing field `items`"},
    {R"({"items":[)" + object(customer_fields) + "," + customer("spent", "1") + "]}",
     "invalid type: integer `1`, expected a string"},
    {"[" + items + "]", ok},
    {"[" + items + R"(,7,true,[[3,"Client"]]])", ok},
    {"[]", "invalid length 0, expected struct CustomersPage with 4 elements"},
    {"[[],null,false,[],0]", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"7", "invalid type: integer `7`, expected struct CustomersPage"},
};

TEST(CustomerRowReading, ConformanceTable) {
  run_cases(customer_cases, value_path<CustomerRow>(customer_row_from_value), text_path<CustomerRow>());
}

TEST(GroupRowReading, ConformanceTable) {
  run_cases(customers_group_cases, value_path<GroupRow>(group_row_from_value), text_path<GroupRow>());
}

TEST(CustomersPageReading, ConformanceTable) {
  run_cases(customers_page_cases, value_path<CustomersPage>(customers_page_from_value), text_path<CustomersPage>());
}

TEST(CustomersPageReading, ReadsEveryMemberAndDefaults) {
  // Holds the values of customer_fields in the same order; a change to one must be made in the
  // other.
  const CustomerRow row{31, "Éloïse", "Durand", "e@example.org", "", true, false, true, 3, {3, 5}, 2, "12.50",
                        "2024-05-02 10:00:00", "2023-01-01 00:00:00"};
  auto read = value_path<CustomersPage>(customers_page_from_value);
  // With items alone, the cursor is empty, hasMore is false and there are no groups.
  expect_both_paths(R"({"items":)" + items + "}", CustomersPage{{row}, std::nullopt, false, {}}, read,
                    text_path<CustomersPage>());
  // The members come in reverse of the record's order, which must make no difference to either
  // path.
  expect_both_paths(R"({"groups":[{"id":3,"name":"Client"}],"hasMore":true,"nextAfterId":31,"items":)" + items + "}",
                    CustomersPage{{row}, 31, true, {{3, "Client"}}}, read, text_path<CustomersPage>());
  // The array form with one element takes the same defaults as the object with items alone.
  expect_both_paths("[" + items + "]", CustomersPage{{row}, std::nullopt, false, {}}, read,
                    text_path<CustomersPage>());
}

TEST(GroupAnswerReading, ListOfGroups) {
  // Here the answer is the array itself, without a record around it, so the array visitor serves
  // as the reader and only the value path is checked.
  auto read = value_path<std::vector<GroupRow>>(visit_group_row_array);
  auto none = read("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto two = read("[" + object(group_fields) + R"(,[4,"Pro","10.5",false,true,false]])");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<GroupRow>{{3, "Client", "0", true, true, true}, {4, "Pro", "10.5", false, true, false}}));
  for (const std::string& bad : {object(group_fields), std::string("null")}) {
    auto r = read(bad);
    ASSERT_FALSE(r) << bad;
    // The front of the message differs with the input, a map or null, so only the part after the
    // last comma and space is compared.
    EXPECT_EQ(r.error().text().substr(r.error().text().rfind(',') + 2), "expected a sequence") << bad;
  }
  // One bad element fails the whole list, even after a good one, and the element's own message
  // comes through.
  auto failing = read("[" + object(group_fields) + "," + group("reduction", "0") + "]");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "invalid type: integer `0`, expected a string");
}

}  // namespace
}  // namespace vrk::records
