// The Linux installer's preparation and installation of an update.
#include <fcntl.h>
#include <unistd.h>

#include "platform/installer.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

namespace {

AppError not_managed(const std::filesystem::path& program) {
  return AppError::network("mises à jour : installation non gérée ici (" + program.string() +
                           ") : mettez Kelvaro à jour comme vous l'avez installé");
}

}  // namespace

Result<InstalledProgram> LinuxInstaller::managed() const {
  std::filesystem::path program = options_.program;
  if (program.empty()) {
    auto self = self_exe();
    if (!self) return fail(AppError::network("mises à jour : " + self.error()));
    program = *self;
  }
  auto installed = installed_program(program);
  if (!installed) return fail(not_managed(program));
  const int root_fd = ::open(installed->root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (root_fd < 0) return fail(not_managed(program));
  // A read-only file system answers EROFS here, whoever asks.
  const bool usable =
      current_version(root_fd).has_value() && ::faccessat(root_fd, ".", W_OK, AT_EACCESS) == 0;
  ::close(root_fd);
  if (!usable) return fail(not_managed(program));
  return *installed;
}

Result<Preparation> LinuxInstaller::prepare(std::string_view version) {
  VRK_TRY(installed, managed());
  if (!is_version_name(version))
    return fail(AppError::network("mises à jour : version proposée invalide (" + std::string(version) + ")"));
  const int root_fd = ::open(installed.root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (root_fd < 0) return fail(AppError::network("mises à jour : " + installed.root.string() + " illisible"));
  const bool current = current_version(root_fd) == version;
  ::close(root_fd);
  Preparation p;
  p.installed = current && self_test(installed.root / std::string(version) / "bin" / "kelvaro", version,
                                     options_.limits.self_test_time)
                               .has_value();
  return p;
}

Result<void> LinuxInstaller::install(int fd, std::string_view version) {
  VRK_TRY(before, managed());
  auto root = InstallRoot::lock(before.root);
  if (!root) return fail(AppError::network("mises à jour : " + root.error()));
  // Another instance may have changed the root while this one waited for the lock.
  if (auto again = managed(); !again) return fail(again.error());
  if (auto ok = install_version(*root, fd, version, options_.limits); !ok) return ok;
  if (options_.after_install) return options_.after_install(*root, version);
  return {};
}

}  // namespace vrk::app::platform
