#pragma once
// The portable profile file (".kelvaro"): a profile and its secrets, encrypted with
// XChaCha20-Poly1305 under a key that Argon2id derives from a passphrase.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "profiles/store.hpp"

namespace vrk::app {

inline constexpr std::string_view kProfileFormat = "kelvaro-profile";
inline constexpr std::size_t kMaxProfileFileBytes = 65536;

// Fills the buffer with random bytes; tests inject a fixed source.
using RandomSource = std::function<void(std::span<unsigned char>)>;
void system_random(std::span<unsigned char> out);

// The 32-byte key, wiped when it goes out of scope.
struct ProfileKey {
  std::array<unsigned char, 32> bytes{};
  ProfileKey() = default;
  ProfileKey(const ProfileKey&) = delete;
  ProfileKey& operator=(const ProfileKey&) = delete;
  ~ProfileKey();
};

// Argon2id v19, 19,456 KiB, 2 passes, one lane.
Status derive_profile_key(std::string_view passphrase, std::span<const unsigned char> salt,
                          ProfileKey& key);

struct ExportedProfile {
  std::string name;      // the profile's stored name, for the file name
  std::string envelope;  // the whole file
};

Result<ExportedProfile> export_profile(const std::filesystem::path& profiles, CredentialStore& credentials,
                                       std::string_view id, std::string_view passphrase,
                                       const RandomSource& random = system_random);
Result<Portable> decrypt_profile_file(std::string_view content, std::string_view passphrase);
// Checks an imported profile and stores it as a new one; its secrets are wiped after.
Result<StoredProfile> store_portable(const std::filesystem::path& profiles, CredentialStore& credentials,
                                     Portable portable, const MillisClock& now = system_millis);

std::string base64_encode(std::span<const unsigned char> bytes);
// Canonical form only: padding present, leftover bits zero, nothing else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vrk::app
