/*
 * Installs a program version from a ZIP archive so that its final name appears only once the files
 * are complete. All entries are checked, then unpacked into a staging folder inside the install
 * root and synced, and the unpacked program is run once to see that it starts and prints the
 * expected version. Only then does a rename give the folder its version name, or an exchange swap
 * it with the version in use. Leaving early tries to remove the staging folder, and the next run
 * clears what a crash left behind.
 */
#include "platform/install_archive.hpp"
#include "platform/updates_error.hpp"

#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

extern char** environ;

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::UniqueFd;

namespace {

// Kept per output stream of the self-test; whatever follows is read and dropped, so a talkative
// program does not block on a full pipe.
constexpr std::size_t output_cap = 4096;

AppError refused(std::string_view why) {
  return updates_error("l'archive est refusée (" + std::string(why) + ") : rien n'a été changé");
}
AppError failed(std::string_view why) {
  return updates_error("l'installation a échoué (" + std::string(why) + ") : rien n'a été changé");
}

struct ZipCloser {
  // Discard closes without writing anything back, as the archive is only read.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive open on a descriptor of its own, so `fd` stays the caller's.
std::expected<Zip, std::string> open_zip(int archive_fd) {
  UniqueFd copy(::fcntl(archive_fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(with_errno("descripteur de l'archive"));
  int error = 0;
  zip_t* z = zip_fdopen(copy.get(), ZIP_CHECKCONS, &error);
  if (z) copy.release();  // libzip's to close now
  if (!z) {
    // With no archive to ask, the text comes from an error object built from the bare code; it is
    // copied before fini frees what the object holds.
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = std::string("archive ZIP illisible : ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return std::unexpected(text);
  }
  return Zip(z);
}

// Splits at each slash and keeps empty parts: "a//b" gives "a", "" and "b", and an empty path
// gives one empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

enum class Kind { File, Folder };

struct Entry {
  std::string relative;  // below the top folder, without a trailing slash; empty for the top itself
  Kind kind = Kind::File;
  // Ends as 0755 or 0644: the archive's own permission bits decide only whether a file is
  // executable.
  mode_t mode = 0644;
};

// What an entry may become, or why it is refused.
std::expected<Entry, std::string> check_entry(zip_t* z, zip_uint64_t index, std::string_view top) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return std::unexpected(std::string("entrée illisible : ") + zip_strerror(z));
  const std::string_view name = st.name;
  const std::string quoted = "« " + std::string(name) + " »";
  if (name.starts_with('/')) return std::unexpected(quoted + " est un nom absolu");
  const bool folder_name = name.ends_with('/');
  // The slash that marks a folder is cut first; it would otherwise leave an empty last part, which
  // is refused below.
  const auto parts = parts_of(folder_name ? name.substr(0, name.size() - 1) : name);
  for (auto p : parts)
    if (p == "..") return std::unexpected(quoted + " remonte d'un dossier");
  // The top ends in a slash, so with "kelvaro-1.2/" the entry "kelvaro-1.20/x" does not match.
  if (!name.starts_with(top)) return std::unexpected(quoted + " n'est pas sous " + std::string(top));
  for (auto p : parts)
    if (p.empty() || p == ".") return std::unexpected(quoted + " a une partie vide");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return std::unexpected(quoted + " est chiffrée");

  Entry e;
  e.kind = folder_name ? Kind::Folder : Kind::File;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
    return std::unexpected(quoted + " : attributs illisibles");
  if (opsys == ZIP_OPSYS_UNIX) {
    // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a
    // regular file with execute bits, which becomes 0755 below.
    const mode_t mode = attributes >> 16;
    switch (mode & S_IFMT) {
      case 0:
        break;
      case S_IFREG:
        if (folder_name) return std::unexpected(quoted + " est un fichier nommé comme un dossier");
        break;
      case S_IFDIR:
        // The mode makes it a folder even when the name lacks its trailing slash.
        e.kind = Kind::Folder;
        break;
      case S_IFLNK:
        return std::unexpected(quoted + " est un lien");
      default:
        return std::unexpected(quoted + " est un fichier spécial");
    }
    if (e.kind == Kind::File && (mode & 0111)) e.mode = 0755;
  } else if (attributes & 0x10) {
    // MS-DOS folder attribute.
    e.kind = Kind::Folder;
  }
  if (e.kind == Kind::Folder) e.mode = 0755;
  const std::string_view below = name.substr(top.size());
  // "kelvaro-1.2/bin/" leaves "bin", and the top folder's own entry leaves an empty string.
  e.relative = std::string(below.ends_with('/') ? below.substr(0, below.size() - 1) : below);
  if (e.relative.empty() && e.kind == Kind::File) return std::unexpected(quoted + " n'est pas un dossier");
  return e;
}

// The folder `parts` under the staging folder, made (0755) where missing; links are not
// followed. A descriptor, or none with errno set.
UniqueFd open_folder(int staging_fd, const std::vector<std::string_view>& parts, std::size_t count,
                     std::set<std::string>& made) {
  // Goes down one part at a time from an open descriptor, so a link in the middle of the path is
  // not followed either. With a count of 0, as for a file right below the top, the copy of the
  // staging descriptor is the result.
  UniqueFd fd(::fcntl(staging_fd, F_DUPFD_CLOEXEC, 0));
  std::string path;
  for (std::size_t i = 0; i < count && fd; ++i) {
    const std::string part(parts[i]);
    path += (i ? "/" : "") + part;
    if (::mkdirat(fd.get(), part.c_str(), 0755) == 0) {
      // Only folders made here are remembered, by their path below staging: they get their mode
      // set below and are synced at the end of the extraction.
      made.insert(path);
    } else if (errno != EEXIST) {
      // Closing the descriptor can overwrite errno, which the caller turns into the message.
      const int e = errno;
      fd = UniqueFd();
      errno = e;
      return fd;
    }
    UniqueFd next(::openat(fd.get(), part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int e = errno;  // the caller reports why the open failed, not the close
    fd = std::move(next);
    errno = e;
    if (fd && made.contains(path)) ::fchmod(fd.get(), 0755);  // whatever the umask
  }
  return fd;
}

std::expected<void, std::string> extract(zip_t* z, int staging_fd, std::string_view version,
                                         const InstallLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return std::unexpected("archive ZIP illisible");
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    return std::unexpected("plus de " + std::to_string(limits.max_entries) + " entrées");
  const std::string top = "kelvaro-" + std::string(version) + "/";
  // Every entry is checked before anything is written.
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    VRK_TRY(e, check_entry(z, static_cast<zip_uint64_t>(i), top));
    // The top folder's entry is kept as well, so a position in this list is also the entry's index
    // in the archive, which the second loop uses to open it.
    entries.push_back(std::move(e));
  }

  std::set<std::string> made;
  // Counts the bytes really unpacked, over all entries together and not by the sizes the archive
  // declares; the limit is tested before each block is written.
  std::uint64_t written = 0;
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The top folder is the staging folder itself, which the caller has already made.
    if (e.relative.empty()) continue;
    const auto parts = parts_of(e.relative);
    const std::string quoted = "« " + top + e.relative + " »";
    if (e.kind == Kind::Folder) {
      const UniqueFd dir(open_folder(staging_fd, parts, parts.size(), made));
      if (dir.get() < 0) return std::unexpected(with_errno(quoted));
      continue;
    }
    const UniqueFd dir(open_folder(staging_fd, parts, parts.size() - 1, made));
    if (dir.get() < 0) return std::unexpected(with_errno(quoted));
    const std::string leaf(parts.back());
    // Never an existing name, never through a link: a second entry of the same name fails.
    const UniqueFd out(
        ::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(with_errno(quoted));
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, i, 0));
    if (!in) return std::unexpected(quoted + " illisible : " + zip_strerror(z));
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(quoted + " illisible : " + zip_file_strerror(in.get()));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (written > limits.max_bytes)
        return std::unexpected("plus de " + std::to_string(limits.max_bytes >> 20) +
                               " Mio une fois extraite");
      for (zip_int64_t at = 0; at < n;) {
        const ssize_t w = ::write(out.get(), buffer.data() + at, static_cast<std::size_t>(n - at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(with_errno(quoted));
        at += w;
      }
    }
    // The mode comes last: the file stays 0600 while it is filled, and fchmod is not narrowed by
    // the umask as the mode given to open is.
    if (::fchmod(out.get(), e.mode) != 0 || ::fsync(out.get()) != 0)
      return std::unexpected(with_errno(quoted));
  }
  // The folders' entries reach the disk too, the deepest first.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const UniqueFd dir(::openat(staging_fd, it->c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(with_errno(*it));
  }
  if (::fsync(staging_fd) != 0) return std::unexpected(with_errno("dossier provisoire"));
  return {};
}

// Names in the root left by an installation that did not finish.
std::vector<std::string> leftovers(int root_fd) {
  std::vector<std::string> out;
  // Opened anew, not duplicated: a duplicate would share its read position with root_fd, and a
  // later listing would begin where this one stopped.
  UniqueFd copy(::openat(root_fd, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!copy) return out;
  DIR* dir = ::fdopendir(copy.get());
  if (!dir) return out;
  copy.release();  // closedir's now
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name.starts_with(staging_prefix) || name.starts_with(".current-")) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

// Appends what is readable on `fd` now, keeping at most the cap; false at its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // With 4000 bytes held and 500 just read, 96 are kept; once the cap is reached, 0 are.
      into.append(buffer,
                  std::min(static_cast<std::size_t>(n), output_cap - std::min(output_cap, into.size())));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // True means empty for now, so the descriptor must be non-blocking. End of file and other
    // errors both give false, and the caller stops polling that pipe.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

// Finds the version from the names alone: every entry must lie under one shared first folder, so
// "kelvaro-1.2/bin/kelvaro" gives "1.2". An archive without entries is an error.
std::expected<std::string, std::string> archive_version(int archive_fd) {
  VRK_TRY(z, open_zip(archive_fd));
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::string top;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw) return std::unexpected(std::string("entrée illisible : ") + zip_strerror(z.get()));
    const std::string_view name = raw;
    const auto slash = name.find('/');
    const std::string_view first = name.substr(0, slash);
    if (slash == std::string_view::npos || !first.starts_with("kelvaro-") || (!top.empty() && first != top))
      return std::unexpected("« " + std::string(name) +
                             " » n'est pas sous un seul dossier kelvaro-{version}/");
    top = first;
  }
  if (top.empty()) return std::unexpected("archive vide");
  const std::string version = top.substr(std::string_view("kelvaro-").size());
  if (!is_version_name(version)) return std::unexpected("« " + top + "/ » ne nomme pas une version");
  return version;
}

// Runs the program with "--version" and accepts it only if it exits with 0 within the limit and
// prints exactly "kelvaro {version}", with or without one final newline. The error is the reason
// alone, ready for self_test_error to wrap.
std::expected<void, std::string> self_test(const std::filesystem::path& program, std::string_view version,
                                           std::chrono::milliseconds limit) {
  int out_fds[2], err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(with_errno("tube"));
  UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(with_errno("tube"));
  UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 survive the exec, while the close-on-exec originals do not, so the
  // child holds no spare pipe ends.
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the kill reaches whatever it started; default signals.
  sigset_t none, defaults;
  // A signal mask passes through exec, so an empty one is set in case the calling thread blocks
  // some signals.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path = program.string(), flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = 0;
  int started = 0;
  // A program just written can be busy for a moment: a fork elsewhere in this process may
  // hold its descriptor until that child's exec closes it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The error is the return value, not errno. Up to 100 tries 10 ms apart wait about one second
    // for a busy file.
    started = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    if (started != ETXTBSY) break;
    ::usleep(10'000);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Only the child writes now: the pipes end when it does.
  out_write = UniqueFd();
  err_write = UniqueFd();
  if (started != 0) return std::unexpected(std::strerror(started));

  std::string stdout_text, stderr_text;
  std::vector<pollfd> open_pipes = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  // The drain reads until nothing is left, so a blocking pipe would hold it past the deadline.
  for (auto& p : open_pipes) ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
  auto text_of = [&](int fd) -> std::string& { return fd == out_read.get() ? stdout_text : stderr_text; };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool timed_out = false;
  for (;;) {
    // Seen ended but not reaped: its id stays reserved until the group is killed below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      // What it wrote before it ended is still in the pipes.
      for (auto& p : open_pipes) drain(p.fd, text_of(p.fd));
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Short slices: the program may end while something it started keeps the pipes open.
    const int slice = static_cast<int>(std::min<long long>(left.count(), 50));
    if (::poll(open_pipes.data(), open_pipes.size(), slice) > 0) {
      for (auto it = open_pipes.begin(); it != open_pipes.end();) {
        // An ended pipe is taken out, since poll would otherwise report it at once each time and
        // the loop would spin.
        if (it->revents && !drain(it->fd, text_of(it->fd))) {
          it = open_pipes.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Nothing it started outlives the test.
  ::kill(-pid, SIGKILL);
  // Reaps the child only after the group kill, when its id may be reused; a program that ran out
  // of time normally shows here as ended by SIGKILL.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out_read = UniqueFd();
  err_read = UniqueFd();

  const bool exited = WIFEXITED(status);
  // A death by signal is shown the way shells do: SIGSEGV, 11, gives 139.
  const int code = exited ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::string shown = stdout_text;
  if (shown.ends_with('\n')) shown.pop_back();
  const std::string expected = "kelvaro " + std::string(version);
  if (!timed_out && exited && code == 0 && shown == expected) return {};

  // The most telling reason wins: the program's own first error line, then the timeout, the exit
  // code and last the wrong version.
  const std::string first_error = stderr_text.substr(0, stderr_text.find('\n'));
  if (!first_error.empty()) return std::unexpected(first_error);
  if (timed_out) return std::unexpected(std::to_string(limit.count() / 1000) + " s sans réponse");
  if (code != 0) return std::unexpected("code de sortie " + std::to_string(code));
  shown = shown.substr(0, shown.find('\n'));
  // "kelvaro 1.3" is reported as "1.3"; 8 is the length of the prefix with its space.
  if (shown.starts_with("kelvaro ")) shown.erase(0, 8);
  return std::unexpected("version " + shown + " affichée");
}

AppError self_test_error(std::string_view version, std::string_view why) {
  return updates_error("la version " + std::string(version) + " ne démarre pas ici (" + std::string(why) +
                       ") : rien n'a été changé");
}

// Leaves `current` as it is: a version it does not name is only put beside the others. The steps
// run from harmless to final, so every refusal of the archive or the program comes before an
// installed version is touched.
vrk::base::Result<void> install_version(const InstallRoot& root, int archive_fd, std::string_view version,
                                        const InstallLimits& limits) {
  // Checked before anything else, because the version becomes part of folder names in the root.
  if (!is_version_name(version)) return fail(refused("version invalide : " + std::string(version)));
  const int root_fd = root.fd();
  // Every staging folder in the root goes, whoever made it, so two installations in the same root
  // must not overlap.
  for (const auto& name : leftovers(root_fd))
    if (auto gone = remove_tree(root.path() / name); !gone) return fail(failed(gone.error()));

  auto z = open_zip(archive_fd);
  if (!z) return fail(refused(z.error()));
  // Made inside the root, so that the final rename stays within one folder. The prefix is what
  // lets a later run recognise it as a leftover.
  const std::string staging = std::string(staging_prefix) + std::string(version) + "-" + random_suffix();
  if (::mkdirat(root_fd, staging.c_str(), 0755) != 0) return fail(failed(with_errno(staging)));
  const auto staging_path = root.path() / staging;
  // Runs on each early return below until `keep` is set; a removal that fails here is left to the
  // next installation.
  struct Cleanup {
    std::filesystem::path path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) (void)remove_tree(path);
    }
  } cleanup{staging_path};

  {
    const UniqueFd staging_fd(
        ::openat(root_fd, staging.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (staging_fd.get() < 0) return fail(failed(with_errno(staging)));
    ::fchmod(staging_fd.get(), 0755);
    if (auto got = extract(z->get(), staging_fd.get(), version, limits); !got)
      return fail(refused(got.error()));
  }
  // The archive is no longer needed, so it is closed before the new program runs.
  z->reset();
  if (auto ok = self_test(staging_path / "bin" / "kelvaro", version, limits.self_test_time); !ok)
    return fail(self_test_error(version, ok.error()));

  const std::string target(version);
  struct stat st {};
  // Looks at the name itself, so a link with the version's name counts as existing.
  if (::fstatat(root_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (current_version(root_fd) == target) {
      // `current` names it: swapped in one step, the old files then go with the staging name.
      if (::renameat2(root_fd, staging.c_str(), root_fd, target.c_str(), RENAME_EXCHANGE) != 0)
        return fail(failed(with_errno(target)));
      ::fsync(root_fd);
      (void)remove_tree(staging_path);
      // After the exchange the staging name held the old files, and their removal was just tried,
      // so the destructor need not repeat it.
      cleanup.keep = true;
      return {};
    }
    // Not in use, so it can go first; a rename cannot replace a folder that still has content.
    if (auto gone = remove_tree(root.path() / target); !gone) return fail(failed(gone.error()));
  }
  if (::renameat(root_fd, staging.c_str(), root_fd, target.c_str()) != 0)
    return fail(failed(with_errno(target)));
  // The staging name is gone after the rename, so there is nothing left to clean up.
  cleanup.keep = true;
  ::fsync(root_fd);
  return {};
}

}  // namespace vrk::app::platform
