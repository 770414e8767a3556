#include "platform/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "vrk/base/utf8.hpp"

namespace vrk::app {

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int replace_file(const std::filesystem::path& path, std::string_view bytes) {
  ReplacingFile file(path);
  if (const int err = file.open(); err != 0) return err;
  if (const int err = file.write(bytes); err != 0) return err;
  return file.commit();
}

ReplacingFile::ReplacingFile(std::filesystem::path path) : path_(std::move(path)) {}

ReplacingFile::~ReplacingFile() {
  drop();
}

int ReplacingFile::open() {
  static std::atomic<unsigned> counter{0};
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The name's start only, so a final name near the 255-byte limit still has a temporary one.
  const std::string name = path_.filename().string();
  temp_ = path_.parent_path() /
          (std::string(vrk::base::utf8_prefix(name, max_file_name - suffix.size())) + suffix);
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    err_ = errno;
    temp_.clear();
  }
  return err_;
}

int ReplacingFile::write(std::string_view bytes) {
  if (err_ == 0 && fd_ < 0) err_ = EBADF;
  if (err_ == 0) err_ = write_all(fd_, bytes);
  if (err_ != 0) drop();
  return err_;
}

int ReplacingFile::commit() {
  if (err_ == 0 && fd_ < 0) err_ = EBADF;
  if (err_ == 0 && ::fsync(fd_) != 0) err_ = errno;
  if (fd_ >= 0 && ::close(fd_) != 0 && err_ == 0) err_ = errno;
  fd_ = -1;
  if (err_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) err_ = errno;
  if (err_ == 0) temp_.clear();
  drop();
  return err_;
}

void ReplacingFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int open_unnamed_file(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // File systems without unnamed files answer one of these.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = (dir / ".unnamed-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // Non-blocking only so that opening a planted pipe cannot hang; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(bytes);
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace vrk::app
