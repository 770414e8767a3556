#include "vrk/base/encode.hpp"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu_features.hpp"

namespace vrk::base {

std::string percent_encode(std::string_view text, PercentStyle style) {
  const char* hex = style.lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || (c != 0 && style.keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else if (c == ' ' && style.plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits, -1 for a character outside the alphabet ("=" included).
constexpr std::array<std::int8_t, 256> base64_values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const auto& alphabet = base64_alphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    const unsigned v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0u);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

#if defined(__x86_64__)
// Thirty-two characters at a time into 24 bytes, while none is outside the alphabet: each
// character's class comes from two nibble tables, its value from an offset per class.
// The characters decoded (a multiple of 32, at most `n`); it stops at a block with a stray
// character and leaves that block to the byte-at-a-time loop. Out may be in: a block is
// loaded whole before its 24 bytes are written, behind it.
__attribute__((target("avx2"))) std::size_t base64_decode_blocks_avx2(const unsigned char* in, std::size_t n,
                                                                      char* out) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                          0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Added to a character to give its value: "/", "+", digits, A-Z, a-z.
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                            19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                                0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32, out += 24) {
    const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(src, 4), mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, _mm256_and_si256(src, mask_2f));
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i roll =
        _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(src, mask_2f), hi_nibbles));
    const __m256i values = _mm256_add_epi8(src, roll);
    // Four 6-bit values to one 24-bit number per 32-bit lane, then its bytes high first.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack_shuffle), pack_lanes);
    // Exactly 24 bytes: nothing past them is touched.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return done;
}

const bool has_avx2 = detail::cpu_has_avx2();
#endif

// Decodes `n` characters at `in` to `out`, which may be `in` itself: a group is read whole
// before its bytes are written, and they land behind the next group. The bytes written, or
// nullopt for a text not in the encoder's form.
std::optional<std::size_t> base64_decode_to(const char* text, std::size_t n, char* out, bool vector = true) {
  if (n % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (n > 0 && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  char* o = out;
  auto value = [](unsigned char c) { return static_cast<int>(base64_values[c]); };
  std::size_t groups = n / 4 - (pad > 0 ? 1 : 0);
#if defined(__x86_64__)
  if (vector && has_avx2) {
    const std::size_t done = base64_decode_blocks_avx2(in, groups * 4, o);
    in += done;
    o += done / 4 * 3;
    groups -= done / 4;
  }
#else
  (void)vector;
#endif
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    const int a = value(in[0]), b = value(in[1]), c = value(in[2]), d = value(in[3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  if (pad > 0) {
    // The last group: two or three characters, then the padding.
    const int a = value(in[0]), b = value(in[1]), c = pad == 1 ? value(in[2]) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const auto v = static_cast<unsigned>(a << 18 | b << 12 | c << 6);
    if ((v & (pad == 2 ? 0xFFFFu : 0xFFu)) != 0) return std::nullopt;
    *o++ = static_cast<char>(v >> 16);
    if (pad == 1) *o++ = static_cast<char>(v >> 8);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const auto length = base64_decode_to(text.data(), text.size(), out.data());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

std::optional<std::string> base64_decode_bytewise(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const auto length = base64_decode_to(text.data(), text.size(), out.data(), false);
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

bool base64_decode_in_place(std::string& text) {
  const auto length = base64_decode_to(text.data(), text.size(), text.data());
  if (!length) return false;
  text.resize(*length);
  return true;
}

}  // namespace vrk::base
