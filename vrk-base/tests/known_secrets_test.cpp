/*
 * Checks that a registered secret is replaced by "[jeton]" in plain, percent-encoded and base64
 * text, and that the text comes back untouched once no registration is left. Registrations outlive
 * the call that makes them, so the tests use different values and inner scopes to decide when a
 * handle ends. The first two tests build their inputs with the library's own encoders; the last
 * one pins those encoders against fixed strings.
 */
#include <gtest/gtest.h>

#include "vrk/base/encode.hpp"
#include "vrk/base/known_secrets.hpp"

namespace {

using vrk::base::base64_encode;
using vrk::base::keep_secret_known;
using vrk::base::KnownSecret;
using vrk::base::percent_encode;
using vrk::base::redact_known_secrets;

// Turns standard base64 into the URL alphabet: '+' becomes '-', '/' becomes '_', and any '='
// padding stays.
std::string url_alphabet(std::string s) {
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

TEST(KnownSecrets, EveryFormGoesWhileTheHandleLives) {
  const std::string v = "s3&c +r/~";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clé " + v + " refusée", "clé [jeton] refusée"},
      {"a" + v + v + "b", "a[jeton][jeton]b"},
      {"?client_secret=" + percent_encode(v) + "&scope=x", "?client_secret=[jeton]&scope=x"},
      {"?s=" + percent_encode(v, {"", true, false}), "?s=[jeton]"},
      {"?s=" + percent_encode(v, {"~", false, true}), "?s=[jeton]"},
      {"?s=" + percent_encode(v, {"~!*'()", true, true}), "?s=[jeton]"},
      // Inside base64 the whole run goes, wherever the value starts in it.
      {"Basic " + base64_encode(v) + ", fin", "Basic [jeton], fin"},
      {"Basic " + base64_encode(v + ":"), "Basic [jeton]"},
      {"Basic " + base64_encode("u:" + v), "Basic [jeton]"},
      {"Basic " + base64_encode("us:" + v), "Basic [jeton]"},
      {"Basic " + base64_encode("user:" + v + ":tail"), "Basic [jeton]"},
      {"(" + url_alphabet(base64_encode("ab:" + v)) + ")", "([jeton])"},
      // Not the value: stays.
      {"s3&c +r/", "s3&c +r/"},
      {base64_encode("s3&c +r/"), base64_encode("s3&c +r/")},
  };
  {
    // The inner scope ends the handles before the last expectations, which need the same inputs to
    // come back unchanged.
    KnownSecret known(v);
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_known_secrets(in), out) << in;
    // The registration moves with the handle, so the value must still be hidden through `moved`.
    KnownSecret moved = std::move(known);
    EXPECT_EQ(redact_known_secrets(v), "[jeton]");
    KnownSecret other("autre-secret");
    // Assigning over `moved` ends its hold on `v` and takes over the other secret, so one value
    // becomes visible as the other stays hidden.
    moved = std::move(other);
    EXPECT_EQ(redact_known_secrets(v), v);
    EXPECT_EQ(redact_known_secrets("autre-secret"), "[jeton]");
  }
  EXPECT_EQ(redact_known_secrets("autre-secret"), "autre-secret");
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_known_secrets(in), in) << in;
  // Too short to be looked for anywhere.
  KnownSecret short_one("abc");
  EXPECT_EQ(redact_known_secrets("abc abcd"), "abc abcd");
}

// A value of 4 bytes goes in base64 too, wherever it starts in a group of three; one kept
// stays known without a handle, and keeping it again adds nothing.
TEST(KnownSecrets, FourBytesInBase64AndKeptForTheRun) {
  const std::string v = "q4#Z", kept = "k3p7";
  // Lengths 0, 1, 2, 5 and 6 put the value at each of the three offsets in a base64 group.
  const std::vector<std::string> leads = {"", "u", "us", "user:", "user:x"};
  {
    KnownSecret known(v);
    for (const auto& lead : leads) {
      EXPECT_EQ(redact_known_secrets("Basic " + base64_encode(lead + v) + ", fin"), "Basic [jeton], fin")
          << lead;
      // A byte after the value changes the characters that its last bytes share: with no lead, the
      // second group encodes "Z!" instead of "Z" alone.
      EXPECT_EQ(redact_known_secrets("(" + url_alphabet(base64_encode(lead + v + "!")) + ")"), "([jeton])")
          << lead;
    }
    // The first three bytes equal the secret's, so the first base64 group is identical; that alone
    // must not count as a match.
    EXPECT_EQ(redact_known_secrets(base64_encode("q4#a")), base64_encode("q4#a"));
  }
  EXPECT_EQ(redact_known_secrets(base64_encode(v)), base64_encode(v));
  keep_secret_known(kept);
  keep_secret_known(kept);
  { KnownSecret other(kept); }
  // A handle on the same value has just ended; the kept registration must survive it.
  for (const auto& lead : leads)
    EXPECT_EQ(redact_known_secrets("=" + base64_encode(lead + kept)), "=[jeton]") << lead;
  EXPECT_EQ(redact_known_secrets("mot " + kept + " " + percent_encode(kept)), "mot [jeton] [jeton]");
}

TEST(Encode, PercentAndBase64) {
  EXPECT_EQ(percent_encode("a b&c~é"), "a%20b%26c%7E%C3%A9");
  EXPECT_EQ(percent_encode("a b~", {"~", true, true}), "a+b~");
  // The last option set to false gives lower-case hex digits; the two bytes of "é" are escaped
  // separately.
  EXPECT_EQ(percent_encode("é", {"", true, false}), "%c3%a9");
  const std::vector<std::pair<std::string, std::string>> b64 = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : b64) EXPECT_EQ(base64_encode(in), out) << in;
}

}  // namespace
