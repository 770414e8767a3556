// The spreadsheet readings of yes/no flags and amounts.
#include <gtest/gtest.h>

#include "vrk/import/cells.hpp"

namespace vrk::import {
namespace {

// Checks how the text of a cell becomes a flag or a decimal, from tables of inputs and expected
// results. An empty cell is a No for a flag but no value at all for an amount.
TEST(ParseYesNo, WordsInAnyCaseAroundBlanks) {
  const std::vector<std::pair<std::string, YesNo>> cases = {
      {"OUI", YesNo::Yes},    {"  Vrai \u00A0", YesNo::Yes}, {"X", YesNo::Yes},        {"Actif", YesNo::Yes},
      {"1", YesNo::Yes},      {"yes", YesNo::Yes},           {"NON", YesNo::No},       {"0", YesNo::No},
      {"Inactive", YesNo::No}, {"", YesNo::No},              {"   ", YesNo::No},        {"faux", YesNo::No},
      {"2", YesNo::Unrecognised}, {"peut-être", YesNo::Unrecognised}, {"on", YesNo::Unrecognised},
      {"off", YesNo::Unrecognised}, {"ja", YesNo::Unrecognised}, {"OU\u0130", YesNo::Unrecognised},
      {"\u212A", YesNo::Unrecognised}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_yes_no(text), expected) << text;
}

// When comma and dot both occur, the later one is the decimal mark: 1,234.50 and 1.234,50 both
// give 1234.50. One alone is decimal, so 1,234 gives 1.234, and two commas are refused.
TEST(ParseDecimalCell, SeparatorsSignsAndScale) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"12,50 \u20AC", "12.50"}, {"1\u00A0234,56", "1234.56"}, {"1\u202F234,5", "1234.5"}, {"20 %", "20"},
      {"-3,5", "-3.5"},         {"+7", "7"},                  {"1.5e3", "1500"},         {"\u20AC12", std::nullopt},
      {"12 %\u20AC", "12"},     {"12\u20AC %", std::nullopt}, {"", std::nullopt},        {"   ", std::nullopt},
      {"\u20AC", std::nullopt}, {"%", std::nullopt},          {"1.234", "1.234"},        {"1,234", "1.234"},
      {"1,234.50", "1234.50"},  {"1.234,50", "1234.50"},      {"1,234,567", std::nullopt}, {"12\u20AC\u20AC", "12"},
      {"abc", std::nullopt},    {" 0 ", "0"}};
  for (const auto& [text, expected] : cases) {
    const auto got = parse_decimal_cell(text);
    if (!expected) {
      // The streamed text is evaluated on failure only, when got does hold a value to print.
      EXPECT_FALSE(got.has_value()) << text << " -> " << got->to_string();
    } else {
      // ASSERT leaves the test here, before an empty got is dereferenced below.
      ASSERT_TRUE(got.has_value()) << text;
      EXPECT_EQ(got->to_string(), *expected) << text;
    }
  }
}

}  // namespace
}  // namespace vrk::import
