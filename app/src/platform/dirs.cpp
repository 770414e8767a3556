/*
 * Works out the user's folders from the environment, falling back to the usual places under the
 * home folder. An XDG variable that is unset, empty or relative is passed over, but an unusable
 * HOME is an error, which data_dir meets only when XDG_DATA_HOME gives nothing.
 */
#include "platform/dirs.hpp"
#include "vrk/base/try.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

Result<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || std::filesystem::path(home).is_relative())
    return fail(AppError::server("dossier personnel introuvable (HOME)"));
  return std::filesystem::path(home);
}

namespace {

// XDG variables count only when they hold an absolute path.
std::optional<std::filesystem::path> xdg_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (p.is_relative()) return std::nullopt;
  return p;
}

}  // namespace

Result<std::filesystem::path> user_data_home() {
  if (auto p = xdg_var("XDG_DATA_HOME")) return *p;
  VRK_TRY(home, home_dir());
  return home / ".local" / "share";
}

Result<std::filesystem::path> data_dir() {
  VRK_TRY(base, user_data_home());
  return base / std::string(app_identifier);
}

Result<std::filesystem::path> downloads_dir() {
  VRK_TRY(home, home_dir());
  const std::filesystem::path config = xdg_var("XDG_CONFIG_HOME").value_or(home / ".config");
  // A file that cannot be opened yields no lines, so the answer is then ~/Downloads.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // XDG_DOWNLOAD_DIR="$HOME/Téléchargements": only "$HOME/…" or an absolute path.
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    // The size test keeps the key's own opening quote from passing as the closing one.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    // For XDG_DOWNLOAD_DIR="$HOME/DL" the key takes 18 of 27 characters, so 27 - 18 - 1 = 8
    // remain: $HOME/DL. Dropping the 6 of "$HOME/" leaves DL.
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return home / "Downloads";
}

}  // namespace vrk::app::platform
