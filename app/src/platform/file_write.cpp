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

int replace_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  ReplacingFile file(path, sync);
  if (const int err = file.open(); err != 0) return err;
  if (const int err = file.write(bytes); err != 0) return err;
  return file.commit();
}

int sync_file_system(const std::filesystem::path& dir) {
  const vrk::base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

ReplacingFile::ReplacingFile(std::filesystem::path path, bool sync) : path_(std::move(path)), sync_(sync) {}

ReplacingFile::~ReplacingFile() {
  drop();
}

namespace {

// A name beside `path` for its temporary file: the name's start only, so a final name near
// the 255-byte limit still has one.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::string name = path.filename().string();
  return path.parent_path() / (std::string(vrk::base::utf8_prefix(name, max_file_name - suffix.size())) + suffix);
}

// What open(O_TMPFILE) answers on a file system without unnamed files.
bool lacks_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// An unnamed file is named at commit through its /proc link.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

}  // namespace

int ReplacingFile::open() {
  // Unnamed until commit: nothing is left behind by a crash, and a new file costs the folder
  // one entry instead of a temporary one and a rename.
  if (can_name_unnamed_files()) {
    fd_ = vrk::base::UniqueFd(::open(path_.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_) return err_;
    if (!lacks_unnamed_files(errno)) return err_ = errno;
  }
  temp_ = temporary_name(path_);
  fd_ = vrk::base::UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd_) {
    err_ = errno;
    temp_.clear();
  }
  return err_;
}

int ReplacingFile::write(std::string_view bytes) {
  if (err_ == 0 && !fd_) err_ = EBADF;
  if (err_ == 0) err_ = write_all(fd_.get(), bytes);
  // Writeback starts while the rest is made, so commit's sync finds little left to wait
  // for; only a hint, the sync reports any failure. Files synced together later are left
  // to that sync.
  if (err_ == 0 && sync_) ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (err_ != 0) drop();
  return err_;
}

int ReplacingFile::commit() {
  if (err_ == 0 && !fd_) err_ = EBADF;
  if (err_ == 0 && sync_ && ::fsync(fd_.get()) != 0) err_ = errno;
  if (err_ == 0 && temp_.empty()) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      drop();
      return err_;
    }
    // A file already there is replaced whole by a rename, as a named temporary file is.
    if (errno != EEXIST) {
      err_ = errno;
    } else {
      temp_ = temporary_name(path_);
      if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        err_ = errno;
        temp_.clear();
      }
    }
  }
  if (const int closed = fd_.close(); closed != 0 && err_ == 0) err_ = closed;
  // The file about to be replaced is held, so the rename only takes its name.
  if (err_ == 0) replaced_ = vrk::base::UniqueFd(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (err_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) err_ = errno;
  if (err_ == 0) temp_.clear();
  if (err_ != 0) replaced_ = vrk::base::UniqueFd();
  drop();
  return err_;
}

void ReplacingFile::drop() {
  fd_ = vrk::base::UniqueFd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int open_unnamed_file(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || !lacks_unnamed_files(errno)) return fd;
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
  const vrk::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(bytes);
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

}  // namespace vrk::app
