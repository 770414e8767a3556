/*
 * Keeps each profile's accounting settings as JSON text in the journal's UI state. Load and save
 * build their key with the same function, so changing its prefix would orphan what is already
 * stored. Both fail when the journal is closed.
 */
#include "accounting/accounting.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

std::string accounting_settings_key(std::string_view profile_id) {
  return "accounting:" + std::string(profile_id);
}

Result<Settings> load_accounting_settings(JournalState& journal, std::string_view profile_id) {
  if (!journal.is_open()) return fail(journal_closed());
  // A failed read is returned as an error; only an absent or unreadable text falls back to
  // defaults, so a store failure isn't mistaken for a new profile.
  VRK_TRY(stored, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::ui_state_get(j, accounting_settings_key(profile_id));
  }));
  if (!stored) return Settings{};
  // A text that no longer reads is not an error: the defaults, whole, until the next save.
  if (auto read = vrk::records::settings_from_text(*stored)) return std::move(*read);
  return Settings{};
}

vrk::base::Status save_accounting_settings(JournalState& journal, std::string_view profile_id,
                                           const Settings& settings) {
  const std::string text = vrk::records::settings_to_json(settings);
  if (!journal.is_open()) return fail(journal_closed());
  return journal.with([&](vrk::store::Journal& j) {
    return vrk::store::ui_state_set(j, accounting_settings_key(profile_id), text);
  });
}

}  // namespace vrk::app
