#pragma once
// What puts a verified update in the program's place and starts it again. The program
// manages one (set-up takes the platform's); a test manages its own double first.

#include <string_view>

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

// The Linux installer; it installs nothing yet, so nothing is downloaded for it.
class LinuxInstaller final : public Installer {
 public:
  vrk::base::Result<Preparation> prepare(std::string_view version) override;
  vrk::base::Result<void> install(int fd, std::string_view version) override;
  vrk::base::Result<void> restart(std::string_view version) override;
};

}  // namespace vrk::app::platform
