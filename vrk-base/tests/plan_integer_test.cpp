/*
 * Pins the conversion of decimals to signed 64-bit integers and the checked sum of two such
 * integers. Both answer a validation error quoting the operands when the exact result does not
 * fit, and the conversion also refuses a fractional value.
 */
#include "vrk/base/plan_integer.hpp"

#include <gtest/gtest.h>

#include <limits>

using vrk::base::AppError;
using vrk::base::Decimal;

namespace {

// The value decides, not the spelling: "12.000" and "1e18" pass while "1.5" does not.
// 18446744073709551616 is 2^64, which would become 0 if only its low 64 bits were kept.
TEST(PlanInteger, WholeDecimalsWithinTheSigned64BitRange) {
  const struct Case {
    const char* text;
    std::optional<std::int64_t> value;  // none: refused
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"12.000", 12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775807.0", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"79228162514264337593543950335", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::nullopt},
      {"1e18", 1000000000000000000},
      {"1e19", std::nullopt},
      {"1.5", std::nullopt},
      {"0.0000000000000000000000000001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = Decimal::parse(c.text);
    // Refused texts must parse too, so that the refusal comes from plan_integer and not from the
    // parser.
    ASSERT_TRUE(d);
    auto got = vrk::base::plan_integer(*d, c.text);
    if (c.value) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), AppError::validation("« " + std::string(c.text) + " » : nombre entier attendu"));
    }
  }
}

TEST(PlanInteger, SumsAreCheckedNeverWrapped) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(vrk::base::plan_sum(max - 1, 1), max);
  EXPECT_EQ(vrk::base::plan_sum(min, max), -1);
  EXPECT_EQ(vrk::base::plan_sum(min + 1, -1), min);
  EXPECT_EQ(vrk::base::plan_sum(max, 1).error().text(), "« 9223372036854775807 + 1 » : nombre entier attendu");
  // A negative second operand is shown as a subtraction. Its magnitude, 2^63, does not fit the
  // signed type, and a wrapped sum would give 0.
  EXPECT_EQ(vrk::base::plan_sum(min, min).error().text(),
            "« -9223372036854775808 - 9223372036854775808 » : nombre entier attendu");
}

}  // namespace
