#pragma once
// Clearing the installation folder after a switch: what an install cut short left, and the
// versions no way back needs any more.

#include <filesystem>
#include <string>
#include <vector>

namespace vrk::app::platform {

// The versions a pruning keeps whatever their age; an empty one names none.
struct KeptVersions {
  std::string current;   // the one `current` names
  std::string previous;  // the one it named before the switch: the way back
  std::string running;   // the one this process runs from
};

// In `root`: every ".staging-*" entry, and every folder (not a link) named by a semantic
// version older than `kept.previous`, other than those kept; removed following no link
// (remove_tree). No previous version, no version folder removed. Answers one text per
// entry that could not be removed.
std::vector<std::string> prune_versions(const std::filesystem::path& root, const KeptVersions& kept);

}  // namespace vrk::app::platform
