/*
 * Plans a customer import without applying it: each file row gets a verdict, and the changes it
 * would make are collected in one list. build_customer_plan makes one planner, which indexes the
 * customers by e-mail and the groups by id and name, then feeds it the rows in file order. That
 * order matters, because the planner remembers the e-mails already met and reports a repeat
 * against the earlier line. A row is matched by e-mail alone, may add groups or set the newsletter
 * flag, and never removes a group or creates an account.
 */
#include "vrk/import/customers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

#include "plan_internal.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/cells.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace {

using vrk::base::join_ids;
using vrk::base::trim_unicode_space;

std::string_view bool_text(bool b) {
  return b ? "true" : "false";
}

// The groups a file may name: by id, and by trimmed lower-cased name (the first of a name).
struct GroupIndex {
  std::unordered_set<std::uint64_t> ids;
  std::unordered_map<std::string, std::uint64_t> by_name;

  explicit GroupIndex(std::span<const GroupLookup> groups) {
    for (const auto& g : groups) {
      ids.insert(g.id);
      by_name.try_emplace(lower_unicode(trim_unicode_space(g.name)), g.id);
    }
  }
  // A piece of digits is an id only, so that a group named with digits is reached by its id.
  std::optional<std::uint64_t> find(std::string_view piece) const {
    if (detail::all_ascii_digits(piece)) {
      std::uint64_t id = 0;
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
      // A number too large for 64 bits sets ec and is treated like an unknown id. Leading zeros
      // are accepted: "007" finds group 7.
      if (ec != std::errc() || end != piece.data() + piece.size() || !ids.contains(id)) return std::nullopt;
      return id;
    }
    const auto it = by_name.find(lower_unicode(piece));
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  }
};

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += " \u00B7 ";
    out += n;
  }
  return out;
}

}  // namespace

// Maps each normalised e-mail to a position in `customers`, so the result is only meaningful
// beside that same span. When two customers share an e-mail the later one wins, unlike the group
// names above, where the first does.
std::unordered_map<std::string, std::size_t> customers_by_email(std::span<const CustomerLookup> customers) {
  std::unordered_map<std::string, std::size_t> map;
  map.reserve(customers.size());
  for (std::size_t i = 0; i < customers.size(); ++i)
    map.insert_or_assign(lower_unicode(trim_unicode_space(customers[i].email)), i);
  return map;
}

// Both spans must be in ascending order, as std::set_difference requires. With current {2, 5} and
// updated {2, 3, 5, 9} the result is {3, 9}.
std::vector<std::uint64_t> added_group_ids(std::span<const std::uint64_t> current,
                                           std::span<const std::uint64_t> updated) {
  std::vector<std::uint64_t> out;
  std::set_difference(updated.begin(), updated.end(), current.begin(), current.end(),
                      std::back_inserter(out));
  return out;
}

// Gives one name per id, in the order of `ids`. An id without a group still gets a text, such as
// "n° 7", so nothing drops out of the list.
std::vector<std::string> group_names_for_ids(std::span<const GroupLookup> groups,
                                             std::span<const std::uint64_t> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    const auto it =
        std::find_if(groups.begin(), groups.end(), [&](const GroupLookup& g) { return g.id == id; });
    out.push_back(it != groups.end() ? it->name : "n° " + std::to_string(id));
  }
  return out;
}

namespace {

// One build_customer_plan call: its inputs read once, and the e-mails already met.
class CustomerPlanner {
 public:
  // The customers and groups are kept as spans, so the caller's arrays must outlive the planner.
  // If several columns are mapped to one field, the first is read and the rest are ignored.
  CustomerPlanner(const CustomerMapping& mapping, std::span<const CustomerLookup> customers,
                  std::span<const GroupLookup> groups)
      : customers_(customers), groups_(groups), known_(customers_by_email(customers)), group_index_(groups) {
    for (std::size_t c = 0; c < mapping.size(); ++c)
      if (const auto& f = mapping[c]; f && !column_[static_cast<std::size_t>(*f)])
        column_[static_cast<std::size_t>(*f)] = c;
  }

  // The row's verdict; the cells are checked before the customer is looked up, so that a
  // bad cell is reported whether the e-mail is known or not.
  void plan_row(const ImportRows::Row& cells, CustomerPlanRow& row, std::vector<PlanChange>& changes) {
    // An unmapped field reads as an empty cell, so the checks below need no separate case for it.
    auto cell = [&](CustomerField f) {
      const auto& c = column_[static_cast<std::size_t>(f)];
      return c ? trim_unicode_space(cells[*c]) : std::string_view();
    };
    // Set first so that each early return below only has to fill in the detail.
    row.action = RowAction::Error;
    // Must be normalised exactly as customers_by_email does it, or the lookup in known_ would
    // miss.
    row.key = lower_unicode(cell(CustomerField::Email));
    // Only columns that are read for a field count; unmapped ones are let through by the
    // predicate.
    if (cells.any_valueless_formula([&](std::size_t column) {
          return std::ranges::find(column_, std::optional<std::size_t>(column)) != column_.end();
        })) {
      row.detail = std::string(valueless_formula_text);
      return;
    }
    if (row.key.empty()) {
      row.detail = "E-mail vide : ligne non rapprochable";
      return;
    }
    if (const auto [first, fresh] = met_.try_emplace(row.key, row.line); !fresh) {
      row.detail = "E-mail en double (aussi ligne " + std::to_string(first->second) + ")";
      return;
    }
    std::vector<std::uint64_t> asked;
    // One unknown group refuses the whole row. Nothing has been added to `changes` by then, so a
    // refused row leaves no partial change behind.
    for (const std::string_view piece : detail::split_pieces(cell(CustomerField::Groups), ",|")) {
      const auto id = group_index_.find(piece);
      if (!id) {
        row.detail = "groupe « " + std::string(piece) + " » inconnu";
        return;
      }
      asked.push_back(*id);
    }
    // Stays empty when the cell is empty, which leaves the flag alone; false is an explicit
    // request to unsubscribe.
    std::optional<bool> subscribe;
    if (const std::string_view text = cell(CustomerField::Newsletter); !text.empty()) {
      const YesNo yes_no = parse_yes_no(text);
      if (yes_no == YesNo::Unrecognised) {
        row.detail = "Newsletter « " + std::string(text) + " » : oui ou non attendu";
        return;
      }
      subscribe = yes_no == YesNo::Yes;
    }
    const auto found = known_.find(row.key);
    if (found == known_.end()) {
      row.action = RowAction::Missing;
      row.detail = "E-mail absent de la boutique (aucun compte n'est créé)";
      return;
    }
    const CustomerLookup& customer = customers_[found->second];
    row.name = customer.name;
    // Builds the union of present and requested groups: {3, 8} with 8 and 5 asked becomes {3, 8,
    // 8, 5}, then {3, 5, 8} once sorted and deduplicated.
    std::vector<std::uint64_t> updated = customer.groups;
    updated.insert(updated.end(), asked.begin(), asked.end());
    std::sort(updated.begin(), updated.end());
    updated.erase(std::unique(updated.begin(), updated.end()), updated.end());
    // Relies on customer.groups being ascending and free of duplicates, since it is compared as it
    // stands with the sorted union.
    if (updated != customer.groups) {
      const auto names = group_names_for_ids(groups_, added_group_ids(customer.groups, updated));
      // The row shows just the names of the added groups, while the change carries the complete id
      // lists before and after.
      row.diffs.push_back({CustomerField::Groups, "", "+ " + joined_names(names)});
      changes.push_back({customer.id, "groups", join_ids(customer.groups), join_ids(updated)});
    }
    if (subscribe && *subscribe != customer.newsletter) {
      const std::string before(bool_text(customer.newsletter)), after(bool_text(*subscribe));
      row.diffs.push_back({CustomerField::Newsletter, before, after});
      changes.push_back({customer.id, "newsletter", before, after});
    }
    if (row.diffs.empty()) {
      row.action = RowAction::Unchanged;
      row.detail = "\u2014";
    } else {
      row.action = RowAction::Update;
      row.detail = std::to_string(row.diffs.size()) + " champ" + (row.diffs.size() == 1 ? "" : "s");
    }
  }

 private:
  std::span<const CustomerLookup> customers_;
  std::span<const GroupLookup> groups_;
  // Indexed by the numeric value of CustomerField; an entry is empty when no column is mapped to
  // that field.
  std::array<std::optional<std::size_t>, customer_field_infos.size()> column_{};
  // Normalised e-mail to position in customers_.
  std::unordered_map<std::string, std::size_t> known_;
  GroupIndex group_index_;
  std::unordered_map<std::string, std::uint64_t> met_;  // e-mail to the line that first had it
};

}  // namespace

CustomerImportPlan build_customer_plan(const ImportFile& file, const CustomerMapping& mapping,
                                       std::span<const CustomerLookup> customers,
                                       std::span<const GroupLookup> groups) {
  CustomerPlanner planner(mapping, customers, groups);
  CustomerImportPlan plan;
  // Sized once, so plan.rows[i] always answers file row i, refused rows included.
  plan.rows.resize(file.rows.size());
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    CustomerPlanRow& row = plan.rows[i];
    // Needed before plan_row, which stores this line number for later duplicate messages.
    row.line = file.rows.line(i);
    planner.plan_row(file.rows[i], row, plan.changes);
    plan.counts.add(row.action);
  }
  return plan;
}

}  // namespace vrk::import
