#pragma once
// Set-up, run once on the main thread before any command: the data directory, the
// former installation's data, error reporting and the shared states.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "app.hpp"

namespace vrk::app {

// The failure's text, for the shell's fatal message.
std::expected<void, std::string> setup_app(const AppHandle& app);

// Copies the legacy folder into a data directory that holds neither settings.db nor
// profiles.json; a failed copy is undone and reported on one stderr line.
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

// Each file goes to a temporary name beside its target and is renamed into place,
// settings.db and its -wal and -shm last. On failure what this copy wrote is removed.
std::error_code copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

std::string os_error_text(const std::error_code& ec);

}  // namespace vrk::app
