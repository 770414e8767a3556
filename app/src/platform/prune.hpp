#pragma once
// Clearing the installation folder after a switch: what an install cut short left, and the
// versions no way back needs any more.

#include <filesystem>
#include <string>
#include <vector>

namespace vrk::app::platform {

// Removes `path` and, for a folder, everything under it, on its own file system only and
// following no link (a link is removed, never what it names). 0, or the errno of the first
// entry that could not be removed; a missing `path` is 0.
int remove_tree(const std::filesystem::path& path);

// The versions a pruning keeps whatever their age; an empty one names none.
struct KeptVersions {
  std::string current;   // the one `current` names
  std::string previous;  // the one it named before the switch: the way back
  std::string running;   // the one this process runs from
};

// In `root`: every ".staging-*" entry, and every folder (not a link) named by a semantic
// version older than `kept.previous`, other than those kept. No previous version, no
// version folder removed. Answers one text per entry that could not be removed.
std::vector<std::string> prune_versions(const std::filesystem::path& root, const KeptVersions& kept);

}  // namespace vrk::app::platform
