/*
 * Checks Decimal mostly through its text form: a table gives inputs and the exact text expected,
 * dec turns literals into values, text_of turns a result back into text, and the two are compared.
 * Text is compared rather than values because equality ignores the scale, so 19.9 and 19.90 would
 * pass for each other. Rounding is checked twice, by a fixed table and by a sweep that sets
 * round_dp against rounded_text, which works on the digits as characters. Error messages and
 * construction limits are checked apart from the tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/decimal.hpp"

using vrk::base::Decimal;
using vrk::base::RoundingStrategy;

namespace {

// The largest mantissa, 29 digits long. It lives at namespace scope, so the c_str() pointers the
// parse table takes from it stay valid while that test runs.
const std::string max96 = "79228162514264337593543950335";  // 2^96 - 1

// For literals that are expected to parse. ASSERT would need a function returning void, so a
// refused text is reported with EXPECT and the test goes on with a default Decimal; mismatches
// that follow may be only its consequence.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

// "!" stands for an error or a refusal.
std::string text_of(const vrk::base::Result<Decimal>& r) { return r ? r->to_string() : "!"; }
// The second overload lets plain optionals be compared with the same kind of expected string as
// results that carry an error.
std::string text_of(const std::optional<Decimal>& r) { return r ? r->to_string() : "!"; }

// Accepted rows also fix the scale: 1.50e1 moves the point by one and keeps the remaining zero,
// giving 15.0. When the digits exceed the mantissa, a decimal place is given up:
// 7.92281625142643375935439503355 at 28 places would round to one above the largest mantissa, so
// it is held at 27 places and ends in 034. An integer has no place to give up, so
// 79228162514264337593543950335.5, which rounds past the limit, is refused.
TEST(DecimalTest, ParseTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A huge exponent is refused on 1 but accepted on 0, whose value is zero whatever the exponent.
  const Case cases[] = {
      {"19.90", "19.90"}, {"12", "12"}, {"0.5", "0.5"}, {".5", "0.5"}, {"5.", "5"},
      {"+1.50", "1.50"}, {"-3", "-3"}, {"-0", "0"}, {"-0.00", "0.00"}, {"007.10", "7.10"},
      {"1_000.5", "1000.5"}, {"1__0", "10"}, {"1_000_000", "1000000"},
      {"1e1", "10"}, {"1e2", "100"}, {"1.5e3", "1500"}, {"25E-2", "0.25"}, {"1.50e1", "15.0"},
      {"1e+2", "100"}, {"-2.5e-1", "-0.25"}, {"0e999999999", "0"},
      {max96.c_str(), max96.c_str()}, {"7.9e28", "79000000000000000000000000000"},
      // 28 decimals kept; the 29th rounds up from 5.
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000014", "0.0000000000000000000000000001"},
      {"1.99999999999999999999999999999", "2.0000000000000000000000000000"},
      {"1.000000000000000000000000000049999", "1.0000000000000000000000000000"},
      // More digits than the mantissa holds next to the integer part.
      {"7.92281625142643375935439503354", "7.9228162514264337593543950335"},
      {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
      {"12.3456789012345678901234567890123", "12.345678901234567890123456789"},
      {"12.34567890123456789012345678951", "12.345678901234567890123456790"},
      // Scientific input beyond 28 places is rounded to 28.
      {"1.5e-28", "0.0000000000000000000000000002"},
      {"1.4e-28", "0.0000000000000000000000000001"},
      {"1e-30", "0.0000000000000000000000000000"},
      // Refused.
      {"", "!"}, {" 1", "!"}, {"1 ", "!"}, {"10,5", "!"}, {"abc", "!"}, {".", "!"}, {"-", "!"},
      {"+", "!"}, {"1.2.3", "!"}, {"_1", "!"}, {"1_", "!"}, {"1_.5", "!"}, {"1._5", "!"},
      {"--1", "!"}, {"1e", "!"}, {"e1", "!"}, {"1e2.5", "!"}, {"1e_2", "!"}, {"0x10", "!"},
      {"79228162514264337593543950336", "!"}, {"99999999999999999999999999999", "!"},
      {"79228162514264337593543950335.5", "!"}, {"1e29", "!"}, {"1e999999999999", "!"},
      {"NaN", "!"}, {"inf", "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse(c.text)), c.expected) << c.text;
}

// Short plain texts are read without the general path; "e0" sends the same number through
// it, which must give the same mantissa, scale and sign.
TEST(DecimalTest, ShortTextsReadAsTheGeneralPath) {
  // The texts run up to and past what 64 bits hold: 18446744073709551615 is the largest 64-bit
  // value and 99999999999999999999 lies above it. Signed zeros, a missing digit on either side of
  // the point and long runs of leading zeros are included too.
  for (const char* t : {"0", "-0", "+0", "0.000", "-0.000", "19.90", "007.10", ".5", "5.", "-.5", "+5.",
                        "-1234.5678", "12.500000", "1234567890123456789", "9999999999999999999",
                        "999999999999999999.9", ".9999999999999999999", "0.0000000000000000001",
                        "-9999999999999999999", "18446744073709551615", "99999999999999999999",
                        "1.00000000000000000000000000005", "000000000000000000001.5"}) {
    const auto fast = Decimal::parse(t);
    const auto general = Decimal::parse(std::string(t) + "e0");
    // Both must hold a value before they are dereferenced below.
    ASSERT_TRUE(fast.has_value()) << t;
    ASSERT_TRUE(general.has_value()) << t;
    // Mantissa, scale and sign are compared one by one because Decimal equality ignores the scale
    // and would let 0.000 match 0. EXPECT_TRUE needs no way to print the wide mantissa type.
    EXPECT_TRUE(fast->mantissa() == general->mantissa()) << t;
    EXPECT_EQ(fast->scale(), general->scale()) << t;
    EXPECT_EQ(fast->is_negative(), general->is_negative()) << t;
  }
}

// These texts are already in the form to_string writes, with a digit before the point, no plus
// sign and no surplus leading zeros, so each must come back unchanged, trailing zeros included.
TEST(DecimalTest, TextRoundTrips) {
  for (const char* t : {"0", "0.00", "5", "-5", "19.90", "0.000012", "-0.1", "12.500000",
                        "0.0000000000000000000000000001", "7.9228162514264337593543950335",
                        "79228162514264337593543950335", "-79228162514264337593543950335"}) {
    EXPECT_EQ(dec(t).to_string(), t);
    EXPECT_EQ(text_of(Decimal::parse(dec(t).to_string())), t);
  }
}

// A sum of nonzero operands keeps the larger scale, 1.00 - 1 giving 0.00, and a product adds the
// scales, 0.5 * 0.2 giving 0.10. A quotient stops where it is exact, 15 / 2 giving 7.5, or is
// rounded at 28 places or where the mantissa is full. Adding 0.5 to max96 lands on a half beside
// an odd digit, which rounds up to 2^96 and no longer fits, whereas 0.4 rounds down and fits.
TEST(DecimalTest, ArithmeticTable) {
  enum Op { Add, Sub, Mul, Div };
  struct Case {
    // Held as std::string because a row such as "-" + max96 is built at run time, and a pointer
    // into that temporary would dangle.
    std::string a;
    Op op;
    std::string b;
    std::string expected;
  };
  const Case cases[] = {
      {"0.00", Add, "5", "5"},  // a zero operand gives the other unchanged
      {"5", Add, "0.00", "5"},
      {"0.00", Sub, "5", "-5"},
      {"1.5", Add, "2.25", "3.75"},
      {"1.00", Sub, "1", "0.00"},
      {"-1.5", Add, "1.25", "-0.25"},
      {"100", Add, "5.5", "105.5"},
      {"1.1", Mul, "1.1", "1.21"},
      {"0.5", Mul, "0.2", "0.10"},
      {"0.00", Mul, "5", "0.00"},
      {"-2", Mul, "3.0", "-6.0"},
      {"12.00", Div, "2", "6.00"},
      {"15", Div, "2", "7.5"},
      {"1", Div, "3", "0.3333333333333333333333333333"},
      {"2", Div, "3", "0.6666666666666666666666666667"},
      {"10", Div, "3", "3.3333333333333333333333333333"},
      {"100", Div, "3", "33.333333333333333333333333333"},
      {"12", Div, "0.5", "24"},
      {"-7.5", Div, "2.5", "-3"},
      {"0.00", Div, "5", "0.00"},
      {"1", Div, "8", "0.125"},
      {"0.0000000000000000000000000001", Mul, "0.1", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", Div, "2", "0.0000000000000000000000000002"},  // half to even
      {"0.0000000000000000000000000001", Div, "2", "0.0000000000000000000000000000"},
      {max96, Mul, "0.1", "7922816251426433759354395033.5"},
      {max96, Add, "0.4", max96},  // exact result needs 97 bits: rounded back to the integer
      // Overflow is an error value.
      {max96, Add, "1", "!"},
      {max96, Add, "0.5", "!"},
      {"-" + max96, Sub, "1", "!"},
      {max96, Mul, "2", "!"},
      {max96, Div, "0.1", "!"},
      {"1", Div, "0", "!"},
      {"0", Div, "0.00", "!"},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    const auto r = c.op == Add ? a.add(b) : c.op == Sub ? a.sub(b) : c.op == Mul ? a.mul(b) : a.div(b);
    // The operation prints as its number in the enum, from 0 for Add to 3 for Div.
    EXPECT_EQ(text_of(r), c.expected) << c.a << " op" << c.op << " " << c.b;
  }
  // The table reduces every failure to one mark, so the messages that tell division by zero from
  // overflow are checked here.
  EXPECT_EQ(dec("1").div(dec("0")).error().text(), "division par zéro");
  EXPECT_EQ(dec(max96).add(dec("1")).error().text(), "nombre décimal hors limites");
}

// The catalog cache's derived values: tax-inclusive price at scale 6, margin at scale 1.
TEST(DecimalTest, DerivedCatalogValues) {
  struct Case {
    const char* price;
    // A percentage: 5.5 multiplies the price by 105.5 / 100.
    const char* tax_rate;
    const char* wholesale;
    const char* ttc;
    const char* margin;  // "NULL" when the price is zero
  };
  // Several rows sit on a half to fix the rounding as nearest even. A price of 8 with a cost of
  // 7.5 gives 0.5 * 100 / 8 = 6.25, shown as 6.2, while a cost of 7.3 gives 8.75, shown as 8.8.
  // Likewise 0.0000125 goes down to 0.000012 and 0.0000135 up to 0.000014.
  const Case cases[] = {
      {"10", "20", "4", "12.000000", "60.0"},
      {"19.9", "5.5", "19.9", "20.994500", "0.0"},
      {"0.0000125", "0", "0", "0.000012", "100.0"},
      {"0.0000135", "0", "0", "0.000014", "100.0"},
      {"8", "20", "7.5", "9.600000", "6.2"},
      {"8", "20", "7.3", "9.600000", "8.8"},
      {"10", "20", "12", "12.000000", "-20.0"},
      {"3", "0", "2", "3.000000", "33.3"},
      {"0.00", "20", "5", "0.000000", "NULL"},
  };
  const Decimal hundred = Decimal::from_int(100);
  for (const auto& c : cases) {
    const Decimal price = dec(c.price), rate = dec(c.tax_rate), cost = dec(c.wholesale);
    // GCC 12's std::expected has no and_then: each step is checked by hand.
    std::string ttc = "!";
    // round_dp must come before with_scale. The first rounds halves to even, the second only pads
    // with zeros once the digits fit; alone, with_scale rounds halves away from zero and would
    // turn 0.0000125 into 0.000013. If a step fails, the text stays "!" and the comparison reports
    // it.
    if (auto f = hundred.add(rate))
      if (auto p = price.mul(*f))
        if (auto q = p->div(hundred))
          if (auto r = q->round_dp(6).with_scale(6)) ttc = r->to_string();
    EXPECT_EQ(ttc, c.ttc) << c.price;
    std::string margin = "NULL";
    // A zero price would make the division fail, so it keeps "NULL". For other prices the text is
    // first set to the failure mark, so that a failed step can't pass for a missing margin.
    if (!price.is_zero()) {
      margin = "!";
      if (auto d = price.sub(cost))
        if (auto m = d->mul(hundred))
          if (auto q = m->div(price))
            if (auto r = q->round_dp(1).with_scale(1)) margin = r->to_string();
    }
    EXPECT_EQ(margin, c.margin) << c.price;
  }
}

// The three Midpoint strategies part only where the dropped digits are exactly half: 12.345 to 2
// places gives 12.34 to even or toward zero, but 12.35 away from zero. The other four go by
// direction, however small the dropped part: 12.341 away from zero gives 12.35, and -3.99 toward
// positive infinity gives -3.
TEST(DecimalTest, RoundingStrategies) {
  using S = RoundingStrategy;
  struct Case {
    const char* value;
    unsigned places;
    S strategy;
    const char* expected;
  };
  const Case cases[] = {
      {"12.345", 2, S::MidpointNearestEven, "12.34"},
      {"12.355", 2, S::MidpointNearestEven, "12.36"},
      {"6.25", 1, S::MidpointNearestEven, "6.2"},
      {"8.75", 1, S::MidpointNearestEven, "8.8"},
      {"12.3451", 2, S::MidpointNearestEven, "12.35"},
      {"12.345", 2, S::MidpointAwayFromZero, "12.35"},
      {"-1.005", 2, S::MidpointAwayFromZero, "-1.01"},
      {"12.345", 2, S::MidpointTowardZero, "12.34"},
      {"12.3451", 2, S::MidpointTowardZero, "12.35"},
      {"12.349", 2, S::ToZero, "12.34"},
      {"-12.349", 2, S::ToZero, "-12.34"},
      {"12.341", 2, S::AwayFromZero, "12.35"},
      {"-12.341", 2, S::AwayFromZero, "-12.35"},
      {"10.6666", 2, S::AwayFromZero, "10.67"},
      {"12.95", 0, S::ToNegativeInfinity, "12"},
      {"-3.50", 0, S::ToNegativeInfinity, "-4"},
      {"3.01", 0, S::ToPositiveInfinity, "4"},
      {"-3.99", 0, S::ToPositiveInfinity, "-3"},
      {"1.5", 2, S::MidpointNearestEven, "1.5"},  // fewer places: unchanged
      {"0.0000125", 6, S::MidpointNearestEven, "0.000012"},
      {"-0.004", 2, S::MidpointNearestEven, "0.00"},  // no negative zero
      {"7922816251426433759354395033.5", 0, S::MidpointNearestEven, "7922816251426433759354395034"},
      // Long drops: 19, 20 and 28 digits, the half and a last digit far beyond it.
      {"0.5000000000000000000000000000", 0, S::MidpointNearestEven, "0"},
      {"1.5000000000000000000000000000", 0, S::MidpointNearestEven, "2"},
      {"1.5000000000000000000000000001", 0, S::MidpointTowardZero, "2"},
      {"-2.5000000000000000000000000000", 0, S::MidpointAwayFromZero, "-3"},
      {"0.0000000000000000000000000001", 0, S::AwayFromZero, "1"},
      {"-0.0000000000000000000000000001", 0, S::ToNegativeInfinity, "-1"},
      {"-0.0000000000000000000000000001", 0, S::ToPositiveInfinity, "0"},
      {"7.9228162514264337593543950335", 0, S::MidpointNearestEven, "8"},
      {"7.9228162514264337593543950335", 8, S::ToZero, "7.92281625"},
      {"792281625.14264337593543950335", 0, S::MidpointNearestEven, "792281625"},
      {"79228162.514264337593543950335", 1, S::MidpointAwayFromZero, "79228162.5"},
      {"1.23456789012345678950", 0, S::MidpointNearestEven, "1"},
      {"3.50000000000000000000", 0, S::MidpointNearestEven, "4"},
      {"3.45000000000000000000", 1, S::MidpointNearestEven, "3.4"},
      {"3.4500000000000000000", 1, S::MidpointNearestEven, "3.4"},
      {"3.4500000000000000001", 1, S::MidpointNearestEven, "3.5"},
      {"79228162514264337593543950.335", 0, S::MidpointNearestEven, "79228162514264337593543950"},
      {"7922816251426433759354395.0335", 2, S::AwayFromZero, "7922816251426433759354395.04"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dec(c.value).round_dp(c.places, c.strategy).to_string(), c.expected) << c.value;
}

// The rounding of a value's decimal text, digit by digit: what round_dp must agree with for
// every mantissa width and number of dropped digits.
std::string rounded_text(const std::string& text, unsigned places, RoundingStrategy s) {
  const bool negative = text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0);
  const auto point = digits.find('.');
  const std::size_t decimals = point == std::string::npos ? 0 : digits.size() - point - 1;
  if (point != std::string::npos) digits.erase(point, 1);
  if (decimals <= places) return text;
  // At least one digit is dropped from here on, so dropped[0] exists.
  const std::string dropped = digits.substr(digits.size() - (decimals - places));
  std::string kept = digits.substr(0, digits.size() - dropped.size());
  const bool zero = dropped.find_first_not_of('0') == std::string::npos;
  // Exactly half means a 5 followed by nothing but zeros. "500" is half, "501" is above, and "499"
  // is neither.
  const bool half = dropped[0] == '5' && dropped.find_first_not_of('0', 1) == std::string::npos;
  const bool above = !zero && !half && dropped[0] >= '5';
  const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
  using S = RoundingStrategy;
  bool up = false;
  // When only zeros are dropped the value is exact and must not move; without this test
  // AwayFromZero would turn 3.00 into 4.
  if (!zero) switch (s) {
      case S::MidpointNearestEven: up = above || (half && odd); break;
      case S::MidpointAwayFromZero: up = above || half; break;
      case S::MidpointTowardZero: up = above; break;
      case S::ToZero: up = false; break;
      case S::AwayFromZero: up = true; break;
      case S::ToNegativeInfinity: up = negative; break;
      case S::ToPositiveInfinity: up = !negative; break;
    }
  if (kept.empty()) kept = "0";
  if (up) {
    // Carries through trailing nines: "199" becomes "200", and "999" turns to "000" and then gains
    // a leading 1.
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  if (places > 0) {
    // Pads so that a digit stands before the point: "5" with 2 places becomes "005", then "0.05".
    if (kept.size() <= places) kept.insert(0, places + 1 - kept.size(), '0');
    kept.insert(kept.size() - places, ".");
  }
  const auto nonzero = kept.find_first_not_of("0.");
  if (nonzero == std::string::npos) return kept;  // no negative zero
  // Strips surplus leading zeros but leaves one integer digit. The upper bound is the index of the
  // last integer digit: for "00.05" with 2 places it is 5 - 2 - 2 = 1, which leaves "0.05".
  const auto lead = std::min(kept.find_first_not_of('0'), kept.size() - places - (places > 0 ? 2 : 1));
  kept.erase(0, lead);
  return (negative ? "-" : "") + kept;
}

// Goes through mantissas, scales, signs, smaller place counts and all seven strategies, and
// expects round_dp to print what the digit version writes.
TEST(DecimalTest, RoundingAgreesWithTheDigitsForEveryWidth) {
  using S = RoundingStrategy;
  const S strategies[] = {S::MidpointNearestEven, S::MidpointAwayFromZero, S::MidpointTowardZero, S::ToZero,
                          S::AwayFromZero,        S::ToNegativeInfinity,   S::ToPositiveInfinity};
  // Mantissas of 1 to 29 digits: runs of one digit, halves, and the largest one.
  std::vector<std::string> mantissas = {max96, "5", "15", "25", "49", "50", "51", "95", "99"};
  for (std::size_t n = 2; n <= 28; ++n) {
    mantissas.push_back(std::string(n, '9'));
    mantissas.push_back("5" + std::string(n - 1, '0'));
    mantissas.push_back("1" + std::string(n - 2, '0') + "5");
    mantissas.push_back("4" + std::string(n - 1, '9'));
    std::string mixed;
    // Digit i is (7i + n) mod 10, so neighbouring digits differ and each length starts elsewhere.
    // A leading zero, as for n = 10, is replaced by 1 below to keep n significant digits.
    for (std::size_t i = 0; i < n; ++i) mixed += static_cast<char>('0' + (i * 7 + n) % 10);
    mantissas.push_back(mixed.front() == '0' ? "1" + mixed.substr(1) : mixed);
  }
  int checked = 0;
  for (const auto& m : mantissas)
    for (unsigned scale = 0; scale <= 28; ++scale)
      for (const bool negative : {false, true}) {
        std::string text = m;
        if (scale > 0) {
          // Sets the point scale digits from the right, padding first where needed: "15" at scale
          // 3 becomes "0015", then "0.015".
          if (text.size() <= scale) text.insert(0, scale + 1 - text.size(), '0');
          text.insert(text.size() - scale, ".");
        }
        if (negative) text.insert(0, "-");
        const auto value = Decimal::parse(text);
        if (!value || value->to_string() != text) continue;  // beyond 96 bits at this scale
        // Stops below the scale, so each comparison drops at least one digit.
        for (unsigned places = 0; places < scale; ++places)
          for (const S s : strategies) {
            ++checked;
            ASSERT_EQ(value->round_dp(places, s).to_string(), rounded_text(text, places, s))
                << text << " to " << places << " strategy " << static_cast<int>(s);
          }
      }
  // Guards against a sweep that skips its values and passes without comparing much.
  EXPECT_GT(checked, 10000);
}

// with_scale pads with zeros or rounds to reach the exact number of decimals, and refuses when it
// can't: max96 with one decimal would need a mantissa ten times too large, and 29 exceeds the
// largest scale of 28. normalized removes trailing zeros after the point only, so 100 stays 100.
TEST(DecimalTest, HeldWithExactlyNDecimals) {
  EXPECT_EQ(text_of(dec("12.5").with_scale(6)), "12.500000");
  EXPECT_EQ(text_of(dec("5").with_scale(0)), "5");
  EXPECT_EQ(text_of(dec("1.0000005").with_scale(6)), "1.000001");  // half away from zero
  EXPECT_EQ(text_of(dec("1.0000005").with_scale(6, RoundingStrategy::MidpointNearestEven)), "1.000000");
  EXPECT_EQ(text_of(dec(max96).with_scale(1)), "!");
  EXPECT_EQ(text_of(dec("1").with_scale(29)), "!");
  EXPECT_EQ(dec("12.50").normalized().to_string(), "12.5");
  EXPECT_EQ(dec("100").normalized().to_string(), "100");
}

TEST(DecimalTest, ComparisonsIgnoreScale) {
  EXPECT_EQ(dec("19.90"), dec("19.9"));
  EXPECT_EQ(dec("0.00"), dec("-0"));
  EXPECT_EQ(dec("1"), dec("1.000000"));
  EXPECT_LT(dec("-1"), dec("0"));
  EXPECT_LT(dec("-0.5"), dec("-0.4"));
  EXPECT_GT(dec("1.01"), dec("1.009"));
  // Scaling max96 by ten to line the two up would exceed 96 bits, so this needs a comparison that
  // copes with wider numbers.
  EXPECT_LT(dec("7922816251426433759354395033.5"), dec(max96));
  EXPECT_NE(dec("0.1"), dec("0.01"));
  EXPECT_EQ(dec("-2.50").abs().to_string(), "2.50");
  EXPECT_EQ((-dec("0.00")).to_string(), "0.00");
  EXPECT_TRUE((-dec("2")).is_negative());
  // 1250.25 has an exact binary form, so no rounding enters the comparison.
  EXPECT_DOUBLE_EQ(dec("1250.25").to_double(), 1250.25);
  EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it can't be obtained by negating
  // within int64_t.
  EXPECT_EQ(Decimal::from_int(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_uint(UINT64_MAX).to_string(), "18446744073709551615");
  // One step past each limit: a mantissa of 2^96, then a scale of 29.
  EXPECT_FALSE(Decimal::from_parts(static_cast<Decimal::Mantissa>(1) << 96, 0, false));
  EXPECT_FALSE(Decimal::from_parts(1, 29, false));
  EXPECT_EQ(Decimal::from_parts(1999, 3, true)->to_string(), "-1.999");
}

}  // namespace
