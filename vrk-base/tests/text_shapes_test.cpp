// Date shapes, UTF-8 prefixes, character counts and trims.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vrk/base/dates.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::base {
namespace {

// True does not mean a real date: month 13 and day 45 pass. "20240-1-31" has the right length but
// a digit where the first hyphen belongs, and full-width digits are not accepted.
TEST(IsoDate, OnlyTheShapeCounts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-01-31", true},  {"2024-13-45", true},   {"0000-00-00", true},
      {"2024-1-01", false},  {"2024-01-1", false},   {"2024-01-011", false},
      {"2024/01/31", false}, {"2024--1-31", false},  {"2024-01-3a", false},
      {"", false},           {"2024-01-31 ", false}, {"２024-01-31", false},
      {"20240-1-31", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_iso_date(text), expected) << text;
}

TEST(Utf8Prefix, CutsBetweenCodePoints) {
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
  // Each case is a text, a limit in bytes and the expected prefix. With two euro signs and a limit
  // of 5, the second sign would need byte 6, so the cut falls back to 3.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"abc", 5, "abc"},      {"abc", 3, "abc"},       {"abc", 2, "ab"},
      {"abc", 0, ""},         {"a" + e_acute, 2, "a"}, {"a" + e_acute, 3, "a" + e_acute},
      {euro + euro, 5, euro}, {euro + euro, 4, euro},  {clef + "x", 3, ""},
      {clef + "x", 4, clef},
  };
  for (const auto& [text, max, expected] : cases) {
    const auto cut = utf8_prefix(text, max);
    EXPECT_EQ(cut, expected) << text << " " << max;
    EXPECT_TRUE(utf8_valid(cut));
  }
  std::string many;
  for (int i = 0; i < 300; ++i) many += e_acute;
  // An odd limit falls inside a two-byte character: 125 whole ones fit, which makes 250 bytes.
  EXPECT_EQ(utf8_prefix(many, 251).size(), 250u);
}

// Characters, each ill-formed sequence counting as one, wherever a sequence falls against the
// eight-byte words the ASCII runs are counted in.
TEST(Utf8Count, CharactersNotBytes) {
  // A truncated sequence such as E2 82 counts once, but ED A0 80 counts three times: A0 may not
  // follow ED, so no two of these bytes belong together.
  const std::vector<std::pair<std::string, std::size_t>> pieces = {
      {"\xC3\xA9", 1},      {"\xE2\x82\xAC", 1}, {"\xF0\x9D\x84\x9E", 1},
      {"\xFF", 1},          {"\xC3", 1},          {"\xE2\x82", 1},
      {"\xED\xA0\x80", 3}, {"\x80\x80", 2},      {"\xF0\x9D\x84", 1},
  };
  // Up to 17 leading letters put the piece at every offset of a word and across word boundaries,
  // with one or two full words before it. The tails let it end the text, meet one letter, or be
  // followed by more than a word.
  for (std::size_t before = 0; before <= 17; ++before)
    for (const auto& [piece, characters] : pieces)
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
        EXPECT_EQ(utf8_count(text), before + characters + after) << before << " " << after;
      }
  EXPECT_EQ(utf8_count(""), 0u);
  EXPECT_EQ(utf8_count(std::string(64, 'x')), 64u);
  EXPECT_EQ(utf8_count(std::string(20, 'x') + "\xF0\x9D\x84"), 21u) << "a sequence cut at the end";
}

// Valid or not wherever a sequence falls against the eight-byte words of the ASCII runs.
TEST(Utf8Valid, WhereverTheSequenceFalls) {
  // ED A0 80 encodes a surrogate, C0 AF is an overlong '/', and F4 90 80 80 lies above U+10FFFF;
  // they are invalid although their lead and continuation bytes look well arranged.
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"\xC3\xA9", true},   {"\xE2\x82\xAC", true}, {"\xF0\x9D\x84\x9E", true}, {"\xFF", false},
      {"\xC3", false},      {"\xE2\x82", false},    {"\xED\xA0\x80", false},    {"\x80", false},
      {"\xC0\xAF", false}, {"\xF4\x90\x80\x80", false},
  };
  for (std::size_t before = 0; before <= 17; ++before)
    for (const auto& [piece, valid] : pieces)
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
        EXPECT_EQ(utf8_valid(text), valid) << before << " " << after;
      }
  EXPECT_TRUE(utf8_valid(""));
  // Eight full words, with no bytes left over for a slower tail.
  EXPECT_TRUE(utf8_valid(std::string(64, 'x')));
}

// Every byte value, in every place of the word and beside every kind of neighbour (a
// carry from one byte must not reach the next), folded as one byte at a time folds it.
TEST(AsciiLowerWord, EveryByteInEveryPlace) {
  // The reference folds A to Z only; bytes from 0x80 up stay as they are.
  const auto folded = [](unsigned b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; };
  // The neighbours include both ends of A to Z, the values just outside them, and bytes with the
  // high bit set, where a carry or a borrowed bit would show.
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned place = 0; place < 8; ++place)
      for (const unsigned neighbour : {0x00u, 0x40u, 0x41u, 0x5Au, 0x5Bu, 0x7Fu, 0x80u, 0xC3u, 0xFFu}) {
        std::uint64_t word = 0, want = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const unsigned byte = k == place ? b : neighbour;
          // Byte k sits at bit 8 * k, so the word is built the same way on any host byte order.
          word |= static_cast<std::uint64_t>(byte) << (8 * k);
          want |= static_cast<std::uint64_t>(folded(byte)) << (8 * k);
        }
        ASSERT_EQ(ascii_lower_word(word), want) << b << " at " << place << " beside " << neighbour;
      }
}

TEST(TrimUnicodeSpace, WhiteSpaceOffBothEndsOnly) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
  // Inner blanks stay, as in "a b". The literals around "a" are split because a hex escape would
  // otherwise take the letter as another digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \r\n", "abc"},
      {nbsp + "a b" + ideographic, "a b"},
      {nel + " x" + nbsp + " ", "x"},
      {"\x1F" "a" "\x1C", "\x1F" "a" "\x1C"},  // separators, not white space
      {"\xFF a \xC3", "\xFF a \xC3"},           // ill-formed ends stay
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"   ", ""},
      {nbsp + nbsp, ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(trim_unicode_space(text), expected) << text;
}

}  // namespace
}  // namespace vrk::base
