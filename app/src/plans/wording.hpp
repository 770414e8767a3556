#pragma once
// Small pieces of the French labels the previews share.

#include <cstdint>
#include <string>

namespace vrk::app {

// "s" from two on: in French one and zero take the singular.
inline std::string plural(std::uint64_t n) { return n >= 2 ? "s" : ""; }

}  // namespace vrk::app
