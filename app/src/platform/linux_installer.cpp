// The Linux installer: preparation, installation with the switch of `current`, restart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/installer.hpp"
#include "platform/prune.hpp"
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

void log_line(const std::string& text) {
  std::fputs(("mises à jour : " + text + "\n").c_str(), stderr);
}

// `current` renamed to name `version` is the commit point. Before it only {root}/{version}
// is new, and it goes again; after it a failure is only logged: the switch has happened.
Result<void> switch_to(const InstallRoot& root, std::string_view version, std::string_view running) {
  const auto previous = current_version(root.fd());
  if (auto pointed = point_current(root.fd(), version); !pointed) {
    if (previous != version) (void)remove_tree(root.path() / std::string(version));
    return fail(AppError::network("mises à jour : l'installation a échoué (" + pointed.error() +
                                  ") : rien n'a été changé"));
  }
  if (::fsync(root.fd()) != 0) log_line(with_errno("fsync " + root.path().string()));
  for (const auto& failure :
       prune_versions(root.path(), {std::string(version), previous.value_or(""), std::string(running)}))
    log_line(failure);
  return {};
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
  // It may even have installed this version: in place and starting, it is switched once only.
  if (current_version(root->fd()) == version &&
      self_test(root->path() / std::string(version) / "bin" / "kelvaro", version,
                options_.limits.self_test_time))
    return {};
  if (auto ok = install_version(*root, fd, version, options_.limits); !ok) return ok;
  return switch_to(*root, version, before.version);
}

Result<void> LinuxInstaller::restart(std::string_view version) {
  if (!options_.journal) return fail(AppError::network("mises à jour : pas de redémarrage sans le journal"));
  VRK_TRY(installed, managed());
  return restart_program(*options_.journal,
                         RestartTarget{installed.root / std::string(current_link) / "bin" / "kelvaro",
                                       own_arguments(), std::string(version)},
                         options_.exec);
}

}  // namespace vrk::app::platform
