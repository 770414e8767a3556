#pragma once
// Cells of the CSV files the program writes, kept from being read as formulas.

#include <string>
#include <string_view>

namespace vrk::base {

// A cell beginning with '=', '+', '-', '@', a tab or a carriage return gets a leading
// '\'' so a spreadsheet shows it as text, unless it is a plain number (an optional sign,
// digits, then optionally one ',' or '.' and digits), which stays a number. A cell that
// already begins with apostrophes before one of those starts gets one more, since the
// import takes one off such a cell: the file then reads back as the cell.
std::string neutralise_formula(std::string_view cell);
// Whether neutralise_formula puts the '\'' in front of `cell`.
bool needs_formula_guard(std::string_view cell);

// One or more '\'' followed by '=', '+', '-', '@' or a tab: the guard of the exports.
bool formula_quoted(std::string_view cell);

}  // namespace vrk::base
