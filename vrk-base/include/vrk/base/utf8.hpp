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
// Unicode white space off both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vrk::base
