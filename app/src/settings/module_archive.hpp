#pragma once
// The companion module's archive that ships in the program's resources folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vrk::app {

struct ShippedModule {
  std::string version;  // empty when the version file is missing or unreadable
  std::string sha256;   // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
  std::filesystem::path path;  // never sent to the page
};

// "resources" beside the executable, when the executable can be found. Release builds
// look nowhere else.
std::optional<std::filesystem::path> program_resource_folder();

std::optional<std::filesystem::path> resources_dir(
    const std::optional<std::filesystem::path>& resource_folder, std::string_view file_name);

std::optional<ShippedModule> shipped_module(
    const std::optional<std::filesystem::path>& resource_folder);

// version, sha256, bytes; no path.
nlohmann::ordered_json shipped_module_value(const ShippedModule& m);

}  // namespace vrk::app
