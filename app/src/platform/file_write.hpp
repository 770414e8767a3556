#pragma once
// Whole files in and out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/unique_fd.hpp"

namespace vrk::app {
// The longest file name (bytes) the usual Linux file systems take.
inline constexpr std::size_t max_file_name = 255;
// Writes all of `bytes` to `fd`, retrying interrupted writes; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);
// Writes `bytes` to a new file beside `path` (mode 0600), then puts it in place of `path`,
// so a reader finds the previous file or the whole new one; 0 or the errno of the
// failure, after which no temporary file is left. With `sync` off the file is not synced
// before its rename: for many files at once, made durable together by sync_file_system.
int replace_file(const std::filesystem::path& path, std::string_view bytes, bool sync = true);
// Writes out everything of the file system that holds `dir` (one flush for many files
// written without a sync of their own); 0 or the errno of the failure.
int sync_file_system(const std::filesystem::path& dir);
// A file made in pieces the way replace_file writes it whole: unnamed in `path`'s folder (or,
// where the file system has no unnamed files, under a temporary name beside `path`), mode
// 0600, until commit() syncs it and names it `path`, replacing a file there by a rename.
// Until then, and after any failure, the previous file stays and the temporary one goes
// with this object.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::filesystem::path path, bool sync = true);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Creates the temporary file; 0 or the errno of the failure.
  int open();
  // Appends `bytes`; 0 or the errno of this or of an earlier failure.
  int write(std::string_view bytes);
  // Syncs (unless made without), closes and puts the file in place; 0 or the errno of the
  // first failure.
  int commit();
  // After commit, the file it replaced, still open (none when there was none): a large
  // file's blocks take milliseconds to free, done when this closes rather than in commit.
  vrk::base::UniqueFd take_replaced() { return std::move(replaced_); }

 private:
  void drop();
  std::filesystem::path path_, temp_;
  vrk::base::UniqueFd replaced_;
  vrk::base::UniqueFd fd_;
  int err_ = 0;
  bool sync_ = true;
};
// A file without a name in `dir`, open for reading and writing, mode 0600 (O_TMPFILE, else
// a mkstemp name removed at once): it goes with its last descriptor. The descriptor, or -1
// with errno set.
int open_unnamed_file(const std::filesystem::path& dir);
// The file's bytes, or none when it cannot be read whole.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// The bytes of a regular file itself: none for a symbolic link (never followed), a
// folder, a pipe or a device, or when it cannot be read whole.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
}  // namespace vrk::app
