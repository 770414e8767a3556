#pragma once
// Whether the open shop's sales features read the local sales copy or the shop itself.

#include <cstdint>
#include <optional>
#include <string>

#include "current.hpp"
#include "vrk/base/error.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::app {

// A stored time: optional sign, ASCII digits, within 64 bits; otherwise none.
std::optional<std::int64_t> read_stored_time(const std::optional<std::string>& text);

// Whether the module offers the sales change feed, asked once per open shop. Only an
// answer is kept: a failed request is answered as its error and asked again next time.
vrk::base::Result<bool> check_sales_changes(ShopSession& shop);
// As check_sales_changes, with false for a failed request.
bool sales_changes_supported(ShopSession& shop);
// Whether the sales features may read the local copy: the feed is offered and a first copy
// stored its cursor. Any failure counts as no copy.
bool sales_copy_available(ShopSession& shop);
// When the copy is available, a reader of it that never waits on a synchronisation (its
// own connection, one committed state); none otherwise, as `sales_copy_available`.
std::optional<vrk::store::SalesReader> sales_copy_reader(ShopSession& shop);

}  // namespace vrk::app
