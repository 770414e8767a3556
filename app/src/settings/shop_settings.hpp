#pragma once
// The configuration screen's view of the open shop: its preferences in settings.db, the
// companion module's status and the settings information. Each answers JSON text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "current.hpp"
#include "journal_state.hpp"
#include "profiles/records.hpp"
#include "settings/module_archive.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/meta.hpp"

namespace vrk::app {

// The stored text as a JSON string, or null for a profile that never stored any.
vrk::base::Result<std::string> prefs_get(Current& current, JournalState& journal);
// Stores the text unchanged once it is seen to hold one JSON value.
vrk::base::Result<std::string> prefs_set(Current& current, JournalState& journal,
                                         std::string_view text);

// installed, bundled, capabilities, error; nothing is compared.
std::string module_status_json(const vrk::base::Result<vrk::records::ShopMeta>& meta,
                               const std::optional<ShippedModule>& shipped);

// The open shop as the settings information shows it.
struct ShopSummary {
  std::string name;
  std::string url;
  ConnectionKind kind = ConnectionKind::Webservice;
  std::string station;
  vrk::base::Result<vrk::records::ShopMeta> meta;
  std::uint64_t products = 0;
  std::optional<std::string> last_sync_at;  // the catalog cache's stored text
};

// What settings_info takes from the platform and the open shop.
struct SettingsInfoEnv {
  std::function<vrk::base::Result<std::filesystem::path>()> data_dir;
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  // Nothing when no shop is open; an error when its cache cannot be read.
  std::function<vrk::base::Result<std::optional<ShopSummary>>()> open_shop;
};

vrk::base::Result<std::string> settings_info(const SettingsInfoEnv& env);

// The command bodies over the open shop's session.
vrk::base::Result<std::string> module_status(Current& current,
                                             const std::optional<std::filesystem::path>& resource_folder);
// Asks the shop for its meta (no lock held), then reads the catalog cache under its lock.
vrk::base::Result<std::optional<ShopSummary>> open_shop_summary(Current& current);

// The entries directly in the folder, each by its metadata size; 0 when it cannot be listed.
std::uint64_t folder_entries_bytes(const std::filesystem::path& folder);
// The URL without any user or password before its host.
std::string url_without_credentials(std::string_view url);

}  // namespace vrk::app
