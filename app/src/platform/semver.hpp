#pragma once
// Semantic versions as the update client compares them: SemVer 2.0.0 precedence, then the
// build metadata that SemVer leaves out, so that a rebuild of a version is newer.

#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::app::platform {

struct SemVer {
  // Digits only, without leading zeros: compared as numbers of any length.
  std::string major, minor, patch;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// The version, or why the text is not one ("0.3", "v0.3.8", "0.3.8-").
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Major, minor, patch; a pre-release below its release; then no build metadata below some,
// and two lists identifier by identifier as pre-release identifiers are.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vrk::app::platform
