#pragma once
// Byte encodings of texts that go into URLs and headers.

#include <optional>
#include <string>
#include <string_view>

namespace vrk::base {

// How other encoders write the same text: more bytes kept as they are, lower-case digits,
// "+" for a blank (forms).
struct PercentStyle {
  std::string_view keep;
  bool lower_hex = false;
  bool plus_for_space = false;
};

// Every byte but A-Z a-z 0-9 - . _ (and those of `style.keep`) as %XX; space is %20
// unless `style` says "+".
std::string percent_encode(std::string_view text, PercentStyle style = {});

// Standard base64 (RFC 4648: "+" and "/", "=" padding).
std::string base64_encode(std::string_view bytes);
// The bytes of a text in that form, padding included, as base64_encode writes it; nullopt
// for anything else (a stray character or blank, a missing or misplaced "=", bits set after
// the last byte). Not constant-time: for files and public values, not for keys.
std::optional<std::string> base64_decode(std::string_view text);
// The same into the text's own buffer, for files of tens of megabytes: true with the bytes
// in `text`, false (its content then unspecified) for a text not in that form.
bool base64_decode_in_place(std::string& text);
// base64_decode one character at a time, never 32: what the tests hold the fast path to.
std::optional<std::string> base64_decode_bytewise(std::string_view text);

}  // namespace vrk::base
