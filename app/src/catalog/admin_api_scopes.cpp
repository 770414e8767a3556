/*
 * Carries the scopes a shop does not declare between the connector and the journal's UI state. The
 * stored record is handed over once, with a callback that writes each later change back under the
 * same key. The two text functions mirror each other, "null" standing for no record.
 */
#include "catalog/admin_api_scopes.hpp"

#include "journal_state.hpp"
#include "vrk/base/json.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::conn_ps9::UnknownScopes;

std::string unknown_scopes_key(std::string_view profile_id) {
  return "admin_api_scopes:" + std::string(profile_id);
}

std::string unknown_scopes_text(const std::optional<UnknownScopes>& record) {
  if (!record) return "null";
  vrk::base::Json j = vrk::base::Json::object();
  j["psVersion"] = record->ps_version;
  j["moduleVersion"] = record->module_version;
  j["scopes"] = record->scopes;
  return j.dump();
}

// One missing field or one scope that is not a string rejects the whole record. "null" parses but
// is no object, so it reads as none.
std::optional<UnknownScopes> unknown_scopes_from_text(std::string_view text) {
  auto value = vrk::base::parse_json_value_body(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto text_of = [&](const char* name) -> const vrk::base::Json* {
    const auto it = value->find(name);
    return it != value->end() && it->is_string() ? &*it : nullptr;
  };
  const auto* ps = text_of("psVersion");
  const auto* module = text_of("moduleVersion");
  const auto scopes = value->find("scopes");
  if (!ps || !module || scopes == value->end() || !scopes->is_array()) return std::nullopt;
  UnknownScopes record{ps->get<std::string>(), module->get<std::string>(), {}};
  for (const auto& s : *scopes) {
    if (!s.is_string()) return std::nullopt;
    record.scopes.push_back(s.get<std::string>());
  }
  return record;
}

void keep_unknown_scopes_in(JournalState& journal, std::string_view profile_id,
                            vrk::conn_ps9::AdminApiConnector& connector) {
  if (!journal.is_open()) return;
  const std::string key = unknown_scopes_key(profile_id);
  auto stored = journal.with([&](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, key); });
  std::optional<UnknownScopes> known;
  // A failed read and an absent key both leave the record empty.
  if (stored && *stored) known = unknown_scopes_from_text(**stored);
  // The callback holds the journal by reference, so the journal must outlive it; the key is copied
  // because it is local.
  connector.remember_unknown_scopes(std::move(known), [&journal, key](const std::optional<UnknownScopes>& r) {
    const std::string text = unknown_scopes_text(r);
    (void)journal.with([&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, key, text); });
  });
}

}  // namespace vrk::app
