/*
 * Maps case, tests character properties, and trims, cuts and rewrites UTF-8 text, with ICU
 * supplying the Unicode data. Both case functions go through one helper and one shared ICU case
 * map. Trimming and collapsing step through the text with utf8_next, which moves the position on
 * and gives no value for an ill-formed byte; such a byte counts as non-space and is kept.
 */
#include "unicode.hpp"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "vrk/base/utf8.hpp"

namespace vrk::core::detail {
namespace {

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The map is opened on the first call and shared from then on. A local static is initialised once
// even when threads race for it, and the unique_ptr closes the map at program exit.
const UCaseMap* root_case_map() {
  // The root locale: no Turkish or Lithuanian special rules.
  static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(ucasemap_open("", 0, &err), ucasemap_close);
  }();
  return map.get();
}

std::string map_case(std::string_view text, CaseFn fn) {
  if (text.empty()) return {};
  // Changing case can lengthen the text, so the buffer starts with half as much again plus 8
  // bytes: 23 for a text of 10. If that is too small, ICU reports the length it needs and the
  // second attempt uses exactly that.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = fn(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(text);  // nothing sensible to map: keep the text
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }
std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_space(std::string_view text) {
  // Most texts begin and end with a printable ASCII character: nothing to decode.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    const auto cp = base::utf8_next(text, pos);
    if (!cp || !base::is_unicode_space(*cp)) break;
    begin = pos;
  }
  // Walk forward, remembering where the last non-space character ended.
  std::size_t end = begin, pos = begin;
  while (pos < text.size()) {
    const auto cp = base::utf8_next(text, pos);
    if (!cp || !base::is_unicode_space(*cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) { return base::utf8_count(text); }

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  while (pos < n && pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  // In the ASCII run bytes and characters are the same count; only the rest needs decoding. With n
  // = 3, "aé€x" has a run of 1, then two decoded characters take the cut to byte 6.
  if (pos == n || pos == text.size()) return text.substr(0, pos);
  n -= pos;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) base::utf8_next(text, pos);
  return text.substr(0, pos);
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = base::utf8_next(text, pos);
    if (cp && base::is_unicode_space(*cp)) {
      // The space is owed until another character follows, which drops trailing runs; an empty
      // output owes none, which drops leading ones.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would be found at the same position for ever.
  if (from.empty()) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string squeeze_separator(std::string_view text, char sep) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The end of the text closes the last piece, and pos then passes the size and ends the loop.
  // With '/' as separator, "//a//b/" gives "a/b".
  while (pos <= text.size()) {
    std::size_t next = text.find(sep, pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) {
      if (!out.empty()) out += sep;
      out.append(text.substr(pos, next - pos));
    }
    pos = next + 1;
  }
  return out;
}

}  // namespace vrk::core::detail
