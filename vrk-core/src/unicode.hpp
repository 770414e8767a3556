#pragma once
// Unicode helpers of the rules: ICU for case mapping and character properties,
// never the C library's.

#include <cstddef>
#include <string>
#include <string_view>

namespace vrk::core::detail {

// Full Unicode case mapping, locale-independent (ß gives SS, final sigma handled).
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

bool is_alphabetic(char32_t cp);  // property Alphabetic
bool is_numeric(char32_t cp);     // general category Nd, Nl or No

// Unicode white space removed at both ends.
std::string_view trim_space(std::string_view text);
// Unicode characters, not bytes; an ill-formed byte counts as one.
std::size_t char_count(std::string_view text);
// The first n Unicode characters (the whole text when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t n);
// Runs of Unicode white space become one space; none left at either end.
std::string collapse_space(std::string_view text);
// Every occurrence of `from`, left to right and without overlap, replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Pieces between `sep`, empty ones dropped, joined again with `sep`.
std::string squeeze_separator(std::string_view text, char sep);

}  // namespace vrk::core::detail
