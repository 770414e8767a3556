/*
 * Checks a date's form only, digits with hyphens at indexes 4 and 7: 2024-99-99 passes.
 */
#include "vrk/base/dates.hpp"

namespace vrk::base {

bool is_iso_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 4 || i == 7 ? c != '-' : c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace vrk::base
