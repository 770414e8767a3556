/*
 * Writes text exports into the export folder and shows files from it in the file manager.
 * save_to_downloads checks the name, finds the folder, has write_replacing build the file under a
 * temporary name, then calls reveal on the result. saved_place is the gate for paths that come
 * from outside: it answers a resolved path for show_saved or refuses. Both ways of showing prefer
 * a managed FileReveal hook to the desktop.
 */
#include "platform/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dirs.hpp"
#include "platform/exports.hpp"
#include "platform/file_write.hpp"
#include "platform/files.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::app {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;

namespace {

AppError errno_error(int err) { return AppError::server(std::error_code(err, std::system_category()).message()); }

// The name is joined to the export folder, so a slash or ".." could lead out of it, and a NUL
// would cut the name short when it reaches the system call.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The whole file beside its final name first, so a reader never sees half of it.
Result<fs::path> write_replacing(const fs::path& target, const TextWriter& write) {
  static std::atomic<unsigned> counter{0};
  // The same folder as the target keeps the rename within one file system, where it is atomic. The
  // process id and the counter keep concurrent exports apart, as in ".a.csv.tmp-4242-0".
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                                std::to_string(::getpid()) + "-" + std::to_string(counter++));
  vrk::base::UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return fail(errno_error(errno));
  const int fd = file.get();
  int err = write_all(fd, byte_order_mark);
  Status written;
  if (err == 0)
    written = write([fd](std::string_view part) -> Status {
      if (const int e = write_all(fd, part); e != 0) return fail(errno_error(e));
      return {};
    });
  // Closed before the rename because a write error may show up only here. An earlier error is kept
  // in preference to this one.
  if (const int closed = file.close(); closed != 0 && err == 0) err = closed;
  if (err == 0 && written && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0 || !written) {
    ::unlink(temp.c_str());
    // The writer's own failure says more than a later system error, so it is answered first.
    if (!written) return fail(std::move(written.error()));
    return fail(errno_error(err));
  }
  return target;
}

}  // namespace

void reveal(const App& app, const fs::path& path) {
  if (auto* hook = app.state<FileReveal>(); hook && hook->reveal) {
    hook->reveal(path);
    return;
  }
  // The thread holds its own copy of the path, since it may outlive the caller's.
  std::thread([path] { (void)platform::show_in_folder(path); }).detach();
}

Result<fs::path> saved_place(std::string_view asked) {
  const AppError outside = AppError::validation("seuls les fichiers du dossier d'export s'ouvrent d'ici");
  const fs::path given{std::string(asked)};
  if (asked.empty() || asked.find('\0') != std::string_view::npos || !given.is_absolute())
    return fail(outside);
  auto downloads = platform::downloads_dir();
  VRK_TRY(folder,
          export_dir(downloads ? Result<fs::path>(*downloads) : fail(AppError::server("unknown path"))));
  std::error_code ec;
  // Both sides are resolved, as the export folder may itself be reached through a link. canonical
  // also fails on a path that does not exist.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return fail(io_error_to_app_error(ec));
  const fs::path target = fs::canonical(given, ec);
  if (ec) return fail(AppError::validation("fichier introuvable : " + given.string()));
  // Component by component: "/…/Kelvaro-autre" is not inside "/…/Kelvaro".
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  // The target is inside when every component of root was matched, which also admits the folder
  // itself. A leftover component of root means it lies elsewhere or higher up.
  if (r != root.end()) return fail(outside);
  return target;
}

Status show_saved(const App& app, const fs::path& path) {
  if (auto* hook = app.state<FileReveal>(); hook && hook->reveal) {
    hook->reveal(path);
    return {};
  }
  // Runs in the calling thread, unlike reveal, because the outcome is answered to the user.
  return platform::show_in_folder(path);
}

Result<fs::path> save_to_downloads(const App& app, std::string_view name, const TextWriter& write) {
  if (!plain_file_name(name)) return fail(AppError::server("nom de fichier invalide"));
  auto downloads = platform::downloads_dir();
  VRK_TRY(folder,
          export_dir(downloads ? Result<fs::path>(*downloads) : fail(AppError::server("unknown path"))));
  VRK_TRY(written, write_replacing(folder / fs::path(std::string(name)), write));
  reveal(app, written);
  return written;
}

Result<fs::path> save_to_downloads(const App& app, std::string_view name, std::string_view content) {
  return save_to_downloads(app, name, [content](const TextPut& put) { return put(content); });
}

}  // namespace vrk::app
