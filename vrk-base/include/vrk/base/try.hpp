#pragma once
// Early return on a failed Result (GCC 12's std::expected has no and_then). The expression
// is variadic only so that commas inside it (template arguments, braces) need no parentheses.

#include <expected>
#include <utility>

// `VRK_TRY(x, f());` declares x as f()'s value, or returns f()'s error.
#define VRK_TRY(name, ...)                                                      \
  auto name##_result = (__VA_ARGS__);                                           \
  if (!name##_result) return std::unexpected(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)

// `VRK_CHECK(f());` returns f()'s error, if any, and drops its value: for a Status, or a
// Result whose value is not needed.
#define VRK_CHECK(...)                                             \
  do {                                                             \
    if (auto vrk_check_result = (__VA_ARGS__); !vrk_check_result)  \
      return std::unexpected(std::move(vrk_check_result).error()); \
  } while (false)
