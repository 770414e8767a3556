/*
 * Keeps secrets in a map keyed by the (service, account) pair, so the layers above can be tested
 * without a desktop keyring. read, write, remove, contains and size hold mutex_ while they use the
 * map, so none of them sees another's change half made. A raised fail_ flag makes its call answer
 * an error before the map is reached, which leaves the stored secrets as they were.
 */
#include "platform/credentials.hpp"

namespace vrk::app {

StoreResult<void> MemoryCredentialStore::open(std::string_view, std::string_view) {
  if (fail_open) return std::unexpected(std::string("magasin indisponible"));
  return {};
}

StoreResult<std::string> MemoryCredentialStore::read(std::string_view service,
                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_read) return std::unexpected(std::string("lecture refusée"));
  auto it = entries_.find({std::string(service), std::string(account)});
  // A missing entry is a failure, while a stored empty secret is a success holding an empty
  // string.
  if (it == entries_.end()) return std::unexpected(std::string("aucun secret"));
  return it->second;
}

StoreResult<void> MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (fail_write) return std::unexpected(std::string("écriture refusée"));
  // operator[] adds the entry when the pair is new and hands back the existing one otherwise, so
  // one line covers both create and replace.
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

StoreResult<void> MemoryCredentialStore::remove(std::string_view service,
                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  if (entries_.erase({std::string(service), std::string(account)}) == 0)
    return std::unexpected(std::string("aucun secret"));
  return {};
}

bool MemoryCredentialStore::contains(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  return entries_.contains({std::string(service), std::string(account)});
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vrk::app
