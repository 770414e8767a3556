// The Linux installer: preparation, installation with the switch of `current`, restart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/installer.hpp"
#include "platform/prune.hpp"
#include "platform/updates_error.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::UniqueFd;

namespace {

AppError not_managed(const std::filesystem::path& program) {
  return updates_error("installation non gérée ici (" + program.string() +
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
    return fail(updates_error("l'installation a échoué (" + pointed.error() + ") : rien n'a été changé"));
  }
  if (::fsync(root.fd()) != 0) log_line(with_errno("fsync " + root.path().string()));
  for (const auto& failure :
       prune_versions(root.path(), {std::string(version), previous.value_or(""), std::string(running)}))
    log_line(failure);
  return {};
}

// `current` names `version` and that folder's program starts: nothing to download or switch.
bool in_place(int root_fd, const std::filesystem::path& root, std::string_view version,
              const InstallLimits& limits) {
  return current_version(root_fd) == version &&
         self_test(root / std::string(version) / "bin" / "kelvaro", version, limits.self_test_time).has_value();
}

}  // namespace

Result<InstalledProgram> LinuxInstaller::managed() const {
  std::filesystem::path program = options_.program;
  if (program.empty()) {
    auto self = self_exe();
    if (!self) return fail(updates_error(self.error()));
    program = *self;
  }
  auto installed = installed_program(program);
  if (!installed) return fail(not_managed(program));
  const UniqueFd root_fd(::open(installed->root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (root_fd.get() < 0) return fail(not_managed(program));
  // A read-only file system answers EROFS here, whoever asks.
  if (!current_version(root_fd.get()) || ::faccessat(root_fd.get(), ".", W_OK, AT_EACCESS) != 0)
    return fail(not_managed(program));
  return *installed;
}

Result<Preparation> LinuxInstaller::prepare(std::string_view version) {
  VRK_TRY(installed, managed());
  if (!is_version_name(version))
    return fail(updates_error("version proposée invalide (" + std::string(version) + ")"));
  const UniqueFd root_fd(::open(installed.root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (root_fd.get() < 0)
    return fail(updates_error(installed.root.string() + " illisible"));
  Preparation p;
  p.installed = in_place(root_fd.get(), installed.root, version, options_.limits);
  return p;
}

Result<void> LinuxInstaller::install(int fd, std::string_view version) {
  VRK_TRY(before, managed());
  auto root = InstallRoot::lock(before.root);
  if (!root) return fail(updates_error(root.error()));
  // Another instance may have changed the root while this one waited for the lock.
  VRK_CHECK(managed());
  // It may even have installed this version: in place and starting, it is switched once only.
  if (in_place(root->fd(), root->path(), version, options_.limits)) return {};
  VRK_CHECK(install_version(*root, fd, version, options_.limits));
  return switch_to(*root, version, before.version);
}

Result<void> LinuxInstaller::restart(std::string_view version) {
  if (!options_.journal) return fail(updates_error("pas de redémarrage sans le journal"));
  VRK_TRY(installed, managed());
  return restart_program(*options_.journal,
                         RestartTarget{installed.root / std::string(current_link) / "bin" / "kelvaro",
                                       own_arguments(), std::string(version)},
                         options_.exec);
}

}  // namespace vrk::app::platform
