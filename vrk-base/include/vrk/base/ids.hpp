#pragma once
// Id lists as the shop requests, the caches' SQL and the plans write them.

#include <charconv>
#include <cstdint>
#include <span>
#include <string>

namespace vrk::base {

// The ids in decimal joined with "," in the given order, no spaces; empty list, empty text.
inline std::string join_ids(std::span<const std::uint64_t> ids) {
  std::string out;
  char buf[24];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    const auto r = std::to_chars(buf, buf + sizeof buf, ids[i]);
    out.append(buf, r.ptr);
  }
  return out;
}

}  // namespace vrk::base
