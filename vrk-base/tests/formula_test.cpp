/*
 * Checks that neutralise_formula puts an apostrophe before texts a spreadsheet could take for a
 * formula, and leaves other texts alone.
 */
#include <gtest/gtest.h>

#include "vrk/base/formula.hpp"

namespace {

// A leading sign is accepted only on a complete number with at most one separator and digits on
// both sides of it: -100,00 passes, while -.5, -5. and -1,2,3 are guarded.
TEST(NeutraliseFormula, PrefixesFormulaStartsButNotPlainNumbers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"=1+1", "'=1+1"},
      {"+33 1 23", "'+33 1 23"},
      {"-20 % soldes", "'-20 % soldes"},
      {"@x", "'@x"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"-3", "-3"},
      {"+7", "+7"},
      {"-100,00", "-100,00"},
      {"12.5", "12.5"},
      {"-", "'-"},
      {"+", "'+"},
      {"-.5", "'-.5"},
      {"-5.", "'-5."},
      {"-1,2,3", "'-1,2,3"},
      {"-3 €", "'-3 €"},
      {"3-4", "3-4"},
      {"abc", "abc"},
      {" =x", " =x"},
      // Already guarded: one more apostrophe, which the import takes off again.
      {"'=x", "''=x"},
      {"''+1", "'''+1"},
      {"'-3", "''-3"},
      {"'\t", "''\t"},
      {"'x", "'x"},
      {"'", "'"},
      {"x'=1", "x'=1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vrk::base::neutralise_formula(in), out) << in;
}

}  // namespace
