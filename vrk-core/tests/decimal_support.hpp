/*
 * Builds decimals from text and prints optional ones, recording a test failure and continuing with
 * a default on unparsable input.
 */
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vrk/base/decimal.hpp"

inline vrk::base::Decimal D(const char* text) {
  auto d = vrk::base::Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(vrk::base::Decimal());
}

inline std::string text_of(const std::optional<vrk::base::Decimal>& d) { return d ? d->to_string() : "none"; }
