#pragma once
// What puts a verified update in the program's place and starts it again. The program
// manages one (set-up takes the platform's); a test manages its own double first.

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/install_archive.hpp"
#include "platform/install_layout.hpp"

#include "vrk/base/error.hpp"

namespace vrk::app::platform {

struct Preparation {
  // The offered version is in place already and starts: no download, straight to restart.
  bool installed = false;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Before anything is downloaded: fails when the offered version cannot be installed here.
  virtual vrk::base::Result<Preparation> prepare(std::string_view version) = 0;
  // The verified download, open on `fd`, becomes the program's files for `version`.
  virtual vrk::base::Result<void> install(int fd, std::string_view version) = 0;
  // Starts `version` in place of this process; returns only when that failed (or for a
  // double that replaces nothing).
  virtual vrk::base::Result<void> restart(std::string_view version) = 0;
};

struct LinuxInstallerOptions {
  // The running program; empty: /proc/self/exe.
  std::filesystem::path program;
  InstallLimits limits;
  // Run under the root's lock once {root}/{version} is in place, before the lock is let go.
  std::function<vrk::base::Result<void>(const InstallRoot&, std::string_view version)> after_install;
};

// The per-user installation of one folder per version (platform/install_layout.hpp). Only
// a program that runs from such a folder updates itself; the restart is not built yet.
class LinuxInstaller final : public Installer {
 public:
  explicit LinuxInstaller(LinuxInstallerOptions options = {}) : options_(std::move(options)) {}
  vrk::base::Result<Preparation> prepare(std::string_view version) override;
  vrk::base::Result<void> install(int fd, std::string_view version) override;
  vrk::base::Result<void> restart(std::string_view version) override;

 private:
  // The running program's installation, when this installer may change it.
  vrk::base::Result<InstalledProgram> managed() const;
  LinuxInstallerOptions options_;
};

// What set-up manages until the program can restart itself: it installs nothing, so
// nothing is downloaded for it.
class PendingInstaller final : public Installer {
 public:
  vrk::base::Result<Preparation> prepare(std::string_view version) override;
  vrk::base::Result<void> install(int fd, std::string_view version) override;
  vrk::base::Result<void> restart(std::string_view version) override;
};

}  // namespace vrk::app::platform
