#pragma once
// profiles.json and the secrets of each profile in the credential store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"
#include "profiles/records.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app {

using vrk::base::Result;
using vrk::base::Status;

inline constexpr std::string_view kCredentialService = "com.tarnwick.vrkbridge";

// Milliseconds since 1970, for the ids of new profiles.
using MillisClock = std::function<std::int64_t()>;
std::int64_t system_millis();

// Every load-modify-write of profiles.json and its credential entries runs under it.
std::mutex& profiles_lock();

// Ids name files, folders and credential entries: "p" and digits, or 1 to 64 of [A-Za-z0-9_-].
Status check_profile_id(std::string_view id);

// Unicode white space removed at both ends.
std::string trim_space(std::string_view s);
// Trimmed, and every "/" at the end removed.
std::string clean_url(std::string_view url);

Result<std::filesystem::path> profiles_path(const Result<std::filesystem::path>& data_dir);
Result<std::vector<StoredProfile>> load_profiles(const std::filesystem::path& path);
Status write_profiles(const std::filesystem::path& path, const std::vector<StoredProfile>& list);
Status validate_profile_input(const ProfileInput& input);
// `input` must have passed validate_profile_input.
Result<StoredProfile> store_profile(const std::filesystem::path& path, CredentialStore& credentials,
                                    const ProfileInput& input,
                                    const MillisClock& now = system_millis);
Status remove_profile(const std::filesystem::path& path, CredentialStore& credentials,
                      std::string_view id);
Result<std::string> read_secret(CredentialStore& credentials, std::string_view id);
// (HTTP user, HTTP password), or nothing; never an error.
std::optional<std::pair<std::string, std::string>> read_http_auth(CredentialStore& credentials,
                                                                  const StoredProfile& profile);

}  // namespace vrk::app
