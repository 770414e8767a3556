#pragma once
// An exclusive advisory lock (flock) on a file, held while the object lives.

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "vrk/base/unique_fd.hpp"

namespace vrk::app::platform {

class FileLock {
 public:
  // Creates the file when missing (mode 0600) and takes the lock without waiting. Fails
  // with std::errc::resource_unavailable_try_again when another open file holds it, this
  // process's included.
  static std::expected<std::unique_ptr<FileLock>, std::error_code> try_take(
      const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(vrk::base::UniqueFd fd) : fd_(std::move(fd)) {}
  vrk::base::UniqueFd fd_;
};

}  // namespace vrk::app::platform
