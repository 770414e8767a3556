/*
 * Keeps the column choices of import profiles, tallies row actions, and converts profiles to and
 * from JSON. The stored list is read entry by entry: one that fits Profile is decoded, and another
 * is held as its raw text and written back unchanged. Saving the list therefore does not lose
 * entries this code cannot interpret.
 */
#include "vrk/import/records.hpp"

#include <algorithm>

namespace vrk::import {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;

void ImportCounts::add(RowAction action) {
  switch (action) {
    case RowAction::Update:
      ++update;
      break;
    case RowAction::Create:
      ++create;
      break;
    case RowAction::Unchanged:
      ++unchanged;
      break;
    case RowAction::Missing:
      ++missing;
      break;
    case RowAction::Error:
      ++error;
      break;
  }
}

// A header already present keeps its position and takes the new field, so set never adds a second
// entry for it.
void ProfileColumns::set(std::string header, std::optional<Field> field) {
  for (auto& [h, f] : entries) {
    if (h == header) {
      f = field;
      return;
    }
  }
  entries.emplace_back(std::move(header), field);
}

// Null means the header is not listed, while a pointer to an empty optional means it is listed
// without a field. The pointer refers into `entries` and should not be held across a later set.
const std::optional<Field>* ProfileColumns::find(std::string_view header) const {
  for (const auto& [h, f] : entries)
    if (h == header) return &f;
  return nullptr;
}

Result<std::optional<Field>> deserialize_import_field(const Json& value) {
  return vrk::base::read_record<std::optional<Field>>(value);
}

Result<std::optional<CustomerField>> deserialize_customer_field(const Json& value) {
  return vrk::base::read_record<std::optional<CustomerField>>(value);
}

Result<Field> import_field_identifier(std::string_view key) {
  Field f{};
  if (!vrk::base::detail::variant_of(key, f))
    return fail(AppError::validation(vrk::base::detail::unknown_variant_message<Field>(key)));
  return f;
}

Result<std::vector<Profile>> read_profile_list(std::string_view text) {
  return vrk::base::read_record<std::vector<Profile>>(text);
}

std::string serialize_import_profile(const Profile& profile) {
  return vrk::base::write_json(profile);
}

// Raw entries are skipped, so positions here can differ from those in `entries`.
std::vector<Profile> StoredProfiles::profiles() const {
  std::vector<Profile> out;
  for (const auto& e : entries)
    if (e.profile) out.push_back(*e.profile);
  return out;
}

// The name is compared before the profile is moved from. A replaced profile goes to the end of the
// list, and raw entries are never removed.
void StoredProfiles::put(Profile profile) {
  std::erase_if(entries, [&](const Entry& e) { return e.profile && e.profile->name == profile.name; });
  entries.push_back({std::move(profile), {}});
}

StoredProfiles read_stored_profiles(std::string_view text) {
  StoredProfiles stored;
  vrk::base::JsonReader r(text);
  try {
    if (r.peek_nonws() != '[') return {};
    r.consume();
    r.enter();
    for (bool first = true; !r.array_next(first); first = false) {
      r.peek_nonws();
      // peek_nonws has passed the blanks, so the slice starts at the value's first byte and
      // read_value leaves the position at its end.
      const std::size_t start = r.position();
      r.read_value();
      const std::string_view entry = text.substr(start, r.position() - start);
      // The value has already been read as JSON, so a failure here means it does not fit Profile.
      // Broken JSON throws instead, and the entries gathered so far are discarded.
      auto profile = vrk::base::read_record<Profile>(entry);
      if (profile)
        stored.entries.push_back({std::move(*profile), {}});
      else
        stored.entries.push_back({std::nullopt, std::string(entry)});
    }
    r.leave();
    r.expect_end();
  } catch (const vrk::base::JsonReadFailure&) {
    return {};
  }
  return stored;
}

std::string write_stored_profiles(const StoredProfiles& stored) {
  std::string out = "[";
  for (const auto& e : stored.entries) {
    // Size 1 is the opening bracket alone, so the first entry gets no comma.
    if (out.size() > 1) out += ',';
    if (e.profile)
      vrk::base::append_json(out, *e.profile);
    else
      out += e.text;
  }
  out += ']';
  return out;
}

}  // namespace vrk::import
