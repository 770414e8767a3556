#pragma once
// minisign signatures over Ed25519 (libsodium): the public key as the build holds it and the
// check of a downloaded file against a signature file.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace vrk::app::platform {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// `text` is the base64 of a public-key file: an untrusted-comment line, then the key line
// ("Ed", key id, key). Answers why it is refused otherwise.
std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text);

// Checks the whole file open on `fd` (read from its start, left where it was) against
// `signature`, the base64 of a signature file: "ED" signs the file's BLAKE2b-512, the legacy
// "Ed" the file itself; then the global signature over the signature and its trusted
// comment. Answers why it does not verify.
std::expected<void, std::string> verify_minisign(int fd, const MinisignKey& key, std::string_view signature);

}  // namespace vrk::app::platform
