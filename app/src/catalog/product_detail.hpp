#pragma once
// A product as its detail dialog shows it: the grid row, its own members, its categories
// with their paths, and what the journal recorded for it.

#include <cstdint>
#include <string>
#include <vector>

#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/records/results.hpp"
#include "vrk/store/product_detail.hpp"

namespace vrk::app {

// The names from below the top category down to `id`, joined with " › "; empty when the
// category is unknown or is itself a top category. A parent chain that comes back on
// itself ends at the first repeated id.
std::string category_path(const std::vector<vrk::records::CategoryNode>& tree, std::uint64_t id);

// The stored tax rate without trailing zeros ("20.000" gives "20").
std::string tax_rate_text(const vrk::base::Decimal& rate);

vrk::base::Result<vrk::store::ProductDetail> read_product_detail(ShopSession& shop, JournalState& journal,
                                                                 std::uint64_t id);

}  // namespace vrk::app
