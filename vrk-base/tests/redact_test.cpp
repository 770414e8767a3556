#include <gtest/gtest.h>

#include "vrk/base/redact.hpp"

namespace {

const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";

struct RedactCase {
  std::string input;
  std::string expected;
};

TEST(RedactTest, RulesAndEdgeCases) {
  const RedactCase cases[] = {
      {"", ""},
      {"rien à cacher", "rien à cacher"},
      // bearer: the word after it goes, "bearer" stays
      {"Authorization: Bearer abc123", "Authorization: Bearer [jeton]"},
      {"bEaReR x:y", "bEaReR [jeton]"},
      {"le jeton bearer", "le jeton bearer"},
      {"Bearer  abc", "Bearer  abc"},  // the empty word between the blanks resets the flag
      {"bearer\tabc", "bearer\t[jeton]"},
      // long token words
      {kHex40, "[jeton]"},
      {" " + kHex40 + " ", " [jeton] "},
      {"(" + kHex40 + ")", "([jeton])"},
      {"\"" + kHex40 + "\"", "\"[jeton]\""},
      {"'" + kHex40 + "',", "'[jeton]',"},
      {"a," + kHex40 + ",b", "a,[jeton],b"},
      {std::string(32, 'A'), "[jeton]"},
      {std::string(31, 'A'), std::string(31, 'A')},
      {"ab+/-._=" + std::string(24, 'z'), "[jeton]"},
      {kHex40.substr(0, 39) + "é", kHex40.substr(0, 39) + "é"},
      {kHex40.substr(0, 20) + ":" + kHex40.substr(0, 20), kHex40.substr(0, 20) + ":" + kHex40.substr(0, 20)},
      {"Bearer " + kHex40 + "é", "Bearer [jeton]"},
      // e-mail addresses
      {"écrire à jean.dupont@example.fr.", "écrire à [e-mail]"},
      {"<jean@example.fr>", "<[e-mail]>"},
      {"@example.fr", "@example.fr"},
      {"jean@localhost", "jean@localhost"},
      {"a.b@c", "a.b@c"},
      // delimiters and layout stay
      {"fin,", "fin,"},
      {" ,()<>'\"", " ,()<>'\""},
      {"ligne 1\nligne 2\tfin\r\n", "ligne 1\nligne 2\tfin\r\n"},
      {"a\u00a0b\u3000c", "a\u00a0b\u3000c"},
      {"x\u2003" + kHex40, "x\u2003[jeton]"},
      // '=' and '/' are token characters; ':' and brackets belong to words but are not
      {"key=" + kHex40, "[jeton]"},
      {"[" + kHex40 + "]", "[" + kHex40 + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(vrk::base::redact_secrets(c.input), c.expected);
  }
}

// Rules added on top of the whole-word ones, where a secret could otherwise slip through.
TEST(RedactTest, AddedRules) {
  const RedactCase cases[] = {
      // URLs: '?', '&' and '%' end words
      {"GET https://shop.example/api/products?ws_key=SHORTKEY&output_format=JSON",
       "GET https://shop.example/api/products?ws_key=[jeton]&output_format=JSON"},
      {"https://x/api?a=1&ws_key=" + kHex40, "https://x/api?a=1&[jeton]"},  // whole word is a token
      {"token%3D" + kHex40, "token%[jeton]"},
      // known secret parameter names, whatever the value's length
      {"client_secret=abc", "client_secret=[jeton]"},
      {"PASSWORD:hunter2", "PASSWORD:[jeton]"},
      {"{\"access_token\":\"eyJ.x\",\"expires_in\":3600}",
       "{\"access_token\":\"[jeton]\",\"expires_in\":3600}"},
      {"password = hunter2 ensuite", "password = [jeton] ensuite"},
      {"secret: \"s3\"", "secret: \"[jeton]\""},
      {"my_secret=abc", "my_secret=abc"},  // another name that merely ends like one
      {"secret introuvable dans le trousseau, ressaisissez-le",
       "secret introuvable dans le trousseau, ressaisissez-le"},
      // basic is treated like bearer
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [jeton]"},
      {"basic", "basic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(vrk::base::redact_secrets(c.input), c.expected);
  }
}

}  // namespace
