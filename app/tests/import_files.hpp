#pragma once
// Import files for the tests of import_open: as the page sends them, and large ones.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "profiles/portable.hpp"

namespace vrk::app::testing {

inline std::string base64(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A CSV of `size` bytes exactly: a header line, then rows of about 1,000 bytes.
inline std::string csv_of_size(std::size_t size) {
  std::string out = "Référence;Nom\n";
  for (std::size_t i = 0; out.size() < size; ++i) {
    std::string row = "R" + std::to_string(i) + ";";
    const std::size_t room = size - out.size();
    if (room < row.size() + 2) {
      out.append(room - 1, 'x');
      out += '\n';
      break;
    }
    row.append(std::min<std::size_t>(1000, room - row.size() - 1), 'x');
    out += row + "\n";
  }
  return out;
}

}  // namespace vrk::app::testing
