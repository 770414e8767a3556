/*
 * Hashes the bytes with libsodium and spells the digest as 64 lowercase hex characters, high
 * nibble first, so byte 0x0A becomes "0a".
 */
#include "vrk/base/sha256.hpp"

#include <sodium.h>

namespace vrk::base {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

}  // namespace vrk::base
