#pragma once
// Where the program keeps and writes its files on Linux.

#include <filesystem>
#include <string_view>

#include "vrk/base/error.hpp"

namespace vrk::app::platform {

inline constexpr std::string_view app_identifier = "com.tarnwick.kelvaro";
inline constexpr std::string_view legacy_identifier = "com.tarnwick.vrkbridge";

// $HOME, when it is an absolute path.
vrk::base::Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME (an absolute path), else ~/.local/share.
vrk::base::Result<std::filesystem::path> user_data_home();
// The per-user data directory: the data home joined with the application identifier.
vrk::base::Result<std::filesystem::path> data_dir();
// XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
vrk::base::Result<std::filesystem::path> downloads_dir();

}  // namespace vrk::app::platform
