#pragma once
// Integers that reach a plan. The shop, the caches and the record readers hold them as
// signed 64-bit integers: a value beyond that range is refused before it is planned,
// never wrapped, cut or saturated, else the shop stores what nothing can read back.

#include <cstdint>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"

namespace vrk::base {

// Validation "« {text} » : nombre entier attendu".
AppError integer_expected(std::string_view text);

// A whole decimal within the signed 64-bit range; else integer_expected(text).
Result<std::int64_t> plan_integer(const Decimal& value, std::string_view text);

// current + delta within the signed 64-bit range; else integer_expected with the sum
// written out ("9223372036854775807 + 1").
Result<std::int64_t> plan_sum(std::int64_t current, std::int64_t delta);

}  // namespace vrk::base
