#pragma once
// Opening a profile as the open shop, its status for the page, and its catalog
// synchronisation with the activity and progress the page follows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "current.hpp"
#include "platform/credentials.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/results.hpp"

namespace vrk::app {

class JournalState;

using vrk::records::CatalogStatus;

// "Poste " and the identifier's first six characters in capitals.
std::string default_station_name(std::string_view computer_id);
// /etc/machine-id (or the D-Bus one), read once; "" when neither can be read.
const std::string& computer_identifier();

// What opening a shop needs from outside: the data folder, the keyring and the way to
// build the connector (tests shorten the HTTP time-out through it).
struct OpenEnv {
  std::filesystem::path data_dir;
  CredentialStore* credentials = nullptr;
  std::string computer_id;
  // Where an Admin API session keeps the scopes its shop does not declare; none keeps them
  // for the session only.
  JournalState* journal = nullptr;
};

// The first profile of profiles.json with exactly this id, or Validation "profil introuvable".
vrk::base::Result<StoredProfile> find_profile(const OpenEnv& env, std::string_view profile_id);
// Builds the session of a profile; it is not put in Current.
vrk::base::Result<std::shared_ptr<ShopSession>> open_shop_session(const OpenEnv& env,
                                                                  const StoredProfile& profile);
vrk::base::Result<CatalogStatus> read_catalog_status(ShopSession& shop);
std::string catalog_status_to_json(const CatalogStatus& status);

// The whole command: registry cleared, session built and made current, status answered.
vrk::base::Result<std::string> catalog_open(App& app, const OpenEnv& env, std::string_view profile_id);

// The key in settings.db of the profile last opened, on which the start screen opens.
inline constexpr std::string_view last_profile_key = "last_profile";
// Runs a synchronisation of the shop once the runs queued before it on the profile's cache
// are done (waiting, it holds no worker); answers {report, info} through `answer`.
void catalog_sync(const AppHandle& app, const std::shared_ptr<ShopSession>& shop, bool full,
                  RunAnswer<std::string> answer);
vrk::base::Result<std::string> activity_overview(App& app, Current& current);

}  // namespace vrk::app
