// CSV bytes to UTF-8 text. Our own tables: iconv maps five undefined Windows-1252 bytes
// differently. Runs of ASCII go sixteen bytes at a time; everything else byte by byte.
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reader_internal.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::import {

namespace {

// 80 to 9F; the bytes Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) stand for the C1
// controls of the same number.
constexpr std::array<char16_t, 32> cp1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t replacement = 0xFFFD;

// Writes `cp` at `out` and returns the end; `out` has room for four bytes.
char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Fills `out` through `write(char* start) -> char* end`, given room for `most` bytes: the
// pages never written are never touched.
template <class Write>
void fill(std::string& out, std::size_t most, Write write) {
  out.resize_and_overwrite(most, [&](char* start, std::size_t) {
    detail::prefer_huge_pages(start, most);
    return write(start) - start;
  });
}

void decode_cp1252(std::string_view bytes, std::string& out) {
  fill(out, bytes.size() * 3, [&](char* o) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
#if defined(__SSE2__)
      if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
          p += 16;
          o += 16;
          continue;
        }
      }
#endif
      const auto b = static_cast<unsigned char>(*p++);
      if (b < 0x80)
        *o++ = static_cast<char>(b);
      else
        o = put_utf8(o, b < 0xA0 ? cp1252_high[b - 0x80] : char32_t{b});
    }
    return o;
  });
}

void decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
  // A unit takes at most three bytes, a pair of surrogates four; an odd last byte three.
  fill(out, bytes.size() / 2 * 3 + 3, [&](char* o) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    auto unit = [&](std::size_t i) -> char32_t {
      return big_endian ? char32_t(b[i] << 8 | b[i + 1]) : char32_t(b[i + 1] << 8 | b[i]);
    };
    std::size_t i = 0;
    while (i + 1 < n) {
#if defined(__SSE2__)
      if (n - i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        if (big_endian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        // Eight units below 0x80 are eight ASCII bytes.
        const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
          i += 16;
          o += 8;
          continue;
        }
      }
#endif
      const char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
        const char32_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          o = put_utf8(o, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 4;
          continue;
        }
      }
      o = put_utf8(o, u >= 0xD800 && u <= 0xDFFF ? replacement : u);
      i += 2;
    }
    if (i < n) o = put_utf8(o, replacement);  // an odd last byte
    return o;
  });
}

}  // namespace

namespace {

// Whether `bytes` are UTF-8, copied to `out` in the same pass when Copy: runs of ASCII go
// sixteen bytes at a time, a chunk that is not all ASCII on from its first high byte.
template <bool Copy>
bool check_utf8(std::string_view bytes, char* out) {
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
#if defined(__SSE2__)
    if (n - pos >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos), v);
      const int mask = _mm_movemask_epi8(v);
      if (mask == 0) {
        pos += 16;
        continue;
      }
      pos += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));  // its ASCII head
    }
#endif
    const std::size_t start = pos;
    if (static_cast<unsigned char>(data[pos]) < 0x80)
      ++pos;
    else if (!vrk::base::utf8_next(bytes, pos))
      return false;
    if constexpr (Copy) std::memcpy(out + start, data + start, pos - start);
  }
  return true;
}

// `text` copied into `out` if it is UTF-8, in the same pass as the check.
bool copy_if_utf8(std::string& out, std::string_view text) {
  bool valid = false;
  fill(out, text.size(), [&](char* o) {
    valid = check_utf8<true>(text, o);
    return o + text.size();
  });
  return valid;
}

// Bytes that are not UTF-8: UTF-16 after its mark, else Windows-1252.
DecodedView decode_other(std::string_view bytes, std::string& out) {
  if (bytes.starts_with("\xFF\xFE"))
    decode_utf16(bytes.substr(2), false, out);
  else if (bytes.starts_with("\xFE\xFF"))
    decode_utf16(bytes.substr(2), true, out);
  else
    decode_cp1252(bytes, out);
  return {out, "Windows-1252"};
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  return check_utf8<false>(bytes, nullptr);
}

DecodedView decode_import_bytes(std::string_view bytes, std::string& out) {
  out.clear();
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    const std::string_view rest = bytes.substr(3);
    if (!copy_if_utf8(out, rest)) out = vrk::base::utf8_sanitize(rest);
    return {out, "UTF-8"};
  }
  if (valid_utf8(bytes)) return {bytes, "UTF-8"};
  return decode_other(bytes, out);
}

std::string_view decode_import_copy(std::string_view bytes, std::string& out) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_import_bytes(bytes, out).encoding;
  if (copy_if_utf8(out, bytes)) return "UTF-8";
  out.clear();  // what the failed copy held is not carried into the new buffer
  return decode_other(bytes, out).encoding;
}

OwnedText decode_owned(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") && valid_utf8(std::string_view(bytes).substr(3)))
    return {std::move(bytes), 3, "UTF-8"};
  if (!bytes.starts_with("\xEF\xBB\xBF") && valid_utf8(bytes)) return {std::move(bytes), 0, "UTF-8"};
  std::string out;
  const DecodedView view = decode_import_bytes(bytes, out);
  return {std::move(out), 0, view.encoding};
}

DecodedText decode_import_text(std::string_view bytes) {
  std::string out;
  const DecodedView view = decode_import_bytes(bytes, out);
  if (view.text.data() == out.data()) return {std::move(out), std::string(view.encoding)};
  return {std::string(view.text), std::string(view.encoding)};
}

}  // namespace vrk::import
