#pragma once
// The per-user installation: {root} (~/.local/lib/kelvaro) holds one folder per version,
// {root}/{version}/bin/kelvaro, and the link `current` naming the version in use. The
// launcher ~/.local/bin/kelvaro links to {root}/current/bin/kelvaro.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/error.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::app::platform {

inline constexpr std::string_view current_link = "current";
inline constexpr std::string_view lock_file = ".lock";
inline constexpr std::string_view staging_prefix = ".staging-";
inline constexpr std::string_view desktop_entry_name = "com.tarnwick.kelvaro.desktop";
inline constexpr std::string_view icon_name = "kelvaro.png";

// The program's own file, from /proc/self/exe (a replaced file reads "… (deleted)").
std::expected<std::filesystem::path, std::string> self_exe();

// ~/.local/lib/kelvaro: where a first installation puts the versions.
vrk::base::Result<std::filesystem::path> home_install_root();
// ~/.local/bin/kelvaro.
vrk::base::Result<std::filesystem::path> home_launcher();

struct InstalledProgram {
  std::filesystem::path root;
  std::string version;
};
// `program` is {root}/{version}/bin/kelvaro with a SemVer {version}; none otherwise.
std::optional<InstalledProgram> installed_program(const std::filesystem::path& program);

// A SemVer text that can be a folder name of {root}.
bool is_version_name(std::string_view name);

// The version `current` names, when it is a link to a SemVer folder of the root open on
// `root_fd`.
std::optional<std::string> current_version(int root_fd);

// 16 random hexadecimal digits, for names nobody else picks.
std::string random_suffix();
// "{what} : {the C library's text for errno}".
std::string with_errno(std::string_view what);

// Makes `name` in the folder open on `dir_fd` a link to `target`: a fresh link under a
// random name renamed over it, so `name` is the old link or the new one, whether or not it
// existed. The error text otherwise, with nothing left behind.
std::expected<void, std::string> replace_link(int dir_fd, std::string_view name, const std::string& target);

// Points `current` of the root open on `root_fd` at `version` (a folder of that root).
std::expected<void, std::string> point_current(int root_fd, std::string_view version);

// Removes `path` and, for a folder, everything under it, without following any link or
// leaving its file system. Missing is no error.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// {root} open, with the lock on {root}/.lock held while this lives: other processes that
// install into the same root wait for it.
class InstallRoot {
 public:
  static std::expected<InstallRoot, std::string> lock(const std::filesystem::path& root);
  InstallRoot(InstallRoot&& other) noexcept = default;
  InstallRoot& operator=(InstallRoot&&) = delete;

  int fd() const { return root_fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  InstallRoot(std::filesystem::path path, vrk::base::UniqueFd root_fd, vrk::base::UniqueFd lock_fd)
      : path_(std::move(path)), root_fd_(std::move(root_fd)), lock_fd_(std::move(lock_fd)) {}
  std::filesystem::path path_;
  vrk::base::UniqueFd root_fd_;
  vrk::base::UniqueFd lock_fd_;  // released first, before the root
};

}  // namespace vrk::app::platform
