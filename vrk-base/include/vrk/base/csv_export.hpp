#pragma once
// Cells of the ';'-separated CSV files the program writes for the user.

#include <string>
#include <string_view>

namespace vrk::base {

// Line feeds and carriage returns become one blank each; the cell is then disarmed against
// formulas (neutralise_formula); a cell holding ';' or a double quote is
// enclosed in double quotes with its inner ones doubled.
std::string csv_cell(std::string_view text);
// The same cell appended to `out`.
void append_csv_cell(std::string& out, std::string_view text);

}  // namespace vrk::base
