/*
 * Checks the rules that turn a current product value and a requested operation into a planned
 * value. Stock and category operations start from the present state and report whether something
 * changes, or why it may not. validate_value cleans typed text into a canonical form such as
 * "2.000000", the form in which most new weights reach the set_value_change table. That function
 * then decides whether the old value should be replaced. The results distinguish a refusal (an
 * error), a blocked change (a reason inside the change) and nothing to do (std::nullopt or a false
 * flag).
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <limits>

#include "vrk/core/values.hpp"

using namespace vrk::core;
using vrk::records::CategoryMode;
using vrk::records::StockMode;

// The flag in StockResult compares the final quantity with the one passed in, after the floor is
// applied. Setting 0 to -4 with the floor gives 0 and false, while adjusting -2 by 0 with the
// floor gives 0 and true.
TEST(Values, ApplyStockOp) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t quantity;
    // The last member asks for a floor at zero: 3 adjusted by -5 gives -2 without it and 0 with
    // it. It applies to Set as well as Adjust.
    StockOp op;
    StockResult expected;
  };
  // An extreme operand is not refused in itself; only the sum has to fit. The largest value plus
  // the smallest is -1, which is in range.
  const Case cases[] = {
      {max - 1, {StockMode::Adjust, 1, false}, {true, max}},
      {min + 1, {StockMode::Adjust, -1, false}, {true, min}},
      {max, {StockMode::Adjust, min, false}, {true, -1}},
      {3, {StockMode::Adjust, -5, false}, {true, -2}},
      {3, {StockMode::Adjust, -5, true}, {true, 0}},
      {3, {StockMode::Set, -4, true}, {true, 0}},
      {3, {StockMode::Set, 3, false}, {false, 3}},
      {3, {StockMode::Set, max, false}, {true, max}},
      {0, {StockMode::Set, -4, true}, {false, 0}},
      {-2, {StockMode::Adjust, 0, true}, {true, 0}},
      {5, {StockMode::Adjust, 0, false}, {false, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    auto got = apply_stock_op(c.quantity, c.op);
    // The message is evaluated only when the assertion fails, so error() is not read from a result
    // that holds a value. Stopping here also protects the dereference below.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.expected);
  }
  // A sum beyond the signed 64-bit range is refused, whatever the floor.
  const struct Refused {
    std::int64_t quantity;
    // The floor does not rescue an overflow: the smallest value minus 1 is refused even with the
    // floor on, although a negative result would otherwise become 0.
    StockOp op;
    // A negative adjustment is shown as a minus sign and its magnitude. For the smallest 64-bit
    // value that magnitude, 9223372036854775808, does not fit the signed type, so it cannot be
    // obtained by plain negation.
    const char* text;
  } refused[] = {
      {max, {StockMode::Adjust, 1, false}, "« 9223372036854775807 + 1 » : nombre entier attendu"},
      {min, {StockMode::Adjust, -1, true}, "« -9223372036854775808 - 1 » : nombre entier attendu"},
      {-2, {StockMode::Adjust, min, false}, "« -2 - 9223372036854775808 » : nombre entier attendu"},
      {max - 1, {StockMode::Adjust, max, false},
       "« 9223372036854775806 + 9223372036854775807 » : nombre entier attendu"},
  };
  for (const auto& r : refused) {
    auto got = apply_stock_op(r.quantity, r.op);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error(), vrk::base::AppError::validation(r.text));
  }
}

TEST(Values, ApplyCategoryOp) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    // May arrive unsorted and with duplicates; the change reports it sorted and unique, so {9, 3,
    // 9, 1} comes back as {1, 3, 9}.
    Ids current;
    std::uint64_t current_default;
    // A default given with the operation also joins the resulting set: replacing by nothing with
    // default 7 leaves {7}, and removing 5 while making it the default keeps 5.
    CategoryOp op;
    // Holds the set before and after, the default before and after, then the reason for a block if
    // there is one. A blocked change still carries the sets it would have produced.
    std::optional<CategoryChange> expected;
  };
  // The order of the tests shows in the overlaps. Removing the only category also removes the
  // default, yet the reason is NoCategoryLeft, not DefaultRemoved. An empty set from which 4 is
  // removed gives no change at all instead of a block. Adding categories already present is a
  // change only if the default differs.
  const Case cases[] = {
      {"remove the default", {2, 5}, 5, {CategoryMode::Remove, {5}, std::nullopt},
       CategoryChange{{2, 5}, {2}, 5, 5, CategoryBlock::DefaultRemoved}},
      {"replace by nothing", {2, 5}, 5, {CategoryMode::Replace, {}, std::nullopt},
       CategoryChange{{2, 5}, {}, 5, 5, CategoryBlock::NoCategoryLeft}},
      {"replace by nothing with a default", {2, 5}, 5, {CategoryMode::Replace, {}, 7},
       CategoryChange{{2, 5}, {7}, 5, 7, std::nullopt}},
      {"add what is there", {2, 5}, 5, {CategoryMode::Add, {5, 2, 2}, std::nullopt}, std::nullopt},
      {"add what is there, same default", {2, 5}, 5, {CategoryMode::Add, {5}, 5}, std::nullopt},
      {"add what is there, new default", {2, 5}, 5, {CategoryMode::Add, {5}, 2},
       CategoryChange{{2, 5}, {2, 5}, 5, 2, std::nullopt}},
      {"duplicates and disorder", {9, 3, 9, 1}, 3, {CategoryMode::Add, {4, 4}, std::nullopt},
       CategoryChange{{1, 3, 9}, {1, 3, 4, 9}, 3, 3, std::nullopt}},
      {"removed and set as default", {2, 5}, 2, {CategoryMode::Remove, {5, 2}, 5},
       CategoryChange{{2, 5}, {5}, 2, 5, std::nullopt}},
      {"replace lacking the given default", {1}, 1, {CategoryMode::Replace, {3, 4}, 8},
       CategoryChange{{1}, {3, 4, 8}, 1, 8, std::nullopt}},
      {"replace lacking the current default", {1}, 1, {CategoryMode::Replace, {3}, std::nullopt},
       CategoryChange{{1}, {3}, 1, 1, CategoryBlock::DefaultRemoved}},
      {"empty set is tested first", {}, 0, {CategoryMode::Remove, {4}, std::nullopt}, std::nullopt},
      {"remove everything", {4}, 4, {CategoryMode::Remove, {4}, std::nullopt},
       CategoryChange{{4}, {}, 4, 4, CategoryBlock::NoCategoryLeft}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_category_op(c.current, c.current_default, c.op), c.expected);
  }
  // The texts are indexed by the enum's numeric value, so the array and the enumerators must keep
  // the same order.
  EXPECT_EQ(category_block_texts[static_cast<int>(CategoryBlock::NoCategoryLeft)], "no_category_left");
  EXPECT_EQ(category_block_texts[static_cast<int>(CategoryBlock::DefaultRemoved)], "default_removed");
}

TEST(Values, Ids) {
  // The largest unsigned 64-bit value must sort last; read as signed it would be -1 and come
  // first. Duplicates stay, unlike in the sets of apply_category_op.
  std::vector<std::uint64_t> ids{18446744073709551615ull, 3, 0, 3};
  sort_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 3, 3, 18446744073709551615ull}));
  EXPECT_EQ(join_ids(ids), "0,3,3,18446744073709551615");
  EXPECT_EQ(join_ids(std::vector<std::uint64_t>{}), "");
  EXPECT_EQ(join_ids(std::vector<std::uint64_t>{7}), "7");
}

// The value side of R is the cleaned text and the error side is the message for the user.
TEST(Values, ValidateValue) {
  using vrk::records::ValueField;
  using R = std::expected<std::string, std::string>;
  const std::string ref_error = "référence : 64 caractères au plus, sans < > ; = # { }";
  struct Case {
    ValueField field;
    std::string text;
    R expected;
  };
  // Trimming comes before the length test, so 64 letters between a space and a no-break space
  // pass. An empty reference or EAN13 is accepted, an empty weight is not. EAN13 takes ASCII
  // digits only, so Arabic-Indic ones are refused. Decimals accept a comma and get six places; a
  // tie goes to the even digit: 0.0000005 gives 0.000000, but 0.0000015 gives 0.000002. "-0"
  // passes as zero and loses its sign.
  const Case cases[] = {
      {ValueField::Reference, repeat("é", 64), repeat("é", 64)},
      {ValueField::Reference, " " + repeat("a", 64) + "\u00a0", repeat("a", 64)},
      {ValueField::Reference, repeat("a", 65), std::unexpected(ref_error)},
      {ValueField::Reference, "AB;1", std::unexpected(ref_error)},
      {ValueField::Reference, "a{b", std::unexpected(ref_error)},
      {ValueField::Reference, "", ""},
      {ValueField::Reference, " x y ", "x y"},
      {ValueField::Ean13, "12345678901234", std::unexpected("EAN13 : 13 chiffres au plus")},
      {ValueField::Ean13, "12345A", std::unexpected("EAN13 : 13 chiffres au plus")},
      {ValueField::Ean13, "١٢٣", std::unexpected("EAN13 : 13 chiffres au plus")},
      {ValueField::Ean13, "", ""},
      {ValueField::Ean13, "  123  ", "123"},
      {ValueField::Ean13, "1234567890123", "1234567890123"},
      {ValueField::Weight, "", std::unexpected("Poids : nombre attendu")},
      {ValueField::Weight, "abc", std::unexpected("Poids : nombre attendu")},
      {ValueField::Weight, "-1", std::unexpected("Poids : valeur positive attendue")},
      {ValueField::Weight, "0", "0.000000"},
      {ValueField::Weight, "-0", "0.000000"},
      {ValueField::Weight, "1,25", "1.250000"},
      {ValueField::Weight, " 12,5 ", "12.500000"},
      {ValueField::Weight, "0.2", "0.200000"},
      {ValueField::Weight, "0.0000005", "0.000000"},
      {ValueField::Weight, "0.0000015", "0.000002"},
      {ValueField::Weight, "1.5e2", "150.000000"},
      {ValueField::Weight, "1,5,0", std::unexpected("Poids : nombre attendu")},
      {ValueField::Weight, "1e999999999999", std::unexpected("Poids : nombre attendu")},
      {ValueField::Weight, "79228162514264337593543950335",
       std::unexpected("Poids : nombre décimal hors limites")},
      {ValueField::WholesalePrice, "-0,01", std::unexpected("Prix d'achat HT : valeur positive attendue")},
      {ValueField::WholesalePrice, "x", std::unexpected("Prix d'achat HT : nombre attendu")},
      {ValueField::WholesalePrice, "3", "3.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validate_value(c.field, c.text), c.expected);
  }
}

// Decimal fields are compared by value, so "1.5" and "1.500000" are equal. If only one side can be
// read there is a change, and if neither can there is none. Reference and EAN13 are compared as
// exact text, where a trailing space or letter case counts.
TEST(Values, SetValueChange) {
  using vrk::records::ValueField;
  struct Case {
    const char* what;
    ValueField field;
    const char* old_text;
    const char* new_text;
    // What counts as empty depends on the field. A weight is empty when blank or numerically zero,
    // "-0e3" included, but the unreadable "n/a" counts as set and is kept. A reference is empty
    // only when blank, so "0" is a real value and is not overwritten.
    bool only_if_empty;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"only if empty: zero weight", ValueField::Weight, "0.000000", "2.000000", true, "2.000000"},
      {"only if empty: weight set", ValueField::Weight, "0.5", "2.000000", true, std::nullopt},
      {"only if empty: weight 0", ValueField::Weight, "0", "2.000000", true, "2.000000"},
      {"only if empty: weight -0e3", ValueField::Weight, "-0e3", "2.000000", true, "2.000000"},
      {"only if empty: weight unreadable", ValueField::Weight, "n/a", "2.000000", true, std::nullopt},
      {"only if empty: empty weight", ValueField::Weight, " ", "2.000000", true, "2.000000"},
      {"only if empty: spaces reference", ValueField::Reference, "   ", "AB", true, "AB"},
      {"only if empty: reference set", ValueField::Reference, "X", "AB", true, std::nullopt},
      {"only if empty: reference 0 is set", ValueField::Reference, "0", "AB", true, std::nullopt},
      {"numerically equal", ValueField::Weight, "1.5", "1.500000", false, std::nullopt},
      {"different weight", ValueField::Weight, "1.5", "1.600000", false, "1.600000"},
      {"old unreadable", ValueField::WholesalePrice, "", "1.000000", false, "1.000000"},
      {"new unreadable", ValueField::WholesalePrice, "2", "", false, ""},
      {"neither readable", ValueField::WholesalePrice, "a", "b", false, std::nullopt},
      {"reference with a trailing space", ValueField::Reference, "AB ", "AB", false, "AB"},
      {"same reference", ValueField::Reference, "AB", "AB", false, std::nullopt},
      {"case counts", ValueField::Ean13, "ab", "AB", false, "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set_value_change(c.field, c.old_text, c.new_text, c.only_if_empty), c.expected);
  }
}
