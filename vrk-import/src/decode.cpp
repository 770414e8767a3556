// CSV bytes to UTF-8 text. Our own tables: iconv maps five undefined Windows-1252 bytes
// differently.
#include <array>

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

void decode_cp1252(std::string_view bytes, std::string& out) {
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else
      vrk::base::utf8_append(out, b < 0xA0 ? cp1252_high[b - 0x80] : char32_t{b});
  }
}

void decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        vrk::base::utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    vrk::base::utf8_append(out, u >= 0xD800 && u <= 0xDFFF ? replacement : u);
  }
  if (i < bytes.size()) vrk::base::utf8_append(out, replacement);  // an odd last byte
}

}  // namespace

DecodedView decode_import_bytes(std::string_view bytes, std::string& out) {
  out.clear();
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    out = vrk::base::utf8_sanitize(bytes.substr(3));
    return {out, "UTF-8"};
  }
  if (vrk::base::utf8_valid(bytes)) return {bytes, "UTF-8"};
  if (bytes.starts_with("\xFF\xFE"))
    decode_utf16(bytes.substr(2), false, out);
  else if (bytes.starts_with("\xFE\xFF"))
    decode_utf16(bytes.substr(2), true, out);
  else
    decode_cp1252(bytes, out);
  return {out, "Windows-1252"};
}

DecodedText decode_import_text(std::string_view bytes) {
  std::string out;
  const DecodedView view = decode_import_bytes(bytes, out);
  if (view.text.data() == out.data()) return {std::move(out), std::string(view.encoding)};
  return {std::string(view.text), std::string(view.encoding)};
}

}  // namespace vrk::import
