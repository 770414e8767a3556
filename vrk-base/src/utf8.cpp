#include "vrk/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vrk::base {

namespace {
// Where the run of ASCII bytes from `pos` ends: eight bytes at a time, then byte by byte,
// without decoding (what a call per byte would cost is most of a check of plain text).
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  while (pos + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + pos, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}
}  // namespace

std::size_t utf8_count(std::string_view s) {
  // Length limits count every cell of an import: ASCII is one character a byte.
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    const std::size_t end = ascii_run_end(s, pos);
    n += end - pos;
    pos = end;
    if (pos >= s.size()) break;
    (void)utf8_next(s, pos);
    ++n;
  }
  return n;
}

std::optional<char32_t> utf8_next(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    const unsigned char b = byte(i);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      pos = i;  // the offending byte starts the next sequence
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool utf8_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos = ascii_run_end(bytes, pos);
    if (pos < bytes.size() && !utf8_next(bytes, pos)) return false;
  }
  return true;
}

std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (utf8_next(bytes, pos))
      out.append(bytes.substr(start, pos - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t cut = max_bytes;
  // The byte after the cut must begin a code point, not continue one (10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace detail {

std::string_view trim_unicode_space_ends(std::string_view text) {
  // An ASCII byte at either end is its own character; a byte no space can begin or end
  // stops that end's walk at once.
  std::size_t start = 0;
  while (start < text.size()) {
    const auto first = static_cast<unsigned char>(text[start]);
    if (!may_begin_space(first)) break;
    if (first < 0x80) {
      if (!is_unicode_space(first)) break;
      ++start;
      continue;
    }
    std::size_t pos = start;
    const auto cp = utf8_next(text, pos);
    if (!cp || !is_unicode_space(*cp)) break;
    start = pos;
  }
  std::size_t end = text.size();
  while (end > start) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (!may_end_space(last)) break;
    if (last < 0x80) {
      if (!is_unicode_space(last)) break;
      --end;
      continue;
    }
    // Step back over one code point: continuation bytes are 10xxxxxx.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t pos = lead;
    const auto cp = utf8_next(text, pos);
    if (!cp || pos != end || !is_unicode_space(*cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace detail

}  // namespace vrk::base
