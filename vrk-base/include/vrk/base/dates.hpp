#pragma once
// Date texts as the page and the shop write them.

#include <string_view>

namespace vrk::base {

// "AAAA-MM-JJ" by its shape alone: ten characters, "-" in 5th and 8th place, an ASCII digit
// in each other one; the calendar plays no part.
bool is_iso_date(std::string_view text);

}  // namespace vrk::base
