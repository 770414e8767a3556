#include <gtest/gtest.h>

#include "vrk/core/combos.hpp"

using namespace vrk::core;

namespace {

const GroupChoice taille_sml{"Taille", {{1, "S"}, {2, "M"}, {3, "L"}}};
const GroupChoice couleur_rouge{"Couleur", {{10, "Rouge"}}};

}  // namespace

TEST(Combos, GenerateCombinations) {
  using Lists = std::vector<std::vector<std::uint64_t>>;
  struct Case {
    const char* what;
    std::vector<GroupChoice> groups;
    Lists existing;
    std::vector<NewCombination> expected;
  };
  const Case cases[] = {
      {"first group varies slowest",
       {{"Taille", {{1, "S"}, {2, "M"}}}, {"Couleur", {{10, "Rouge"}, {11, "Bleu"}}}},
       {},
       {{{1, 10}, "Taille S · Couleur Rouge", "P-S-ROUGE"},
        {{1, 11}, "Taille S · Couleur Bleu", "P-S-BLEU"},
        {{2, 10}, "Taille M · Couleur Rouge", "P-M-ROUGE"},
        {{2, 11}, "Taille M · Couleur Bleu", "P-M-BLEU"}}},
      {"existing combination skipped", {taille_sml, couleur_rouge}, {{2, 10}},
       {{{1, 10}, "Taille S · Couleur Rouge", "P-S-ROUGE"}, {{3, 10}, "Taille L · Couleur Rouge", "P-L-ROUGE"}}},
      {"existing compared as a set", {taille_sml, couleur_rouge}, {{10, 2, 2}},
       {{{1, 10}, "Taille S · Couleur Rouge", "P-S-ROUGE"}, {{3, 10}, "Taille L · Couleur Rouge", "P-L-ROUGE"}}},
      {"a larger set does not block", {taille_sml, couleur_rouge}, {{2, 10, 99}},
       {{{1, 10}, "Taille S · Couleur Rouge", "P-S-ROUGE"},
        {{2, 10}, "Taille M · Couleur Rouge", "P-M-ROUGE"},
        {{3, 10}, "Taille L · Couleur Rouge", "P-L-ROUGE"}}},
      {"group without value left out", {{"Matière", {}}, couleur_rouge}, {},
       {{{10}, "Couleur Rouge", "P-{Taille}-ROUGE"}}},
      {"no value at all", {{"Taille", {}}, {"Couleur", {}}}, {}, {}},
      {"no group", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(generate_combinations(c.groups, c.existing, "{ref}-{Taille}-{Couleur}", "P"), c.expected);
  }
}

TEST(Combos, CombinationReference) {
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Case {
    const char* templ;
    const char* product;
    Pairs values;
    const char* expected;
  };
  const Case cases[] = {
      {"{ref}-{Taille}-{Couleur}", "ab-1", {{"Taille", "xl"}, {"Couleur", "bleu marine"}}, "ab-1-XL-BLEU-MARINE"},
      {"T-{Taille}", "ab-1", {{"Taille", "xl"}}, "T-XL"},
      {"{ref}-{taille}", "ab-1", {{"Taille", "xl"}}, "ab-1-{taille}"},
      {"{ref}", "x{Taille}", {{"Taille", "M"}}, "xM"},
      {"{ref}-{Couleur}-{Taille}", "P", {{"Taille", "s"}, {"Couleur", "*"}}, "P--S"},
      {"{ref}/{Taille}", "Réf é", {{"Taille", "XL / 42"}}, "Réf é/XL-42"},
      {"{Taille}{Taille}", "", {{"Taille", "straße"}}, "STRASSESTRASSE"},
      {"{Taille}", "", {{"Taille", " v1.2_b, été "}}, "V1.2_B-ÉTÉ"},
      {"{Taille}", "", {{"Taille", "½ Ⅻ ٣"}}, "½-Ⅻ-٣"},  // No, Nl and Nd stay
      {"{Grande taille}", "", {{"Grande taille", "m"}}, "M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(combination_reference(c.templ, c.product, c.values), c.expected);
  }
}

TEST(Combos, Ean13) {
  EXPECT_EQ(ean13_check_digit("200000000001"), '5');
  EXPECT_EQ(ean13_check_digit("200000000000"), '8');
  EXPECT_EQ(ean13_check_digit("400638133393"), '1');
  for (const char* bad : {"20000000000", "2000000000001", "20000000000a", "", "２00000000001"})
    EXPECT_EQ(ean13_check_digit(bad), std::nullopt) << bad;

  struct Case {
    const char* prefix;
    std::uint64_t number;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"2000000", 1, "2000000000015"},
      {"2000000", 99999, "2000000999999"},
      {"2000000", 100000, std::nullopt},
      {"20000000000", 0, "2000000000008"},
      {"20000000000", 9, "2000000000091"},
      {"20000000000", 10, std::nullopt},
      {"200000", 1, std::nullopt},
      {"200000000000", 1, std::nullopt},
      {"200000a", 1, std::nullopt},
      {"2000000", 18446744073709551615ull, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.number));
    EXPECT_EQ(ean13_from_prefix(c.prefix, c.number), c.expected);
  }
}

TEST(Combos, JoinWithDot) {
  const std::vector<GroupChoice> groups{{"Taille", {{1, "S"}, {2, "M"}}}, {"Couleur", {{10, "Rouge"}, {11, "Bleu"}}}};
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{2, 11}), "Taille M · Couleur Bleu");
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{11, 2}), "Taille M · Couleur Bleu");
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{}), "");
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{11, 10}), "Couleur Rouge · Couleur Bleu");
}
