/*
 * Deletes staging folders and outdated version folders from an installation root, collecting
 * failures as texts instead of stopping at the first. Names are gathered before any removal, so
 * the folder does not change while readdir walks it. The caller must hold the root's lock, or
 * another installation's staging folder could go too.
 */
#include "platform/prune.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/install_layout.hpp"
#include "platform/semver.hpp"

namespace vrk::app::platform {

namespace {

bool is_real_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> prune_versions(const std::filesystem::path& root, const KeptVersions& kept) {
  std::vector<std::string> failures;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) {
    failures.push_back(with_errno(root.string()));
    return failures;
  }
  const auto previous = parse_semver(kept.previous);
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.starts_with(staging_prefix)) {
      doomed.push_back(name);
      continue;
    }
    // Without a valid previous version there is no age limit, so only staging folders go.
    if (!previous || name == kept.current || name == kept.previous || name == kept.running) continue;
    const auto version = parse_semver(name);
    // With previous 1.4.0, 1.3.9 goes and 1.5.0 stays. A link bearing a version name stays too.
    if (version && compare_semver(*version, *previous) < 0 && is_real_folder(root / name))
      doomed.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : doomed)
    if (auto gone = remove_tree(root / name); !gone) failures.push_back(gone.error());
  return failures;
}

}  // namespace vrk::app::platform
