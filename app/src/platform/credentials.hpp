#pragma once
// The credential store: one entry per secret, addressed by (service, account).
// Failures carry the store's own description; callers add "trousseau : ".

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vrk::app {

template <class T>
using StoreResult = std::expected<T, std::string>;

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  // Checks that the entry can be reached at all; no secret needs to exist.
  virtual StoreResult<void> open(std::string_view service, std::string_view account) = 0;
  // Fails when no secret exists, and on any other fault.
  virtual StoreResult<std::string> read(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual StoreResult<void> write(std::string_view service, std::string_view account,
                                  std::string_view secret) = 0;
  // Fails when no secret exists; callers ignore that.
  virtual StoreResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service through libsecret. No fallback: without a reachable
// Secret Service every call fails.
class SecretServiceStore final : public CredentialStore {
public:
  StoreResult<void> open(std::string_view service, std::string_view account) override;
  StoreResult<std::string> read(std::string_view service, std::string_view account) override;
  StoreResult<void> write(std::string_view service, std::string_view account,
                          std::string_view secret) override;
  StoreResult<void> remove(std::string_view service, std::string_view account) override;
};

// In-memory double for the tests of the layers above; each call can be made to fail.
class MemoryCredentialStore final : public CredentialStore {
public:
  StoreResult<void> open(std::string_view service, std::string_view account) override;
  StoreResult<std::string> read(std::string_view service, std::string_view account) override;
  StoreResult<void> write(std::string_view service, std::string_view account,
                          std::string_view secret) override;
  StoreResult<void> remove(std::string_view service, std::string_view account) override;

  bool contains(std::string_view service, std::string_view account) const;
  std::size_t size() const;

  bool fail_open = false;
  bool fail_read = false;
  bool fail_write = false;

private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace vrk::app
