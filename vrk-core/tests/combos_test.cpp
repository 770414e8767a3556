/*
 * Pins down how product combinations are generated from groups of choices, given a display name, a
 * reference and an EAN-13, and then changed by single operations. Most tests are tables: a row
 * holds the input and the exact expected output, and SCOPED_TRACE identifies the row when an
 * assertion fails. The tests share only constant data and small builders, so they can run in any
 * order. An operation's result has two layers: an error on the outside, and inside it an empty
 * optional when nothing would change.
 */
#include <gtest/gtest.h>

#include "vrk/core/combos.hpp"

using namespace vrk::core;

namespace {

// The ids of the two groups don't overlap, so a bare list of ids is enough to tell which group
// each value belongs to.
const GroupChoice taille_sml{"Taille", {{1, "S"}, {2, "M"}, {3, "L"}}};
const GroupChoice couleur_rouge{"Couleur", {{10, "Rouge"}}};

}  // namespace

TEST(Combos, GenerateCombinations) {
  using Lists = std::vector<std::vector<std::uint64_t>>;
  struct Case {
    const char* what;
    std::vector<GroupChoice> groups;
    // Id lists that must not be generated again. Order and duplicates don't count, so {10, 2, 2}
    // blocks {2, 10}, but the whole set must match: {2, 10, 99} blocks nothing.
    Lists existing;
    std::vector<NewCombination> expected;
  };
  // A group without values is dropped rather than emptying the whole product of groups. In that
  // row no group is called Taille, so its placeholder stays in the reference as written. When no
  // group has a value, the result is an empty list, not one combination without ids.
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
  // The product's reference goes in first and unchanged, so a placeholder inside it is expanded
  // too: x{Taille} becomes xM. Values are put in upper case, and a run of spaces or punctuation
  // becomes one hyphen, with none left at the ends: "XL / 42" gives XL-42. Dots and underscores
  // stay. A value reduced to nothing leaves the template's own hyphens, hence P--S. Placeholder
  // names are case-sensitive.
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
  // Digits weigh 1 and 3 in turn from the left. Here 2 x 1 + 1 x 3 = 5, and 5 more reach the next
  // multiple of ten.
  EXPECT_EQ(ean13_check_digit("200000000001"), '5');
  EXPECT_EQ(ean13_check_digit("200000000000"), '8');
  EXPECT_EQ(ean13_check_digit("400638133393"), '1');
  // Eleven digits, thirteen digits, a letter, nothing, and a full-width 2: that last one looks
  // like a digit but isn't ASCII.
  for (const char* bad : {"20000000000", "2000000000001", "20000000000a", "", "２00000000001"})
    EXPECT_EQ(ean13_check_digit(bad), std::nullopt) << bad;

  struct Case {
    const char* prefix;
    std::uint64_t number;
    std::optional<std::string> expected;
  };
  // The number is padded with zeros to fill twelve digits after the prefix, then the check digit
  // follows. A prefix of 7 leaves five places, so 99999 fits and 100000 is refused rather than
  // cut. A prefix of 11 leaves one place. Prefixes of 6 or 12 digits are refused whatever the
  // number.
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
  // The text follows the order of the groups and of their values, not the order of the ids, so
  // both calls give the same name.
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{11, 2}), "Taille M · Couleur Bleu");
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{}), "");
  EXPECT_EQ(join_with_dot(groups, std::vector<std::uint64_t>{11, 10}), "Couleur Rouge · Couleur Bleu");
}

namespace {

// The text must be a valid decimal, because the parsed result is dereferenced directly.
vrk::base::Decimal dec(const char* text) { return *vrk::base::Decimal::parse(text); }

// The defaults matter to the table below: expected values start from combo() and change one field,
// so a row also proves that the other fields stayed as they were.
ComboValues combo(const char* impact = "0", std::int64_t quantity = 5, bool is_default = false) {
  return {"REF", "123", 9, dec(impact), quantity, is_default};
}

}  // namespace

TEST(Combos, ApplyComboOpTable) {
  using vrk::records::DefaultOp;
  using vrk::records::ImpactChange;
  using vrk::records::ImpactOp;
  using vrk::records::SetValueOp;
  using vrk::records::StockMode;
  using vrk::records::StockOp;
  using vrk::records::ValueField;
  struct Case {
    const char* what;
    ComboValues before;
    const char* price;
    ComboOp op;
    // The default flag is set only when this is true; the operation changes nothing otherwise.
    bool first;
    // The text that gets written for a reference or EAN-13. The operation's own "x" must not
    // appear in the result.
    const char* value_text;
    // Empty means that the operation leaves the combination as it is, which is not an error.
    std::optional<ComboValues> expected;
    const char* impact_text;  // scale of the new impact
  };
  // Takes its argument by value, so the change is made on a copy.
  auto with = [](ComboValues v, auto change) {
    change(v);
    return v;
  };
  // A percentage acts on price plus impact, and the new total is rounded to cents before the price
  // is subtracted: 10.001 x 1.1 = 11.0011, so 11.00 - 10.001 = 0.999. Impacts keep six decimals
  // with ties to even, so 1.0000005 gives 1.000000 and 1.0000015 gives 1.000002.
  const Case cases[] = {
      {"percent -100", combo("2"), "10", ImpactOp{ImpactChange::Percent, dec("-100")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("-10"); }), "-10.000000"},
      {"percent on zero price", combo("5"), "0", ImpactOp{ImpactChange::Percent, dec("10")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("5.5"); }), "5.500000"},
      {"percent lands on whole cents", combo("0"), "10.001", ImpactOp{ImpactChange::Percent, dec("10")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("0.999"); }), "0.999000"},
      {"amount 0", combo("2"), "10", ImpactOp{ImpactChange::Amount, dec("0")}, true, "", std::nullopt, ""},
      {"set to the same value", combo("2.000000"), "10", ImpactOp{ImpactChange::Set, dec("2")}, true, "", std::nullopt, ""},
      {"set 3.2575", combo("2"), "10", ImpactOp{ImpactChange::Set, dec("3.2575")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("3.2575"); }), "3.257500"},
      {"set 1.0000005", combo("2"), "10", ImpactOp{ImpactChange::Set, dec("1.0000005")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("1"); }), "1.000000"},
      {"set 1.0000015", combo("2"), "10", ImpactOp{ImpactChange::Set, dec("1.0000015")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("1.000002"); }), "1.000002"},
      {"amount", combo("2"), "10", ImpactOp{ImpactChange::Amount, dec("-0.5")}, true, "",
       with(combo(), [](ComboValues& v) { v.price_impact = dec("1.5"); }), "1.500000"},
      {"stock adjust", combo("0", 5), "10", StockOp{StockMode::Adjust, -7, false}, true, "",
       with(combo(), [](ComboValues& v) { v.quantity = -2; }), "0"},
      {"stock adjust floored", combo("0", 5), "10", StockOp{StockMode::Adjust, -7, true}, true, "",
       with(combo(), [](ComboValues& v) { v.quantity = 0; }), "0"},
      {"stock set same", combo("0", 5), "10", StockOp{StockMode::Set, 5, false}, true, "", std::nullopt, ""},
      {"reference", combo(), "10", SetValueOp{ValueField::Reference, "x", false}, true, "NEW",
       with(combo(), [](ComboValues& v) { v.reference = "NEW"; }), "0"},
      {"ean13 only if empty", combo(), "10", SetValueOp{ValueField::Ean13, "x", true}, true, "999", std::nullopt, ""},
      {"ean13 on empty", with(combo(), [](ComboValues& v) { v.ean13 = ""; }), "10",
       SetValueOp{ValueField::Ean13, "x", true}, true, "999",
       with(combo(), [](ComboValues& v) { v.ean13 = "999"; }), "0"},
      {"same reference", combo(), "10", SetValueOp{ValueField::Reference, "x", false}, true, "REF", std::nullopt, ""},
      {"weight never", combo(), "10", SetValueOp{ValueField::Weight, "1", false}, true, "1.000000", std::nullopt, ""},
      {"wholesale price never", combo(), "10", SetValueOp{ValueField::WholesalePrice, "1", false}, true, "1.000000",
       std::nullopt, ""},
      {"default", combo(), "10", DefaultOp{}, true, "", with(combo(), [](ComboValues& v) { v.is_default = true; }), "0"},
      {"default already", combo("0", 5, true), "10", DefaultOp{}, true, "", std::nullopt, ""},
      {"default not first", combo(), "10", DefaultOp{}, false, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = apply_combo_op(c.before, dec(c.price), c.op, c.first, c.value_text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.expected);
    // Decimals compare by value, so 5.5 equals 5.500000. Only the text shows that a new impact has
    // six decimals and that an untouched one keeps its scale.
    if (*r && c.expected) {
      EXPECT_EQ((*r)->price_impact.to_string(), c.impact_text);
    }
  }
}

TEST(Combos, ApplyComboOpOutOfRange) {
  // This is 2^96 - 1. Adding it to an equal impact must come back as an error instead of wrapping
  // or saturating.
  const auto huge = dec("79228162514264337593543950335");
  const auto r = apply_combo_op(combo("79228162514264337593543950335"), dec("0"),
                                vrk::records::ImpactOp{vrk::records::ImpactChange::Amount, huge}, true, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), vrk::base::AppError::validation("nombre décimal hors limites"));
}
