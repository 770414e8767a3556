/*
 * Decides whether sales features can use the local copy: the shop needs a cache, a module that
 * offers the change feed, and a stored cursor. The feed answer is kept in the session, while the
 * cursor is looked up on each call, under the cache lock or through a separate reader.
 */
#include "sales/sales_copy.hpp"

#include <charconv>
#include <mutex>
#include <string_view>
#include <utility>

#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::Result;

std::optional<std::int64_t> read_stored_time(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars accepts a minus itself, so without this test "+-5" would be read as -5.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // The minus goes back before parsing, because the lowest 64-bit value has no positive
  // counterpart to negate.
  std::string digits = negative ? "-" : "";
  digits += s;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Overflow sets ec, and text left over, as in "12x", leaves end short of the last character.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

Result<bool> check_sales_changes(ShopSession& shop) {
  return shop.sales_changes_cell.get_or_try_fill([&shop]() -> Result<bool> {
    VRK_TRY(meta, shop.connector->get_meta());
    for (const auto& c : meta.capabilities)
      if (c == "sales.changes") return true;
    return false;
  });
}

bool sales_changes_supported(ShopSession& shop) {
  return check_sales_changes(shop).value_or(false);
}

bool sales_copy_available(ShopSession& shop) {
  if (!shop.sales_cache || !sales_changes_supported(shop)) return false;
  std::lock_guard lock(shop.sales_cache->lock);
  auto cursor = vrk::store::sales_state_get(shop.sales_cache->cache, "cursor");
  // The outer test covers a failed read, the inner one a cursor not stored yet.
  return cursor && cursor->has_value();
}

std::optional<vrk::store::SalesReader> sales_copy_reader(ShopSession& shop) {
  if (!shop.sales_cache || !sales_changes_supported(shop)) return std::nullopt;
  auto reader = vrk::store::open_sales_reader(shop.sales_cache->cache);
  if (!reader) return std::nullopt;
  // The cursor is read through the new reader, so the check applies to the connection the caller
  // receives.
  auto cursor = vrk::store::sales_state_get(*reader, "cursor");
  if (!cursor || !cursor->has_value()) return std::nullopt;
  return std::move(*reader);
}

}  // namespace vrk::app
