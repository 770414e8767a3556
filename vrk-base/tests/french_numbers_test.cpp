// Decimal texts as the screens and the exported files write them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vrk/base/counts.hpp"
#include "vrk/base/french_numbers.hpp"

namespace vrk::base {
namespace {

// The narrow no-break space between groups of three digits; written as an escape because it looks
// like an ordinary space in source.
const std::string nnbsp = "\u202F";

// Trailing zeros are dropped, or zeros added, down or up to the least number of decimals: with 2,
// 165.240000 gives 165,24 and 12.5 gives 12,50, while 79.3152 keeps its four. Grouping touches the
// integer part of the screen form only.
TEST(FrenchNumbers, DecimalsTrimmedToTheLeastAndGrouped) {
  // text, least decimals, for a file, on a screen
  const std::vector<std::tuple<std::string, std::size_t, std::string, std::string>> cases = {
      {"165.240000", 2, "165,24", "165,24"},
      {"79.3152", 2, "79,3152", "79,3152"},
      {"12.5", 2, "12,50", "12,50"},
      {"12", 2, "12,00", "12,00"},
      {"111.110000", 2, "111,11", "111,11"},
      {"0.000000", 2, "0,00", "0,00"},
      {"1234567.891000", 2, "1234567,891", "1" + nnbsp + "234" + nnbsp + "567,891"},
      {"-1234.5", 2, "-1234,50", "-1" + nnbsp + "234,50"},
      {"0.300000", 0, "0,3", "0,3"},
      {"5.000", 0, "5", "5"},
      {"999", 0, "999", "999"},
      {"1000", 0, "1000", "1" + nnbsp + "000"},
      // Not plain decimals: left as they are.
      {"", 2, "", ""},
      {"abc", 2, "abc", "abc"},
      {"1.5e3", 2, "1.5e3", "1.5e3"},
      {"1.", 2, "1.", "1."},
      {".5", 2, ".5", ".5"},
      {"1.2.3", 2, "1.2.3", "1.2.3"},
      {"-", 2, "-", "-"},
  };
  // Both functions get the same input, so the rows show that they differ by grouping alone.
  for (const auto& [text, least, file, screen] : cases) {
    EXPECT_EQ(decimal_comma_text(text, least), file) << text;
    EXPECT_EQ(french_decimal(text, least), screen) << text;
  }
}

// Zero takes the singular, as French does; 1200 takes the plural.
TEST(FrenchNumbers, CountsGroupedAndNounsAgreed) {
  EXPECT_EQ(french_count(50000), "50" + nnbsp + "000");
  EXPECT_EQ(french_count(999), "999");
  EXPECT_EQ(count_of(1, "conflit"), "1 conflit");
  EXPECT_EQ(count_of(0, "erreur"), "0 erreur");
  EXPECT_EQ(count_of(1200, "produit"), "1" + nnbsp + "200 produits");
}

}  // namespace
}  // namespace vrk::base
