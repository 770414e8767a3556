/*
 * Answers the calls defined here with one Network error, built by not_on_linux, and ignores their
 * arguments: no file is read, nothing is installed and no process is started.
 */
#include "platform/installer.hpp"

namespace vrk::app::platform {

namespace {
vrk::base::AppError not_on_linux() {
  return vrk::base::AppError::network("mises à jour : installation pas encore disponible sous Linux");
}
}  // namespace

vrk::base::Result<Preparation> PendingInstaller::prepare(std::string_view) {
  return vrk::base::fail(not_on_linux());
}
vrk::base::Result<void> PendingInstaller::install(int, std::string_view) {
  return vrk::base::fail(not_on_linux());
}
vrk::base::Result<void> PendingInstaller::restart(std::string_view) {
  return vrk::base::fail(not_on_linux());
}
vrk::base::Result<void> LinuxInstaller::restart(std::string_view) {
  return vrk::base::fail(not_on_linux());
}

}  // namespace vrk::app::platform
