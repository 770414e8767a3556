#pragma once
// Bodies of the profile and settings commands. Each answers JSON text or an AppError.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"
#include "profiles/portable.hpp"
#include "profiles/records.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app {

// What these commands take from the platform and the rest of the program.
struct SettingsEnv {
  std::function<Result<std::filesystem::path>()> data_dir;
  std::function<Result<std::filesystem::path>()> downloads_dir;
  // Shows a file in the file manager; never fails, never reports.
  std::function<void(const std::filesystem::path&)> reveal;
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  // settings.db copied to the path under the journal's lock (VACUUM INTO); empty until
  // the local store provides it.
  std::function<Status(const std::filesystem::path&)> backup_journal;
  CredentialStore* credentials = nullptr;
  RandomSource random = system_random;
  MillisClock now_ms = system_millis;
};

// What a connection test is run with: the form's values and the chosen secret.
struct ConnectionTarget {
  ConnectionKind kind = ConnectionKind::AdminApi;
  std::string url;
  std::string client_id;
  std::string secret;
  bool dev_insecure_tls = false;
};

// A saved profile's stored secret is used only when the form's cleaned URL, kind and
// development-shop flag equal the stored ones.
Result<ConnectionTarget> connection_test_target(const SettingsEnv& env, const ProfileInput& input);

std::string requirements();
Result<std::string> list_profiles(const SettingsEnv& env);
Result<std::string> save_profile(const SettingsEnv& env, const ProfileInput& input);
Result<std::string> delete_profile(const SettingsEnv& env, std::string_view id);
Result<std::string> test_connection(const SettingsEnv& env, const ProfileInput& input);
Result<std::string> profile_export(const SettingsEnv& env, std::string_view id,
                                   std::string_view passphrase);
Result<std::string> profile_import(const SettingsEnv& env, std::string_view content,
                                   std::string_view passphrase);
Result<std::string> settings_backup(const SettingsEnv& env);
Result<std::string> module_zip_save(const SettingsEnv& env);

}  // namespace vrk::app
