#pragma once
// A version's folder from a verified archive: extraction into a staging folder of {root},
// the staged program's self-test, then the rename to {root}/{version}.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/install_layout.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app::platform {

struct InstallLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;  // actually written
  std::size_t max_entries = 10'000;
  std::chrono::milliseconds self_test_time{10'000};
};

// The archive's top folder "kelvaro-{version}/" holds every entry: its version, or why not.
std::expected<std::string, std::string> archive_version(int archive_fd);

// `program --version` in its own process group, stdin on /dev/null, without a shell; it
// passes when it exits 0 printing "kelvaro {version}" and a line feed. Otherwise why not:
// the first line of its errors, else "code de sortie {}", "version {} affichée" or
// "{} s sans réponse" (killed with its group at the limit).
std::expected<void, std::string> self_test(const std::filesystem::path& program, std::string_view version,
                                           std::chrono::milliseconds limit);

// The failure of a self-test as the installer reports it.
vrk::base::AppError self_test_error(std::string_view version, std::string_view why);

// Under `root`'s lock: clears leftover staging folders, extracts the archive open on
// `archive_fd` (regular files and folders under "kelvaro-{version}/" only) into a fresh
// staging folder, self-tests it and renames it to {root}/{version}, replacing a leftover
// of that name (current's own folder is swapped, so `current` always names a folder).
// Any failure removes the staging folder and changes nothing else; errors are
// Network "mises à jour : …".
vrk::base::Result<void> install_version(const InstallRoot& root, int archive_fd, std::string_view version,
                                        const InstallLimits& limits);

}  // namespace vrk::app::platform
