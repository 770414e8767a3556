#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vrk::core::detail {

// Ascending, without duplicates: a list of ids compared as a set.
inline std::vector<std::uint64_t> id_set(std::span<const std::uint64_t> ids) {
  std::vector<std::uint64_t> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vrk::core::detail
