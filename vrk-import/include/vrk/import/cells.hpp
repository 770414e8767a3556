#pragma once
// Yes/no flags and amounts typed the way people write them in spreadsheets ("oui",
// "12,50 €", "1 234,5"): one reading for the imports and the grid's cell edits alike.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vrk/base/decimal.hpp"

namespace vrk::import {

enum class YesNo : std::uint8_t { Yes, No, Unrecognised };

// Trimmed and lower-cased, then one of the words for yes or no (empty is no).
YesNo parse_yes_no(std::string_view text);

// Trailing "€" then "%" signs and every inner white space dropped; of "," and "." the one
// that comes last is the decimal point and the other a thousands separator. The scale
// typed is kept (12,50 reads 12.50). Nothing for a text that is no number.
std::optional<vrk::base::Decimal> parse_decimal_cell(std::string_view text);

}  // namespace vrk::import
