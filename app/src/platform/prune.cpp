#include "platform/prune.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/semver.hpp"

namespace vrk::app::platform {

namespace {

// nftw's callback has no argument of its own.
thread_local int first_failure = 0;

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  const int flags = type == FTW_DP || type == FTW_DNR ? AT_REMOVEDIR : 0;
  if (::unlinkat(AT_FDCWD, path, flags) != 0 && errno != ENOENT && first_failure == 0) first_failure = errno;
  return 0;  // what can go goes
}

bool is_real_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int remove_tree(const std::filesystem::path& path) {
  first_failure = 0;
  if (::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0 && errno != ENOENT &&
      first_failure == 0)
    first_failure = errno;
  return first_failure;
}

std::vector<std::string> prune_versions(const std::filesystem::path& root, const KeptVersions& kept) {
  std::vector<std::string> failures;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) {
    failures.push_back("cannot read " + root.string() + ": " + std::strerror(errno));
    return failures;
  }
  const auto previous = parse_semver(kept.previous);
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.starts_with(".staging-")) {
      doomed.push_back(name);
      continue;
    }
    if (!previous || name == kept.current || name == kept.previous || name == kept.running) continue;
    const auto version = parse_semver(name);
    if (version && compare_semver(*version, *previous) < 0 && is_real_folder(root / name))
      doomed.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : doomed)
    if (const int e = remove_tree(root / name))
      failures.push_back("cannot remove " + (root / name).string() + ": " + std::strerror(e));
  return failures;
}

}  // namespace vrk::app::platform
