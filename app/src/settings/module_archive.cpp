/*
 * Finds the module archive in the resources folder and describes it by version, hash and size.
 * shipped_module reads the whole archive on each call and gives nothing when it cannot;
 * shipped_module_value turns the result into JSON without the path.
 */
#include "settings/module_archive.hpp"

#include <system_error>

#include "platform/file_write.hpp"
#include "profiles/store.hpp"
#include "vrk/base/sha256.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

namespace fs = std::filesystem;

std::optional<fs::path> program_resource_folder() {
  std::error_code ec;
  // The link names the running binary itself, whatever the working directory or the command line.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path() / "resources";
}

std::optional<fs::path> resources_dir(const std::optional<fs::path>& resource_folder,
                                      std::string_view file_name) {
  if (!resource_folder) return std::nullopt;
  fs::path candidate = *resource_folder / file_name;
  std::error_code ec;
  (void)fs::status(candidate, ec);
  if (ec) return std::nullopt;
  return candidate;
}

std::optional<ShippedModule> shipped_module(const std::optional<fs::path>& resource_folder) {
  auto archive = resources_dir(resource_folder, "vrkbridge.zip");
  if (!archive) return std::nullopt;
  auto bytes = read_whole_file(*archive);
  if (!bytes) return std::nullopt;
  ShippedModule m;
  // The version is optional, the archive is not. Text that is not UTF-8 is left out, as dumping it
  // to JSON would throw.
  if (auto version_file = resources_dir(resource_folder, "vrkbridge.version"))
    if (auto text = read_whole_file(*version_file); text && vrk::base::utf8_valid(*text))
      m.version = trim_space(*text);
  m.sha256 = vrk::base::sha256_hex(*bytes);
  m.bytes = bytes->size();
  m.path = *archive;
  return m;
}

nlohmann::ordered_json shipped_module_value(const ShippedModule& m) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = m.version;
  o["sha256"] = m.sha256;
  o["bytes"] = m.bytes;
  return o;
}

}  // namespace vrk::app
