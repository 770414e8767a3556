/*
 * Supplies the tests with decimals built from literals, a printable form for optional decimals,
 * and long strings made of repeated pieces.
 */
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"

// A literal that does not parse fails the test but does not stop it; the caller goes on with a
// default Decimal.
inline vrk::base::Decimal D(const char* text) {
  auto d = vrk::base::Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(vrk::base::Decimal());
}

inline std::string text_of(const std::optional<vrk::base::Decimal>& d) { return d ? d->to_string() : "none"; }

// n counts pieces, not bytes, and zero or less gives an empty string.
inline std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}
