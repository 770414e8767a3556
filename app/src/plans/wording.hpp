#pragma once
// Small pieces of the French labels the previews share.

#include <cstdint>
#include <string>
#include <string_view>

namespace vrk::app {

// "s" from two on: in French one and zero take the singular.
inline std::string plural(std::uint64_t n) { return n >= 2 ? "s" : ""; }

// A name quoted the French way, as the messages show it.
inline std::string guillemets(std::string_view name) { return "« " + std::string(name) + " »"; }

}  // namespace vrk::app
