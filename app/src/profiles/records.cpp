/*
 * Reads and writes the profile records as JSON through the generic record functions, which follow
 * the member tables included here. Readers reduce a failure to its text and leave the kind of
 * error to the caller: load_profiles makes it a server error, decrypt_profile_file a validation
 * error.
 */
#include "profiles/records.hpp"

#include "profiles/records_members.hpp"

namespace vrk::app {
namespace {

// Takes the result by value so that the record can be moved out instead of copied.
template <class T>
std::expected<T, std::string> text_of(vrk::base::Result<T> r) {
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace

// These texts repeat the EnumTexts table for ConnectionKind, so a new kind has to be added in both
// places.
std::string_view connection_kind_text(ConnectionKind kind) {
  return kind == ConnectionKind::Webservice ? "webservice" : "admin_api";
}

std::expected<ProfileInput, std::string> profile_input_from_value(const nlohmann::json& v) {
  return text_of(vrk::base::read_record<ProfileInput>(v));
}

std::expected<std::vector<StoredProfile>, std::string> stored_profiles_from_text(
    std::string_view text) {
  return text_of(vrk::base::read_record<std::vector<StoredProfile>>(text));
}

std::expected<Portable, std::string> portable_from_text(std::string_view text) {
  return text_of(vrk::base::read_record<Portable>(text));
}

std::expected<Envelope, std::string> envelope_from_text(std::string_view text) {
  return text_of(vrk::base::read_record<Envelope>(text));
}

std::string stored_profile_to_json(const StoredProfile& p) { return vrk::base::write_json(p); }

std::string stored_profiles_to_json(const std::vector<StoredProfile>& list) {
  return vrk::base::write_json(list);
}

std::string stored_profiles_to_pretty(const std::vector<StoredProfile>& list) {
  return vrk::base::write_json_pretty(list);
}

std::string portable_to_json(const Portable& p) { return vrk::base::write_json(p); }

std::string envelope_to_pretty(const Envelope& e) { return vrk::base::write_json_pretty(e); }

}  // namespace vrk::app
