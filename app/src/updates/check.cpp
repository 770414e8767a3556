/*
 * Decides where and for which channel to look for an update, then asks. Settings come from the
 * application if it manages some, else from build macros and, outside a distribution build, the
 * environment. check_for_update reads the stored channel, has build_updater turn it into an
 * endpoint and client, and copies the offer into an UpdateInfo.
 */
#include "updates/check.hpp"

#include <charconv>
#include <cstdlib>

#include "version.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/journal.hpp"

#ifndef KVR_UPDATE_BASE_URL
#define KVR_UPDATE_BASE_URL ""
#endif
#ifndef KVR_UPDATE_PUBLIC_KEY
#define KVR_UPDATE_PUBLIC_KEY ""
#endif

namespace vrk::app {

// The comparison is exact, so "Beta" gives "stable". The views returned point to literals and
// outlive the argument.
std::string_view channel_to_store(std::string_view requested) {
  return requested == "beta" ? "beta" : "stable";
}

std::string read_update_channel(JournalState& journal) {
  auto stored =
      journal.with([](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "update_channel"); });
  // The first test catches a failed read, the second a missing row.
  if (!stored || !*stored) return "stable";
  return std::string(channel_to_store(**stored));
}

namespace {

#ifndef KVR_DISTRIBUTION
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// "1500" sets 1500 ms; "1500ms", "-5" and a number too large for long long leave the default in
// place.
void env_millis(const char* name, std::chrono::milliseconds& out) {
  const auto text = env_text(name);
  if (!text) return;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec == std::errc{} && end == text->data() + text->size() && ms >= 0) out = std::chrono::milliseconds(ms);
}
#endif

}  // namespace

std::string_view builtin_update_key() { return KVR_UPDATE_PUBLIC_KEY; }

UpdateSettings build_update_settings() {
  UpdateSettings s;
  s.base_url = KVR_UPDATE_BASE_URL;
#ifndef KVR_DISTRIBUTION
  if (auto url = env_text("KVR_UPDATE_URL")) s.base_url = *url;
  // Unlike the base URL, this is assigned even when the variable is unset or empty, which leaves
  // no CA file.
  s.client.ca_file = env_text("KVR_UPDATE_CA");
  env_millis("KVR_UPDATE_DELAY_MS", s.first_delay);
  env_millis("KVR_UPDATE_INTERVAL_MS", s.interval);
  // Only presence counts: any non-empty text, even "0", turns it on.
  s.install_at_start = env_text("KVR_UPDATE_INSTALL_AT_START").has_value();
#endif
  return s;
}

UpdateSettings update_settings_of(const App& app) {
  if (const auto* managed = app.state<UpdateSettings>()) return *managed;
  return build_update_settings();
}

std::string update_endpoint(std::string_view base_url, std::string_view version, std::string_view channel) {
  std::string url(base_url);
  url += "/v1/updates/linux/";
  url += platform::update_arch();
  url += '/';
  url += version;
  url += "?channel=";
  url += channel;
  return url;
}

vrk::base::Result<platform::Updater> build_updater(const App& app, std::string_view channel) {
  auto settings = update_settings_of(app);
  if (settings.base_url.empty())
    return vrk::base::fail(vrk::base::AppError::validation(no_update_server_text));
  // Set on a local copy, so the managed settings keep their own value; the App must outlive the
  // use of this pointer.
  settings.client.cancel = &app.stopping();
  return platform::Updater::build(update_endpoint(settings.base_url, program_version(), channel),
                                  program_version(), settings.client);
}

vrk::base::Result<UpdateInfo> check_for_update(const App& app, JournalState& journal) {
  UpdateInfo info;
  info.channel = read_update_channel(journal);
  info.current = program_version();
  VRK_TRY(updater, build_updater(app, info.channel));
  VRK_TRY(offered, updater.check());
  // Without an offer, version and notes both stay null, and the result is still a success.
  if (offered) {
    info.version = std::move(offered->version);
    info.notes = std::move(offered->notes);
  }
  return info;
}

}  // namespace vrk::app
