/*
 * Turns a text into one cell of a semicolon-separated line: line breaks become spaces, then the
 * formula guard runs, and quoting comes last so that it covers whatever the guard returns.
 */
#include "vrk/base/csv_export.hpp"

#include "vrk/base/formula.hpp"

namespace vrk::base {

namespace {

std::string flattened(std::string_view text) {
  std::string flat(text);
  for (char& ch : flat)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return flat;
}

std::string quoted_when_needed(std::string cell) {
  if (cell.find_first_of(";\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  // Each inner quote is doubled, so a;"b" comes out as "a;""b""".
  for (char ch : cell) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string csv_cell(std::string_view text) {
  return quoted_when_needed(neutralise_formula(flattened(text)));
}

void append_csv_cell(std::string& out, std::string_view text) {
  // A cell none of the three steps would touch is copied as it is.
  if (text.find_first_of("\r\n;\"") == std::string_view::npos && !vrk::base::needs_formula_guard(text)) {
    out.append(text);
    return;
  }
  out += csv_cell(text);
}

}  // namespace vrk::base
