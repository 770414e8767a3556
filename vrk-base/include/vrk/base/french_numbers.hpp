#pragma once
// Decimal texts written as the page writes them: a comma, the trailing zeros dropped down
// to a least number of decimals, and for the screens the thousands set apart.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vrk::base {

namespace detail {

// Digits with at most one point between digits, a minus sign allowed in front.
inline bool plain_decimal(std::string_view t) {
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  std::size_t digits = 0, points = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == '.') {
      if (++points > 1 || digits == 0) return false;
    } else if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && t.back() != '.';
}

}  // namespace detail

// "165.240000" → "165.24", "79.3152" → "79.3152", "12.5" → "12.50" (min_decimals 2). A text
// that is not a plain decimal ("-3.5e2", "", "abc") comes back as it is.
inline std::string trimmed_decimal(std::string_view text, std::size_t min_decimals) {
  if (!detail::plain_decimal(text)) return std::string(text);
  std::string out(text);
  std::size_t point = out.find('.');
  if (point == std::string::npos) {
    if (min_decimals == 0) return out;
    point = out.size();
    out += '.';
  }
  std::size_t decimals = out.size() - point - 1;
  while (decimals > min_decimals && out.back() == '0') {
    out.pop_back();
    --decimals;
  }
  if (decimals < min_decimals) out.append(min_decimals - decimals, '0');
  if (out.back() == '.') out.pop_back();
  return out;
}

// The same with a comma, for a file a French spreadsheet reads ("165,24"): no grouping.
inline std::string decimal_comma_text(std::string_view text, std::size_t min_decimals) {
  std::string out = trimmed_decimal(text, min_decimals);
  if (detail::plain_decimal(text))
    for (char& c : out)
      if (c == '.') c = ',';
  return out;
}

// As a screen shows it: "1234.5" → "1 234,50" (min_decimals 2), the thousands set apart by a
// narrow no-break space as the page's "fr-FR" numbers are.
inline std::string french_decimal(std::string_view text, std::size_t min_decimals) {
  if (!detail::plain_decimal(text)) return std::string(text);
  const std::string plain = trimmed_decimal(text, min_decimals);
  const bool negative = plain[0] == '-';
  const std::size_t start = negative ? 1 : 0;
  const std::size_t point = std::min(plain.find('.'), plain.size());
  std::string out = negative ? "-" : "";
  for (std::size_t i = start; i < point; ++i) {
    if (i > start && (point - i) % 3 == 0) out += "\u202F";
    out += plain[i];
  }
  if (point < plain.size()) out += "," + plain.substr(point + 1);
  return out;
}

}  // namespace vrk::base
