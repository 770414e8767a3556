/*
 * Makes one CSV cell in three steps: flatten line breaks, neutralise formulas, then quote if
 * needed.
 */
#include "csv_export.hpp"

#include "vrk/base/formula.hpp"

namespace vrk::app {

std::string csv_cell(std::string_view text) {
  std::string flat(text);
  for (char& ch : flat)
    if (ch == '\r' || ch == '\n') ch = ' ';
  // Must come before the quoting, which would put a double quote ahead of the character being
  // tested.
  std::string cell = vrk::base::neutralise_formula(flat);
  if (cell.find_first_of(";\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  // For example, a;"b" becomes "a;""b""".
  for (char ch : cell) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

}  // namespace vrk::app
