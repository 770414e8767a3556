#pragma once
// The customer import plan: every data row of an open file matched with the shop's
// customers by e-mail, adding groups and setting the newsletter. It never creates an
// account and never takes a customer out of a group. Pure: the caller copies the customers
// and the groups out of its caches.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrk/import/columns.hpp"
#include "vrk/import/plan.hpp"
#include "vrk/import/reader.hpp"
#include "vrk/import/records.hpp"

namespace vrk::import {

// A known customer as the plan sees it.
struct CustomerLookup {
  std::string email;                  // as stored
  std::string name;                   // first and last name, trimmed
  std::vector<std::uint64_t> groups;  // ascending, each once
  std::uint64_t id = 0;
  bool newsletter = false;
};

struct GroupLookup {
  std::uint64_t id = 0;
  std::string name;
};

struct CustomerImportPlan {
  std::vector<CustomerPlanRow> rows;  // one per data row, in file order
  // In row order; a row's "groups" change before its "newsletter" one.
  std::vector<PlanChange> changes;
  ImportCounts counts;  // create stays 0
};

// Trimmed, lower-cased e-mail to the customer's position in `customers`; of two customers
// sharing an e-mail the later one wins.
std::unordered_map<std::string, std::size_t> customers_by_email(std::span<const CustomerLookup> customers);
// The ids of `updated` that `current` lacks, both ascending.
std::vector<std::uint64_t> added_group_ids(std::span<const std::uint64_t> current,
                                           std::span<const std::uint64_t> updated);
// Each id's group name, "n° {id}" for an id the list does not hold.
std::vector<std::string> group_names_for_ids(std::span<const GroupLookup> groups,
                                             std::span<const std::uint64_t> ids);

// Never fails: every problem is one row's error, an unknown e-mail a missing row.
CustomerImportPlan build_customer_plan(const ImportFile& file, const CustomerMapping& mapping,
                                       std::span<const CustomerLookup> customers,
                                       std::span<const GroupLookup> groups);

}  // namespace vrk::import
