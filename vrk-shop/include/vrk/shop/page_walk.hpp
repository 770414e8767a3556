#pragma once
// Walking a paged list from an id: each page says whether more follow and after which id.

#include <cstdint>
#include <functional>
#include <optional>

#include "vrk/base/error.hpp"

namespace vrk::shop {

inline bool more_pages(bool has_more) {
  return has_more;
}
inline bool more_pages(const std::optional<bool>& has_more) {
  return has_more.value_or(false);
}

// The id to ask the page after this one from, when there is one. A cursor that does not move
// past `after` ends the walk: the same page is never asked twice.
template <class Page>
std::optional<std::uint64_t> next_page_after(const Page& page, std::uint64_t after) {
  if (more_pages(page.has_more) && page.next_after_id && *page.next_after_id > after)
    return page.next_after_id;
  return std::nullopt;
}

// What a walk hands each page to: true to go on, false to stop there, or an error that
// ends the walk with it.
template <class Page>
using PageTake = std::function<base::Result<bool>(const Page&)>;

// Pages from `after` asked one by one with `fetch(after)` and handed to `take` in order.
template <class Fetch, class Page>
base::Status walk_pages(std::uint64_t after, Fetch&& fetch, const PageTake<Page>& take) {
  for (;;) {
    auto page = fetch(after);
    if (!page) return base::fail(page.error());
    auto go_on = take(*page);
    if (!go_on) return base::fail(go_on.error());
    const auto next = next_page_after(*page, after);
    if (!*go_on || !next) return {};
    after = *next;
  }
}

}  // namespace vrk::shop
