#pragma once
// The wall clock as the plans and files stamp it.

#include <chrono>
#include <cstdint>

namespace vrk::base {

// Seconds since 1970; 0 on a clock set before it.
inline std::uint64_t unix_seconds() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace vrk::base
