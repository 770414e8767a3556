#pragma once
// Byte encodings of texts that go into URLs and headers.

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

}  // namespace vrk::base
