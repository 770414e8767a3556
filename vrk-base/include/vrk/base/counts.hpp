#pragma once
// Counts in the words the page uses.

#include <cstdint>
#include <string>
#include <string_view>

namespace vrk::base {

// Thousands set apart by a narrow no-break space, as the page writes counts ("20 000").
inline std::string french_count(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
    out += digits[i];
  }
  return out;
}

// The count, then the noun, with an "s" from 2 on ("1 conflit", "2 conflits").
inline std::string count_of(std::uint64_t n, std::string_view noun) {
  return french_count(n) + " " + std::string(noun) + (n >= 2 ? "s" : "");
}

}  // namespace vrk::base
