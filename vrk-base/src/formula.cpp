/*
 * Guards table cells that a spreadsheet could take for a formula by putting an apostrophe in
 * front. Plain numbers pass unchanged, and a cell that already looks guarded gets one more
 * apostrophe, so '=1 stays distinct from a guarded =1.
 */
#include "vrk/base/formula.hpp"

namespace vrk::base {
namespace {

bool digit(char ch) {
  return ch >= '0' && ch <= '9';
}

// Digits are needed on both sides of the separator: "-12,5" passes, while "+", "5." and ",5" do
// not.
bool plain_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t whole = i;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == whole) return false;
  if (i == s.size()) return true;
  if (s[i] != ',' && s[i] != '.') return false;
  const std::size_t fraction = ++i;
  while (i < s.size() && digit(s[i])) ++i;
  return i > fraction && i == s.size();
}

bool formula_start(char ch) {
  return ch == '=' || ch == '+' || ch == '-' || ch == '@' || ch == '\t';
}

}  // namespace

bool formula_quoted(std::string_view cell) {
  const auto rest = cell.find_first_not_of('\'');
  // A `rest` of 0 means no leading apostrophe, npos an empty cell or nothing but apostrophes.
  return rest != 0 && rest != std::string_view::npos && formula_start(cell[rest]);
}

bool needs_formula_guard(std::string_view cell) {
  if (cell.empty()) return false;
  const char first = cell.front();
  const bool armed = formula_start(first) || first == '\r';
  return (armed && !plain_number(cell)) || formula_quoted(cell);
}

std::string neutralise_formula(std::string_view cell) {
  std::string out;
  if (needs_formula_guard(cell)) {
    out.reserve(cell.size() + 1);
    out += '\'';
  }
  out += cell;
  return out;
}

}  // namespace vrk::base
