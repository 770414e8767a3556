#pragma once
// The export folder ("Kelvaro" in the Downloads folder) and its file names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vrk/base/error.hpp"

namespace vrk::app {

vrk::base::AppError io_error_to_app_error(const std::error_code& ec);
// The path resolver's fault, as its own text.
vrk::base::AppError path_error_to_app_error(std::string_view description);

// `downloads`: the Downloads folder, or the resolver's fault. The folder is created
// with its parents on every call.
vrk::base::Result<std::filesystem::path> export_dir(
    const vrk::base::Result<std::filesystem::path>& downloads);

// Letters and digits of every script and "_" stay; every other character becomes "-".
std::string export_file_stem(std::string_view name);

// Only letters and digits of every script, "-", "_" and "." stay, in order; the rest is
// dropped, so no folder step or separator survives. May be empty.
std::string clean_file_name(std::string_view name);

// "{stem}{ext}", else "{stem}-2{ext}", "-3"… : the first name nothing exists at.
std::filesystem::path free_file_name(const std::filesystem::path& folder, std::string_view stem,
                                     std::string_view ext);

// Creates a new file (mode 0600, never over an existing one) at the first free name and
// writes `content`; a failed write leaves no file.
vrk::base::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                                        std::string_view stem, std::string_view ext,
                                                        std::string_view content);

std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace vrk::app
