#pragma once
// Early return on a failed Result (GCC 12's std::expected has no and_then).
#define VRK_TRY(name, expr)                                          \
  auto name##_result = (expr);                                       \
  if (!name##_result) return std::unexpected(name##_result.error()); \
  auto name = std::move(*name##_result)
