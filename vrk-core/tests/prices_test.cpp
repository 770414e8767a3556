/*
 * Checks price arithmetic from single steps up to the whole operation with its warnings,
 * tax-inclusive price and margin. Most results are compared as text, so the number of decimals
 * counts as well as the value. Arithmetic failures come back as validation errors, distinct from
 * the empty result that stands for an unchanged price.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "vrk/core/prices.hpp"

using namespace vrk::core;
using vrk::records::PriceBase;
using vrk::records::PriceChangeKind;
using W = PriceWarning;

namespace {

// Without a floor, margin_floor stays as PriceOp builds it. A given floor is a percentage of the
// selling price, not of the cost.
PriceOp op(PriceChangeKind change, const char* value, Rounding rounding = Rounding::Cent,
           PriceBase base = PriceBase::Ht, std::optional<const char*> floor = std::nullopt) {
  PriceOp o;
  o.change = change;
  o.value = D(value);
  o.base = base;
  o.rounding = rounding;
  if (floor) o.margin_floor.value = D(*floor);
  return o;
}

// The table loop expects the id 42 back. With the default cost of 0 a positive price has a margin
// of 100.0, and with the default rate of 0 both prices are equal.
ProductPrice product(const char* price, const char* cost = "0", const char* rate = "0") {
  return {42, D(price), D(cost), D(rate)};
}

}  // namespace

TEST(Prices, ApplyRounding) {
  struct Case {
    const char* price;
    Rounding rounding;
    const char* expected;  // text form, scale included
  };
  // X90 and X99 go up to the next price with that ending and keep one that already has it: 12.95
  // is past 12.90 and becomes 13.90. Below zero the direction is still upwards, so -3.50 gives
  // -3.10. Cent rounds halves away from zero and pads nothing: 13.2 stays 13.2.
  const Case cases[] = {
      {"12.345", Rounding::Cent, "12.35"},  {"-1.005", Rounding::Cent, "-1.01"},
      {"12.355", Rounding::Cent, "12.36"},  {"13.2", Rounding::Cent, "13.2"},
      {"12.90", Rounding::X90, "12.90"},    {"12.95", Rounding::X90, "13.90"},
      {"12.00", Rounding::X90, "12.90"},    {"12", Rounding::X90, "12.90"},
      {"0", Rounding::X90, "0.90"},         {"-3.50", Rounding::X90, "-3.10"},
      {"12.991", Rounding::X99, "13.99"},   {"12.99", Rounding::X99, "12.99"},
      {"12.000001", Rounding::X99, "12.99"}, {"12.9900001", Rounding::X99, "13.99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price);
    const auto r = apply_rounding(D(c.price), c.rounding);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->to_string(), c.expected);
  }
}

TEST(Prices, TaxConversions) {
  // 11.90 / 1.20 is 9.91666…, held at six decimals as 9.916667; the way back gives 11.9000004,
  // rounded to 11.900000.
  EXPECT_EQ(price_without_tax(D("11.90"), D("20"))->to_string(), "9.916667");
  EXPECT_EQ(price_with_tax(D("9.916667"), D("20"))->to_string(), "11.900000");
  EXPECT_EQ(price_with_tax(D("10.000000"), D("20"))->to_string(), "12.000000");
  EXPECT_EQ(price_with_tax(D("10"), D("5.5"))->to_string(), "10.55");
  EXPECT_EQ(price_without_tax(D("12"), D("0"))->to_string(), "12");
  // A tax rate of -100 would divide by zero: an error, never undefined behaviour.
  const auto bad = price_without_tax(D("10"), D("-100"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), vrk::base::AppError::validation("division par zéro"));
}

TEST(Prices, ApplyPriceChange) {
  EXPECT_EQ(apply_price_change(D("12.00"), op(PriceChangeKind::Percent, "10"))->to_string(), "13.20");
  EXPECT_EQ(apply_price_change(D("12.00"), op(PriceChangeKind::Percent, "-10"))->to_string(), "10.80");
  EXPECT_EQ(apply_price_change(D("12.00"), op(PriceChangeKind::Amount, "-2.5"))->to_string(), "9.50");
  EXPECT_EQ(apply_price_change(D("12.00"), op(PriceChangeKind::Set, "7.1"))->to_string(), "7.1");
}

TEST(Prices, ApplyPriceOpTable) {
  struct Expected {
    // Compared as a vector, so order counts: NotPositive and RaisedToFloor come before BigChange.
    std::vector<W> warnings;
    const char* before;
    const char* after;
    // With a Ttc base, change and rounding act on the price with tax and the other follows: 10.00
    // at 20 % is 12.00, X90 makes it 12.90, and 12.90 / 1.20 gives 10.75.
    const char* after_ttc;
    // Taken on the selling price, with one decimal: (11 - 8) / 11 gives 27.3. A price of zero or
    // less has no margin.
    const char* margin;
  };
  struct Case {
    const char* what;
    ProductPrice product;
    PriceOp op;
    std::optional<Expected> expected;
  };
  // A margin floor sets the lowest price at cost / (1 - floor / 100): 8 / 0.75 is 10.67, so 10 is
  // raised and 11 stays. A floor of 100 would divide by zero and 120 would give a negative price,
  // so both are ignored, as is a floor without a cost. BigChange needs a move of more than 50 %,
  // and an old price of 0 gives no percentage to judge.
  const Case cases[] = {
      {"percent, cent", product("12.00"), op(PriceChangeKind::Percent, "10"),
       Expected{{}, "12.000000", "13.200000", "13.200000", "100.0"}},
      {"percent, x90", product("12.00"), op(PriceChangeKind::Percent, "10", Rounding::X90),
       Expected{{}, "12.000000", "13.900000", "13.900000", "100.0"}},
      {"percent, x99", product("12.00"), op(PriceChangeKind::Percent, "10", Rounding::X99),
       Expected{{}, "12.000000", "13.990000", "13.990000", "100.0"}},
      {"ttc base, x90", product("10.00", "0", "20"), op(PriceChangeKind::Percent, "0", Rounding::X90, PriceBase::Ttc),
       Expected{{}, "10.000000", "10.750000", "12.900000", "100.0"}},
      {"unchanged, cent", product("10.00"), op(PriceChangeKind::Percent, "0"), std::nullopt},
      {"unchanged, x90", product("12.90"), op(PriceChangeKind::Percent, "0", Rounding::X90), std::nullopt},
      {"set 0", product("10.00"), op(PriceChangeKind::Set, "0"),
       Expected{{W::NotPositive, W::BigChange}, "10.000000", "0.000000", "0.000000", "none"}},
      {"set 15: exactly 50 %", product("10.00"), op(PriceChangeKind::Set, "15"),
       Expected{{}, "10.000000", "15.000000", "15.000000", "100.0"}},
      {"set 15.01", product("10.00"), op(PriceChangeKind::Set, "15.01"),
       Expected{{W::BigChange}, "10.000000", "15.010000", "15.010000", "100.0"}},
      {"old price 0", product("0"), op(PriceChangeKind::Set, "5"),
       Expected{{}, "0.000000", "5.000000", "5.000000", "100.0"}},
      {"raised to floor", product("12", "8"), op(PriceChangeKind::Set, "10", Rounding::Cent, PriceBase::Ht, "25"),
       Expected{{W::RaisedToFloor}, "12.000000", "10.670000", "10.670000", "25.0"}},
      {"floor of 100", product("12", "8"), op(PriceChangeKind::Set, "10", Rounding::Cent, PriceBase::Ht, "100"),
       Expected{{}, "12.000000", "10.000000", "10.000000", "20.0"}},
      {"floor of 120", product("12", "8"), op(PriceChangeKind::Set, "10", Rounding::Cent, PriceBase::Ht, "120"),
       Expected{{}, "12.000000", "10.000000", "10.000000", "20.0"}},
      {"floor without cost", product("12", "0"), op(PriceChangeKind::Set, "10", Rounding::Cent, PriceBase::Ht, "25"),
       Expected{{}, "12.000000", "10.000000", "10.000000", "100.0"}},
      {"floor not reached", product("12", "8"), op(PriceChangeKind::Set, "11", Rounding::Cent, PriceBase::Ht, "25"),
       Expected{{}, "12.000000", "11.000000", "11.000000", "27.3"}},
      {"below cost", product("10", "8"), op(PriceChangeKind::Set, "7"),
       Expected{{W::BelowCost}, "10.000000", "7.000000", "7.000000", "-14.3"}},
      {"negative is not below cost", product("10", "8"), op(PriceChangeKind::Set, "-1"),
       Expected{{W::NotPositive, W::BigChange}, "10.000000", "-1.000000", "-1.000000", "none"}},
      {"raised to floor, still a big change", product("100", "8"),
       op(PriceChangeKind::Set, "1", Rounding::Cent, PriceBase::Ht, "25"),
       Expected{{W::RaisedToFloor, W::BigChange}, "100.000000", "10.670000", "10.670000", "25.0"}},
      // The old price is held half away from zero: 10.0000005 becomes 10.000001, not 10.000000.
      {"old price with 7 decimals", product("10.0000005"), op(PriceChangeKind::Set, "10"),
       Expected{{}, "10.000001", "10.000000", "10.000000", "100.0"}},
      {"ttc keeps 6 decimals", product("9.916667", "0", "20"), op(PriceChangeKind::Amount, "1", Rounding::Cent, PriceBase::Ttc),
       Expected{{}, "9.916667", "10.750000", "12.900000", "100.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = apply_price_op(c.product, c.op);
    ASSERT_TRUE(r.has_value()) << vrk::base::app_error_display(r.error());
    // The outer layer tells success from error, the inner one a changed price from an unchanged
    // one; both must be settled before the double dereference below.
    ASSERT_EQ(r->has_value(), c.expected.has_value());
    if (!c.expected) continue;
    const PriceResult& got = **r;
    EXPECT_EQ(got.warnings, c.expected->warnings);
    EXPECT_EQ(got.id, 42u);
    EXPECT_EQ(got.before.to_string(), c.expected->before);
    EXPECT_EQ(got.after.to_string(), c.expected->after);
    EXPECT_EQ(got.after_ttc.to_string(), c.expected->after_ttc);
    EXPECT_EQ(text_of(got.margin), c.expected->margin);
  }
}

TEST(Prices, ArithmeticOutOfRangeIsAnError) {
  // A typed value at the top of the decimal range: the percentage overflows.
  const auto r = apply_price_op(product("79228162514264337593543950335"),
                                op(PriceChangeKind::Percent, "79228162514264337593543950335"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), vrk::base::AppError::validation("nombre décimal hors limites"));
  // At a rate of -100 the price with tax is 0, and going back to a price without tax divides by
  // zero.
  const auto ttc = apply_price_op(product("10", "0", "-100"), op(PriceChangeKind::Percent, "5", Rounding::Cent, PriceBase::Ttc));
  ASSERT_FALSE(ttc.has_value());
  EXPECT_EQ(ttc.error().kind(), vrk::base::AppError::Kind::Validation);
}
