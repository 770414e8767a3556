#pragma once
// Set-up, run once on the main thread before any command: the data directory, the
// former installation's data, error reporting and the shared states.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "app.hpp"

namespace vrk::app {

// The failure's text, for the shell's fatal message. Takes the data folder's lock first
// when the caller has not (see lock_data_dir).
std::expected<void, std::string> setup_app(const AppHandle& app);

// One program per data folder: the exclusive lock on {data}/kelvaro.lock, kept by the App
// as a shared state for its life. Creates the folder when missing.
struct DataDirRefusal {
  std::string text;
  bool held_elsewhere = false;  // another program (or App) has the folder
};
std::expected<void, DataDirRefusal> lock_data_dir(App& app);
// "Kelvaro est déjà ouvert sur ce dossier de données ({path})"
std::string already_open_text(const std::filesystem::path& data_dir);

// Copies the legacy folder into a data directory that holds neither settings.db nor
// profiles.json; a failed copy is undone and reported on one stderr line.
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

// Each file goes to a temporary name beside its target and is renamed into place,
// settings.db and its -wal and -shm last. On failure what this copy wrote is removed.
std::error_code copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

std::string os_error_text(const std::error_code& ec);

}  // namespace vrk::app
