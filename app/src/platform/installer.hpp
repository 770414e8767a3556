#pragma once
// What puts a verified update in the program's place and starts it again. The program
// manages one (set-up takes the platform's); a test manages its own double first.

#include <filesystem>
#include <string_view>

#include "platform/install_archive.hpp"
#include "platform/install_layout.hpp"
#include "platform/restart.hpp"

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
  // Held across the restart's exec; without it there is no restart. Lives as long as the
  // installer (both are the application's states).
  JournalState* journal = nullptr;
  ExecFunction exec = ::execv;
};

// The per-user installation of one folder per version (platform/install_layout.hpp). Only
// a program that runs from such a folder updates itself. `install` ends with the switch of
// `current` under the root's lock; `restart` executes {root}/current/bin/kelvaro in place
// of this process with its own arguments.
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

}  // namespace vrk::app::platform
