#pragma once
// Import profiles: named column mappings kept per connection profile in settings.db.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/base/error.hpp"
#include "vrk/import/records.hpp"

namespace vrk::app {

// The settings key of a connection profile's import profiles.
std::string import_profiles_key(std::string_view profile_id);

// The stored list entry by entry (missing or not an array: empty); the store's error as is.
vrk::base::Result<vrk::import::StoredProfiles> load_stored_profiles(JournalState& journal,
                                                                    std::string_view profile_id);
// The saved profiles that read as profiles, in their stored order.
vrk::base::Result<std::vector<vrk::import::Profile>> load_import_profiles(JournalState& journal,
                                                                          std::string_view profile_id);

// The profile import_open applies by itself: the one with the most headers among its
// columns, the later of equals, provided twice its matches reach the number of headers.
const vrk::import::Profile* pick_import_profile(const std::vector<vrk::import::Profile>& profiles,
                                                const std::vector<std::string>& headers);

// The mapping under `profile`: its value for a header it names, the suggestion otherwise.
vrk::import::ProductMapping apply_import_profile(const vrk::import::Profile& profile,
                                                 const std::vector<std::string>& headers,
                                                 const vrk::import::ProductMapping& suggestion);

// Saves the mapping of the open file's columns under `name` (trimmed), at the end of the
// list; answers the new list. Entries that are no profile stay stored as they were.
vrk::base::Result<std::vector<vrk::import::Profile>> save_import_profile(
    ShopSession& shop, JournalState& journal, std::string_view name,
    const vrk::import::ProductMapping& mapping, vrk::import::MatchKey key);

}  // namespace vrk::app
