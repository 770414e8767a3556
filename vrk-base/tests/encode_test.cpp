#include <gtest/gtest.h>

#include <string>

#include "vrk/base/encode.hpp"

namespace vrk::base {
namespace {

// Every length up to three groups and every byte value, so each of the three endings
// (no padding, "=", "==") meets every bit pattern.
TEST(Base64Decode, ReadsBackWhatTheEncoderWrites) {
  for (std::size_t length = 0; length <= 12; ++length)
    for (int first = 0; first < 256; ++first) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((first + 97 * i) & 0xFF);
      const std::string text = base64_encode(bytes);
      ASSERT_EQ(base64_decode(text), bytes) << text;
      std::string in_place = text;
      ASSERT_TRUE(base64_decode_in_place(in_place)) << text;
      ASSERT_EQ(in_place, bytes) << text;
    }
  const std::string file(3'000'001, '\xA7');
  std::string text = base64_encode(file);
  EXPECT_EQ(base64_decode(text), file);
  ASSERT_TRUE(base64_decode_in_place(text));
  EXPECT_EQ(text, file);
}

TEST(Base64Decode, RefusesAnyOtherForm) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"Zm9vYg", "padding left out"},
      {"Zm9vYg=", "one of two padding characters"},
      {"Zm9vYh==", "bits after the last byte"},
      {"Zm9vYmF=", "bits after the last two bytes"},
      {"Zm9v Yg==", "a blank"},
      {"Zm9v\nYg==", "a line break"},
      {"Zm9vYg==Zg==", "padding in the middle"},
      {"Zm=vYg==", "padding inside a group"},
      {"====", "padding alone"},
      {"Zm9-Yg==", "the URL alphabet"},
      {"Zm9_", "the URL alphabet at the end"},
      {"Zm9v\xC3\xA9", "a byte outside ASCII"},
      {"A===", "three padding characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text), std::nullopt) << c.why;
    std::string in_place = c.text;
    EXPECT_FALSE(base64_decode_in_place(in_place)) << c.why;
  }
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0Yg=", 8)), std::nullopt) << "a zero byte";
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("Zm9vYmE="), "fooba");
}

// The 32-character blocks against the byte-at-a-time decode: texts of whole blocks, of
// blocks and a rest, with and without padding, each character in turn replaced by every
// byte value (a blank, a line break, "=", "-", a byte from 0x80 up, other letters), so a
// stray character is met at every place of a block and across block edges.
TEST(Base64Decode, BlocksAgreeWithTheBytewiseDecode) {
  for (const std::size_t length : {24u, 96u, 97u, 98u, 100u, 119u}) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 151 + 7) & 0xFF);
    const std::string text = base64_encode(bytes);
    for (std::size_t at = 0; at < text.size(); ++at)
      for (int c = 0; c < 256; ++c) {
        std::string changed = text;
        changed[at] = static_cast<char>(c);
        const auto expected = base64_decode_bytewise(changed);
        ASSERT_EQ(base64_decode(changed), expected) << length << " bytes, " << c << " at " << at;
        std::string in_place = changed;
        ASSERT_EQ(base64_decode_in_place(in_place), expected.has_value())
            << length << " bytes, " << c << " at " << at;
        if (expected) {
          ASSERT_EQ(in_place, *expected) << length << " bytes, " << c << " at " << at;
        }
      }
  }
  // Every byte value in every place of a block, and a stray character in the last block.
  std::string bytes;
  for (int round = 0; round < 24; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * 7 + round) & 0xFF);
  std::string text = base64_encode(bytes);
  EXPECT_EQ(base64_decode(text), bytes);
  text[text.size() - 20] = '.';
  EXPECT_EQ(base64_decode(text), std::nullopt);
}

}  // namespace
}  // namespace vrk::base
