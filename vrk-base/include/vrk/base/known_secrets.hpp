#pragma once
// The exact values of the secrets in use (keys, passwords, tokens), so that a text about
// to leave the program loses them whatever they look like, and in the forms they travel
// in: percent-encoded, and inside base64 (a Basic header "user:secret" included).

#include <cstdint>
#include <string>
#include <string_view>

namespace vrk::base {

// Known while the handle lives; a value shorter than 4 bytes is not looked for.
class KnownSecret {
 public:
  KnownSecret() = default;
  explicit KnownSecret(std::string_view value);
  ~KnownSecret();
  KnownSecret(KnownSecret&& other) noexcept;
  KnownSecret& operator=(KnownSecret&& other) noexcept;
  KnownSecret(const KnownSecret&) = delete;
  KnownSecret& operator=(const KnownSecret&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// Known until the program ends, whatever lives or not: the secrets of every profile tested
// or opened since the start. A value kept before is not added again.
void keep_secret_known(std::string_view value);

// Every known value, in each of its forms, replaced by "[jeton]".
std::string redact_known_secrets(std::string_view text);

}  // namespace vrk::base
