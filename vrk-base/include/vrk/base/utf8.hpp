#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrk::base {

// Copy of `bytes` in which every ill-formed UTF-8 sequence is replaced by U+FFFD.
std::string utf8_sanitize(std::string_view bytes);
bool utf8_valid(std::string_view bytes);

// Decodes one code point at `pos` and advances it; nullopt on an ill-formed sequence
// (pos then advances past the maximal ill-formed prefix, at least one byte).
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);
// Unicode characters, not bytes; each ill-formed sequence counts as one.
std::size_t utf8_count(std::string_view s);
// The longest start of `s` within `max_bytes` bytes that splits no code point of well-formed text.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Unicode White_Space property.
bool is_unicode_space(char32_t cp);
namespace detail {
// Only these bytes begin or end a white-space character in UTF-8 (the ASCII ones, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), in any text,
// well-formed or not.
inline bool may_begin_space(unsigned char b) { return b <= 0x20 || b == 0xC2 || (b >= 0xE1 && b <= 0xE3); }
inline bool may_end_space(unsigned char b) {
  return b <= 0x20 || (b >= 0x80 && b <= 0x8A) || b == 0x9F || b == 0xA0 || b == 0xA8 || b == 0xA9 || b == 0xAF;
}
std::string_view trim_unicode_space_ends(std::string_view text);
}  // namespace detail

// Unicode white space off both ends. Every cell of an import is trimmed: one that can
// neither begin nor end with a space is answered inline, without a call or any decoding.
inline std::string_view trim_unicode_space(std::string_view text) {
  if (text.empty() || (!detail::may_begin_space(static_cast<unsigned char>(text.front())) &&
                       !detail::may_end_space(static_cast<unsigned char>(text.back()))))
    return text;
  return detail::trim_unicode_space_ends(text);
}

// Eight bytes read as one word, the ASCII capitals among them made small letters and every
// other byte, non-ASCII ones too, kept; in either byte order.
constexpr std::uint64_t ascii_lower_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  // A byte's high bit set where it is in A..Z: its low seven bits at least 'A' and not
  // above 'Z' (added without carrying into the next byte), its own high bit clear.
  const std::uint64_t low7 = w & ~highs;
  const std::uint64_t upper = ((low7 + (0x80 - 'A') * ones) ^ (low7 + (0x80 - 'Z' - 1) * ones)) & ~w & highs;
  return w | (upper >> 2);
}

}  // namespace vrk::base
