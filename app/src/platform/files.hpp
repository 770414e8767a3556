#pragma once
// Handing files to the desktop: open with the default application, show in the file manager.

#include <filesystem>

#include "vrk/base/error.hpp"

namespace vrk::app::platform {

vrk::base::Status open_path(const std::filesystem::path& path);
// Selects the file in the file manager (org.freedesktop.FileManager1), else opens its folder.
vrk::base::Status show_in_folder(const std::filesystem::path& path);

}  // namespace vrk::app::platform
