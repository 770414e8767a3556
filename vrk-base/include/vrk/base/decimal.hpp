#pragma once
// Exact decimal numbers for prices, rates, amounts and weights.
//
// A Decimal is a sign, a 96-bit unsigned mantissa and a scale of 0 to 28 digits after the
// point: the value is (-1)^sign * mantissa / 10^scale. The scale is part of the value's
// identity for its text form ("19.90" stays "19.90") but not for comparisons (19.90 == 19.9).
//
//   Decimal price = *Decimal::parse("19.90");            // std::optional<Decimal>
//   VRK_TRY(sum, price.add(Decimal::from_int(5)));          // 24.90, or its AppError returned
//   sum.round_dp(1).to_string();                           // "24.9" (half to even)
//   sum.with_scale(6)->to_string();                        // "24.900000"
//   (GCC 12's std::expected has no and_then: check each step.)
//
// Arithmetic never has undefined behaviour: a result beyond the 96-bit mantissa, or a
// division by zero, is an AppError (Validation) value.
//   add/sub: the larger scale; a zero operand gives the other operand unchanged (0.00 + 5 = 5).
//   mul:     the sum of the scales.
//   div:     the dividend's scale minus the divisor's (at least 0), extended digit by digit
//            until the quotient is exact or the mantissa holds no further digit, at most 28
//            after the point; the last digit is rounded half to even (1 / 3 = 0.333…3, 28 threes).
// When an exact add/sub/mul result needs more than 96 bits or more than 28 decimals, digits
// after the point are dropped (half to even) until it fits; only then does it overflow.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/error.hpp"

namespace vrk::base {

// How a value that does not fit the kept places is brought to them.
enum class RoundingStrategy : std::uint8_t {
  MidpointNearestEven,   // half to even (the default everywhere)
  MidpointAwayFromZero,  // half away from zero: 12.345 -> 12.35, -1.005 -> -1.01
  MidpointTowardZero,    // half toward zero
  ToZero,                // truncate
  AwayFromZero,          // any dropped digit rounds the magnitude up
  ToNegativeInfinity,    // floor
  ToPositiveInfinity,    // ceiling
};

class Decimal {
public:
  using Mantissa = unsigned __int128;  // only the low 96 bits are ever used
  static constexpr std::uint32_t max_scale = 28;

  constexpr Decimal() = default;  // 0, scale 0

  static Decimal from_int(std::int64_t v);
  static Decimal from_uint(std::uint64_t v);
  // nullopt when the mantissa needs more than 96 bits or the scale exceeds 28.
  static std::optional<Decimal> from_parts(Mantissa mantissa, std::uint32_t scale, bool negative);

  // Reads "[+|-]digits[.digits]" (".5" and "5." too; "_" between digits ignored); more than 28
  // decimals, or more than the mantissa holds, are rounded on the next digit (5 to 9 rounds the
  // last kept digit up). A text that is not such a number but holds an e or E is read as
  // mantissa, e, signed whole exponent ("1.5e3" = 1500, "25E-2" = 0.25, "1e1" = 10). nullopt
  // for anything else: empty text, spaces, "10,5", an integer part beyond 96 bits.
  static std::optional<Decimal> parse(std::string_view text);

  // Plain notation with exactly scale() digits after the point, "-" when negative.
  std::string to_string() const;
  void append_to(std::string& out) const;

  std::uint32_t scale() const { return scale_; }
  Mantissa mantissa() const { return (static_cast<Mantissa>(hi_) << 64) | lo_; }
  bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  bool is_negative() const { return negative_; }  // never true for zero

  Decimal operator-() const;
  Decimal abs() const;

  Result<Decimal> add(const Decimal& other) const;
  Result<Decimal> sub(const Decimal& other) const;
  Result<Decimal> mul(const Decimal& other) const;
  Result<Decimal> div(const Decimal& other) const;

  // "Rounded to n places": a value with at most n decimals is returned unchanged.
  Decimal round_dp(std::uint32_t places,
                   RoundingStrategy strategy = RoundingStrategy::MidpointNearestEven) const;
  // "Held with exactly n decimals": trailing zeros added, or extra decimals rounded away.
  // Fails when n > 28 or the widened mantissa needs more than 96 bits.
  Result<Decimal> with_scale(std::uint32_t places,
                             RoundingStrategy strategy = RoundingStrategy::MidpointAwayFromZero) const;
  // The same value with the trailing zeros after the point removed (12.50 -> 12.5).
  Decimal normalized() const;

  // Nearest double, for the few aggregates that the page receives as floating point.
  double to_double() const;

  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

private:
  Decimal(Mantissa m, std::uint32_t scale, bool negative);

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace vrk::base
