/*
 * Converts exact decimals to 64-bit integers and adds such integers, returning a validation error
 * that quotes the offending input instead of rounding or wrapping.
 */
#include "vrk/base/plan_integer.hpp"

#include <limits>

namespace vrk::base {

AppError integer_expected(std::string_view text) {
  return AppError::validation("« " + std::string(text) + " » : nombre entier attendu");
}

Result<std::int64_t> plan_integer(const Decimal& value, std::string_view text) {
  if (value.round_dp(0) != value) return std::unexpected(integer_expected(text));
  auto whole = value.with_scale(0);
  if (!whole) return std::unexpected(integer_expected(text));
  const Decimal::Mantissa m = whole->mantissa();
  constexpr auto max = static_cast<Decimal::Mantissa>(std::numeric_limits<std::int64_t>::max());
  if (whole->is_negative()) {
    // The negative range reaches one further: magnitude 9223372036854775808 is accepted, and
    // negating it in 128 bits avoids overflow.
    if (m > max + 1) return std::unexpected(integer_expected(text));
    return static_cast<std::int64_t>(-static_cast<__int128>(m));
  }
  if (m > max) return std::unexpected(integer_expected(text));
  return static_cast<std::int64_t>(m);
}

Result<std::int64_t> plan_sum(std::int64_t current, std::int64_t delta) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(current, delta, &sum)) return sum;
  // Unsigned negation yields the magnitude even for the minimum, where -delta would overflow; a
  // delta of -5 prints as " - 5".
  const std::uint64_t magnitude =
      delta < 0 ? ~static_cast<std::uint64_t>(delta) + 1 : static_cast<std::uint64_t>(delta);
  return std::unexpected(
      integer_expected(std::to_string(current) + (delta < 0 ? " - " : " + ") + std::to_string(magnitude)));
}

}  // namespace vrk::base
