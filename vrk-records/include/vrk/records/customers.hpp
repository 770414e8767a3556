/*
 * Holds customers, served in pages, and customer groups, served as one array. A page carries its
 * rows, the id after which the next page starts, and short references to groups; the full group
 * records come through their own reader. Amounts and dates stay as the text the shop sent, so
 * nothing is rounded or reformatted on the way.
 */
#pragma once
// Customers and customer groups as the module serves them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::records {

struct CustomerRow {
  std::uint64_t id = 0;
  std::string firstname;
  std::string lastname;
  std::string email;
  std::string company;
  bool active = false;
  bool guest = false;
  bool newsletter = false;
  std::uint64_t default_group_id = 0;
  std::vector<std::uint64_t> group_ids;  // shop's order; not checked to hold the default
  std::uint64_t orders = 0;
  // Being text, amounts do not sort as numbers: "9.00" comes after "10.00" in string order.
  // Convert before comparing or adding.
  std::string spent;       // decimal text, kept as sent
  std::string last_order;  // shop's date text, kept as sent (may be empty or all zeros)
  std::string since;
  friend bool operator==(const CustomerRow&, const CustomerRow&) = default;
};

// The full record of a group, with its reduction and display flags. A customers page holds
// NamedRef items in its groups, not these.
struct GroupRow {
  std::uint64_t id = 0;
  std::string name;
  std::string reduction;  // percent, decimal text kept as sent
  bool tax_included = false;
  bool show_prices = false;
  bool system = false;
  friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

struct CustomersPage {
  std::vector<CustomerRow> items;
  // Separate from has_more, and nothing in the type keeps the two in step. Test that it holds a
  // value before using it as the start of the next page.
  std::optional<std::uint64_t> next_after_id;
  bool has_more = false;
  std::vector<NamedRef> groups;
  friend bool operator==(const CustomersPage&, const CustomersPage&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::CustomerRow> {
  using R = vrk::records::CustomerRow;
  static constexpr std::string_view name = "CustomerRow";
  // No customer member has a default, so a row that lacks one, even an empty "company", does not
  // quietly read as blank.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("firstname", &R::firstname, vrk::base::Required),
      member("lastname", &R::lastname, vrk::base::Required),
      member("email", &R::email, vrk::base::Required),
      member("company", &R::company, vrk::base::Required),
      member("active", &R::active, vrk::base::Required),
      member("guest", &R::guest, vrk::base::Required),
      member("newsletter", &R::newsletter, vrk::base::Required),
      member("defaultGroupId", &R::default_group_id, vrk::base::Required),
      member("groupIds", &R::group_ids, vrk::base::Required),
      member("orders", &R::orders, vrk::base::Required),
      member("spent", &R::spent, vrk::base::Required),
      member("lastOrder", &R::last_order, vrk::base::Required),
      member("since", &R::since, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::GroupRow> {
  using R = vrk::records::GroupRow;
  static constexpr std::string_view name = "GroupRow";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("reduction", &R::reduction, vrk::base::Required),
      member("taxIncluded", &R::tax_included, vrk::base::Required),
      member("showPrices", &R::show_prices, vrk::base::Required),
      member("system", &R::system, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::CustomersPage> {
  using R = vrk::records::CustomersPage;
  static constexpr std::string_view name = "CustomersPage";
  // Only "items" is marked Required. A page that holds nothing else reads with no next id,
  // has_more false and no groups, which is the form of a last page.
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required),
      member("nextAfterId", &R::next_after_id, vrk::base::Optional),
      member("hasMore", &R::has_more, vrk::base::Default),
      member("groups", &R::groups, vrk::base::Default)};
};

namespace vrk::records {

// Value path (both transports).
vrk::base::Result<CustomersPage> customers_page_from_value(const vrk::base::Json& value);
vrk::base::Result<CustomerRow> customer_row_from_value(const vrk::base::Json& value);
vrk::base::Result<GroupRow> group_row_from_value(const vrk::base::Json& value);
// The customer groups answer: a JSON array of groups; anything else "a sequence".
vrk::base::Result<std::vector<GroupRow>> visit_group_row_array(const vrk::base::Json& value);

}  // namespace vrk::records
