#pragma once
// The first installation for this user, from a signed archive: its version's folder in
// ~/.local/lib/kelvaro, `current`, the launcher ~/.local/bin/kelvaro and the desktop entry.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/install_archive.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app::platform {

struct UserInstall {
  std::string version;
  std::filesystem::path launcher;
  std::filesystem::path desktop_entry;
};

// Verifies "{archive}.minisig" with `key` (the base64 of a minisign public-key file) before
// anything is written, installs the version of the archive's top folder (the same or an
// older one too: the user asks for it), points `current` at it, then writes the launcher
// and the desktop entry. Network "mises à jour : …" otherwise.
vrk::base::Result<UserInstall> install_from_archive(const std::filesystem::path& archive,
                                                    std::string_view key, const InstallLimits& limits = {});

// The archive's desktop entry with its [Desktop Entry] group's Exec= naming `launcher` and
// Icon= naming `icon`, TryExec= dropped; the reason it cannot be written otherwise.
std::expected<std::string, std::string> desktop_entry(std::string_view template_text,
                                                      const std::filesystem::path& launcher,
                                                      const std::filesystem::path& icon);

}  // namespace vrk::app::platform
