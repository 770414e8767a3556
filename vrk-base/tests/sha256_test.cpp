/*
 * Compares sha256_hex with fixed lower-case hex digests, from the empty input to raw bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "vrk/base/sha256.hpp"

namespace vrk::base {
namespace {

// FIPS 180-2's examples, and bytes that are not text.
TEST(Sha256Hex, KnownDigests) {
  const struct {
    // A std::string carries its length, so the two-byte case starting with NUL is hashed whole
    // instead of ending at its first byte.
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes.size() << " bytes";
}

}  // namespace
}  // namespace vrk::base
