#pragma once
// Cells of the ';'-separated CSV files the program writes for the user.

#include <string>
#include <string_view>

namespace vrk::app {

// Line feeds and carriage returns become one blank each; a cell beginning with = + - or @
// gets a quote in front, so a spreadsheet does not read it as a formula; a cell holding
// ';' or a double quote is enclosed in double quotes with its inner ones doubled.
std::string csv_cell(std::string_view text);

}  // namespace vrk::app
