#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vrk::app::platform {

std::expected<std::unique_ptr<FileLock>, std::error_code> FileLock::try_take(
    const std::filesystem::path& path) {
  // Close-on-exec: a program started from here must not keep the lock after we end.
  vrk::base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  int r = 0;
  do r = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0)
    return std::unexpected(std::error_code(errno == EWOULDBLOCK ? EAGAIN : errno, std::generic_category()));
  return std::unique_ptr<FileLock>(new FileLock(std::move(fd)));
}

}  // namespace vrk::app::platform
