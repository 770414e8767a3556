/*
 * Keeps named column mappings as one text per connection profile in the journal's UI state, picks
 * the one that fits a file's headers and lays it over a suggested mapping. Loading and saving
 * share one key and one reader, and a save writes back the whole list it has just read. Picking
 * and applying work on values the caller holds and leave the journal alone.
 */
#include "import/profiles.hpp"

#include <unordered_set>

#include "import/open_file.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using vrk::import::Profile;
using vrk::import::StoredProfiles;

std::string import_profiles_key(std::string_view profile_id) {
  return "import-profiles:" + std::string(profile_id);
}

Result<StoredProfiles> load_stored_profiles(JournalState& journal, std::string_view profile_id) {
  // with() dereferences the journal unchecked, so a closed one must be turned away first.
  if (!journal.is_open()) return fail(journal_closed());
  VRK_TRY(stored, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::ui_state_get(j, import_profiles_key(profile_id));
  }));
  if (!stored) return StoredProfiles{};
  return vrk::import::read_stored_profiles(*stored);
}

Result<std::vector<Profile>> load_import_profiles(JournalState& journal, std::string_view profile_id) {
  VRK_TRY(stored, load_stored_profiles(journal, profile_id));
  return stored.profiles();
}

const Profile* pick_import_profile(const std::vector<Profile>& profiles,
                                   const std::vector<std::string>& headers) {
  const Profile* chosen = nullptr;
  std::size_t best = 0;
  for (const auto& profile : profiles) {
    if (profile.columns.empty()) continue;
    std::unordered_set<std::string_view> names;
    for (const auto& entry : profile.columns.entries) names.insert(entry.first);
    std::size_t matches = 0;
    for (const auto& h : headers) matches += names.contains(h) ? 1 : 0;
    // With 5 headers, 2 matches are refused (4 < 5) and 3 pass (6 >= 5). The zero test also covers
    // a file without headers, where 0 < 0 would let a profile through.
    if (matches == 0 || 2 * matches < headers.size()) continue;
    if (matches >= best) {
      best = matches;
      chosen = &profile;
    }
  }
  // Points into the caller's vector, so it lasts only while that vector stays unchanged; null when
  // no profile qualifies.
  return chosen;
}

vrk::import::ProductMapping apply_import_profile(const Profile& profile,
                                                 const std::vector<std::string>& headers,
                                                 const vrk::import::ProductMapping& suggestion) {
  // One entry per header: a column named neither by the profile nor by a shorter suggestion keeps
  // the default-built value.
  vrk::import::ProductMapping mapping(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (const auto* value = profile.columns.find(headers[i]))
      mapping[i] = *value;
    else if (i < suggestion.size())
      mapping[i] = suggestion[i];
  }
  return mapping;
}

Result<std::vector<Profile>> save_import_profile(ShopSession& shop, JournalState& journal,
                                                 std::string_view name,
                                                 const vrk::import::ProductMapping& mapping,
                                                 vrk::import::MatchKey key) {
  VRK_TRY(open, open_import_file(shop));
  const std::vector<std::string>& headers = open->file.headers;
  VRK_TRY(stored, load_stored_profiles(journal, shop.profile.id));

  Profile profile{std::string(vrk::base::trim_unicode_space(name)), {}, key};
  for (std::size_t i = 0; i < std::min(headers.size(), mapping.size()); ++i)
    profile.columns.set(headers[i], mapping[i]);
  stored.put(std::move(profile));

  const std::string text = vrk::import::write_stored_profiles(stored);
  // No is_open() test is needed here: load_stored_profiles has already answered an error for a
  // closed journal.
  VRK_CHECK(journal.with([&](vrk::store::Journal& j) {
    return vrk::store::ui_state_set(j, import_profiles_key(shop.profile.id), text);
  }));
  return stored.profiles();
}

}  // namespace vrk::app
