#pragma once
// Cells of the CSV files the program writes, kept from being read as formulas.

#include <string>
#include <string_view>

namespace vrk::base {

// A cell beginning with '=', '+', '-', '@', a tab or a carriage return gets a leading
// '\'' so a spreadsheet shows it as text, unless it is a plain number (an optional sign,
// digits, then optionally one ',' or '.' and digits), which stays a number.
std::string neutralise_formula(std::string_view cell);

}  // namespace vrk::base
