/*
 * Reads and changes the on-disk layout of a per-user installation: which version folder `current`
 * names, whether a program path fits the layout, and the switch of the link. The link work goes
 * through a descriptor of the root, so it stays with the folder that was opened even if its path
 * changes meaning. A change of the root starts with InstallRoot::lock, whose fd() then goes to
 * point_current, which does not itself check that the lock is held.
 */
#include "platform/install_layout.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dirs.hpp"
#include "platform/random.hpp"
#include "platform/semver.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app::platform {

namespace {

std::optional<std::string> read_link_at(int dir_fd, const char* name) {
  // readlinkat cuts a long target without an error, so a result that fills the buffer may be
  // incomplete: 256 bytes in a buffer of 256 means another try with 512.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A nonzero return stops nftw and becomes its result, which is how the errno value reaches
// remove_tree. An entry that has already gone counts as removed.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DP is a folder whose content was visited first, so it should be empty by now. An
  // unreadable folder (FTW_DNR) gets the same attempt, which succeeds only if it is empty.
  const int flags = type == FTW_DP || type == FTW_DNR ? AT_REMOVEDIR : 0;
  if (type == FTW_NS) return errno ? errno : EIO;
  return ::unlinkat(AT_FDCWD, path, flags) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

std::expected<std::filesystem::path, std::string> self_exe() {
  auto target = read_link_at(AT_FDCWD, "/proc/self/exe");
  if (!target) return std::unexpected(with_errno("/proc/self/exe illisible"));
  constexpr std::string_view deleted = " (deleted)";
  if (target->ends_with(deleted)) target->resize(target->size() - deleted.size());
  return std::filesystem::path(*target);
}

vrk::base::Result<std::filesystem::path> home_install_root() {
  VRK_TRY(home, home_dir());
  return home / ".local" / "lib" / "kelvaro";
}

vrk::base::Result<std::filesystem::path> home_launcher() {
  VRK_TRY(home, home_dir());
  return home / ".local" / "bin" / "kelvaro";
}

bool is_version_name(std::string_view name) {
  return parse_semver(name).has_value();
}

// Judges the path's text alone, without touching the disk: /r/1.2.3/bin/kelvaro gives root /r and
// version 1.2.3, while /r/current/bin/kelvaro gives none because "current" is no SemVer.
std::optional<InstalledProgram> installed_program(const std::filesystem::path& program) {
  if (!program.is_absolute() || program.filename() != "kelvaro") return std::nullopt;
  const auto bin = program.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const auto folder = bin.parent_path();
  const std::string version = folder.filename().string();
  if (!is_version_name(version) || folder.parent_path() == folder) return std::nullopt;
  return InstalledProgram{folder.parent_path(), version};
}

std::optional<std::string> current_version(int root_fd) {
  // The target must be a bare version name; an absolute path or one with a slash is refused, so
  // the lookup below stays directly inside the root.
  auto target = read_link_at(root_fd, std::string(current_link).c_str());
  if (!target || !is_version_name(*target)) return std::nullopt;
  struct stat st {};
  if (::fstatat(root_fd, target->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return target;
}

std::string random_suffix() {
  return random_hex(8);
}

std::string with_errno(std::string_view what) {
  return std::string(what) + " : " + std::strerror(errno);
}

std::expected<void, std::string> replace_link(int dir_fd, std::string_view name, const std::string& target) {
  const std::string fresh = "." + std::string(name) + "-" + random_suffix();
  const std::string final_name(name);
  // symlinkat never replaces an existing name, hence the two steps: create under a fresh name,
  // then rename, which swaps atomically.
  if (::symlinkat(target.c_str(), dir_fd, fresh.c_str()) != 0)
    return std::unexpected(with_errno("lien " + fresh));
  if (::renameat(dir_fd, fresh.c_str(), dir_fd, final_name.c_str()) != 0) {
    // The text is built before the clean-up, because unlinkat may overwrite errno.
    auto error = with_errno("lien " + final_name);
    ::unlinkat(dir_fd, fresh.c_str(), 0);
    return std::unexpected(error);
  }
  ::fsync(dir_fd);
  return {};
}

std::expected<void, std::string> point_current(int root_fd, std::string_view version) {
  if (!is_version_name(version)) return std::unexpected("version invalide : " + std::string(version));
  struct stat st {};
  // The folder must exist as a real folder, not a link, before the switch; otherwise `current`
  // would dangle.
  if (::fstatat(root_fd, std::string(version).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected("dossier de la version " + std::string(version) + " absent");
  return replace_link(root_fd, current_link, std::string(version));
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  // Depth first, links removed as links, nothing on another file system.
  const int r = ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  // A negative result is nftw's own failure with errno set, a positive one is the errno value from
  // remove_entry; it is put back into errno for with_errno.
  if (r == 0 || (r < 0 && errno == ENOENT)) return {};
  if (r > 0) errno = r;
  return std::unexpected(with_errno("suppression de " + path.string()));
}

std::expected<InstallRoot, std::string> InstallRoot::lock(const std::filesystem::path& root) {
  vrk::base::UniqueFd root_fd(::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!root_fd) return std::unexpected(with_errno(root.string()));
  // Close-on-exec: the self-test and a restarted program must not hold it.
  vrk::base::UniqueFd lock_fd(::openat(root_fd.get(), std::string(lock_file).c_str(),
                                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd) return std::unexpected(with_errno((root / lock_file).string()));
  int r = 0;
  // Waits without a time limit for the current holder; a signal only restarts the wait. The lock
  // lasts as long as the open descriptor, so lock_fd must move into the returned object.
  do r = ::flock(lock_fd.get(), LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(with_errno((root / lock_file).string()));
  return InstallRoot(root, std::move(root_fd), std::move(lock_fd));
}

}  // namespace vrk::app::platform
