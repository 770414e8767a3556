/*
 * Turns the text of import cells into typed values, a yes/no answer or a decimal number. Both
 * parsers trim Unicode blanks first and report what they cannot read through the return value. The
 * decimal parser drops trailing euro and percent signs and inner blanks, settles which of comma
 * and point is the decimal mark, and leaves the judgement of the digits to Decimal::parse.
 */
#include "vrk/import/cells.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "vrk/base/utf8.hpp"

namespace vrk::import {

namespace {

using vrk::base::Decimal;

constexpr std::array<std::string_view, 10> yes_words{"1",   "o",    "x",    "y",     "oui",
                                                     "yes", "true", "vrai", "actif", "active"};
constexpr std::array<std::string_view, 9> no_words{"0",     "n",       "no",       "non", "faux",
                                                   "false", "inactif", "inactive", ""};

bool strip_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

}  // namespace

YesNo parse_yes_no(std::string_view text) {
  // ASCII lower-casing decides exactly as full Unicode lower-casing here: no other
  // character lower-cases to the ASCII letters these words are made of.
  std::string word(vrk::base::trim_unicode_space(text));
  for (char& ch : word)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  for (std::string_view w : yes_words)
    if (word == w) return YesNo::Yes;
  for (std::string_view w : no_words)
    if (word == w) return YesNo::No;
  return YesNo::Unrecognised;
}

std::optional<Decimal> parse_decimal_cell(std::string_view text) {
  std::string_view t = vrk::base::trim_unicode_space(text);
  // Euro signs go before percent signs, so "12%€" comes down to "12". Nothing is trimmed again
  // afterwards: "12 €" leaves "12 " with its blank, which sends it to the packing loop below.
  while (strip_suffix(t, "\u20AC")) {
  }
  while (strip_suffix(t, "%")) {
  }
  // The usual cell, ASCII without blanks: read in place, as the general path would pack it.
  if (std::all_of(t.begin(), t.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u < 0x80 && u != ' ' && (u < 0x09 || u > 0x0D);
      })) {
    if (t.empty()) return std::nullopt;
    const auto comma = t.rfind(',');
    if (comma == std::string_view::npos) return Decimal::parse(t);
    const auto point = t.rfind('.');
    // When both marks occur, the later one is the decimal mark: "1.234,56" and "1,234.56" both
    // become "1234.56". A comma without any point is read as the decimal mark, so "1,234" becomes
    // "1.234".
    const char thousands = point != std::string_view::npos && point > comma ? ',' : '.';
    const bool both = point != std::string_view::npos;
    std::string number;
    number.reserve(t.size());
    for (char ch : t) {
      if (both && ch == thousands) continue;
      number += ch == ',' ? '.' : ch;
    }
    return Decimal::parse(number);
  }
  std::string packed;
  packed.reserve(t.size());
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t start = pos;
    const auto cp = vrk::base::utf8_next(t, pos);
    // Only decoded blanks are dropped. Bytes that do not decode are kept, so that Decimal::parse
    // sees them instead of a number they were silently cut from.
    if (cp && vrk::base::is_unicode_space(*cp)) continue;
    packed.append(t.substr(start, pos - start));
  }
  if (packed.empty()) return std::nullopt;
  const auto comma = packed.rfind(',');
  const auto point = packed.rfind('.');
  std::string number;
  number.reserve(packed.size());
  if (comma != std::string::npos && point != std::string::npos) {
    const char thousands = point > comma ? ',' : '.';
    for (char ch : packed) {
      if (ch == thousands) continue;
      number += ch == ',' ? '.' : ch;
    }
  } else {
    for (char ch : packed) number += ch == ',' ? '.' : ch;
  }
  return Decimal::parse(number);
}

}  // namespace vrk::import
