#include "vrk/base/encode.hpp"

#include <array>
#include <cstdint>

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

// Decodes `n` characters at `in` to `out`, which may be `in` itself: a group is read whole
// before its bytes are written, and they land behind the next group. The bytes written, or
// nullopt for a text not in the encoder's form.
std::optional<std::size_t> base64_decode_to(const char* text, std::size_t n, char* out) {
  if (n % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (n > 0 && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  char* o = out;
  auto value = [](unsigned char c) { return static_cast<int>(base64_values[c]); };
  const std::size_t groups = n / 4 - (pad > 0 ? 1 : 0);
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

bool base64_decode_in_place(std::string& text) {
  const auto length = base64_decode_to(text.data(), text.size(), text.data());
  if (!length) return false;
  text.resize(*length);
  return true;
}

}  // namespace vrk::base
