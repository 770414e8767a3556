#include "csv_export.hpp"

namespace vrk::app {

std::string csv_cell(std::string_view text) {
  std::string cell;
  cell.reserve(text.size() + 1);
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) cell += '\'';
  for (char ch : text) cell += (ch == '\r' || ch == '\n') ? ' ' : ch;
  if (cell.find_first_of(";\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char ch : cell) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

}  // namespace vrk::app
