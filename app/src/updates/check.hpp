#pragma once
// The update check: the channel, the update information and the client of one check.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "journal_state.hpp"
#include "platform/updater.hpp"
#include "vrk/base/record.hpp"

namespace vrk::app {

// The state of updates as one check found it; `notes` is null whenever `version` is.
struct UpdateInfo {
  std::string current;
  std::string channel;
  std::optional<std::string> version;
  std::optional<std::string> notes;
};

// "beta" exactly stays "beta"; any other text stores "stable".
std::string_view channel_to_store(std::string_view requested);

// The stored channel through channel_to_store; no row or a failed read counts as "stable".
std::string read_update_channel(JournalState& journal);

// The key this build verifies updates with (the test key outside a distribution build).
std::string_view builtin_update_key();

// What the build gives the update path. The program manages one (set-up takes the build's);
// a test manages its own first.
struct UpdateSettings {
  // https, no trailing slash; empty: this build looks for no updates (no_update_server_text).
  std::string base_url;
  platform::UpdaterSettings client;
  std::chrono::milliseconds first_delay{60'000};
  std::chrono::milliseconds interval{21'600'000};
  // The key downloads are verified with: the base64 of a minisign public-key file.
  std::string public_key{builtin_update_key()};
  // The window starts update_install as soon as its page is loaded (tests of the window).
  bool install_at_start = false;
};

// The build's settings. Outside a distribution build the environment may replace the base
// URL (KVR_UPDATE_URL), trust a test CA (KVR_UPDATE_CA) and shorten the background check's
// waits (KVR_UPDATE_DELAY_MS, KVR_UPDATE_INTERVAL_MS, whole milliseconds) and have the
// window install at start (KVR_UPDATE_INSTALL_AT_START); never the key.
UpdateSettings build_update_settings();

// The settings the application manages, else the build's.
UpdateSettings update_settings_of(const App& app);

// "{base}/v1/updates/linux/{arch}/{version}?channel={channel}"
std::string update_endpoint(std::string_view base_url, std::string_view version, std::string_view channel);

// What a check or an installation answers, as a Validation, in a build without an update server.
inline constexpr std::string_view no_update_server_text =
    "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré";

// The client whose one endpoint is that of `channel`, for the running version; without a base
// URL, Validation no_update_server_text before anything is asked.
vrk::base::Result<platform::Updater> build_updater(const App& app, std::string_view channel);

// The channel read afresh, one request to its endpoint; every failure is Network
// "mises à jour : {}", but for a build without an update server (see build_updater).
vrk::base::Result<UpdateInfo> check_for_update(const App& app, JournalState& journal);

}  // namespace vrk::app

namespace vrk::base {
template <>
struct Members<app::UpdateInfo> {
  using T = app::UpdateInfo;
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto list =
      std::tuple{member("current", &T::current, Required), member("channel", &T::channel, Required),
                 member("version", &T::version, Optional), member("notes", &T::notes, Optional)};
};
}  // namespace vrk::base
