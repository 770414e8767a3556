#pragma once
// The customer import preview: the open file matched by e-mail with the shop's customers
// (the sales copy, else read live), stored as a "customer_import" plan and answered row
// by row.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/import/customers.hpp"
#include "vrk/import/records.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::app {

// Each customer's group ids ascending and each once, so that a group the shop lists twice
// is no change.
std::vector<vrk::import::CustomerLookup> to_plan_customers(std::vector<vrk::records::CustomerRow> rows);
std::vector<vrk::import::GroupLookup> to_plan_groups(std::vector<vrk::records::NamedRef> groups);
// "Import clients {file} : {n} client{s} mis à jour".
std::string customer_import_label(std::string_view file_name, std::uint64_t updated);

vrk::base::Result<vrk::import::CustomerImportPlanSummary> customer_import_preview(
    ShopSession& shop, const vrk::import::CustomerMapping& mapping);

}  // namespace vrk::app
