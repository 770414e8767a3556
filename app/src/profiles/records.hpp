#pragma once
// The profile records: what profiles.json keeps, what the page sends, and what travels
// inside a portable profile file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vrk::app {

enum class ConnectionKind : std::uint8_t { AdminApi, Webservice };

std::string_view connection_kind_text(ConnectionKind kind);

struct ProfileInput {
  std::optional<std::string> id;
  ConnectionKind kind = ConnectionKind::AdminApi;
  std::string name;
  std::string url;
  std::string client_id;
  std::optional<std::string> secret;
  std::string station;
  bool dev_insecure_tls = false;
  std::string http_user;
  std::optional<std::string> http_password;
};

struct StoredProfile {
  std::string id;
  ConnectionKind kind = ConnectionKind::AdminApi;
  std::string name;
  std::string url;
  std::string client_id;
  std::string station;
  bool dev_insecure_tls = false;
  std::string http_user;
  bool demo = false;
  friend bool operator==(const StoredProfile&, const StoredProfile&) = default;
};

struct Portable {
  ConnectionKind kind = ConnectionKind::AdminApi;
  std::string name;
  std::string url;
  std::string client_id;
  bool dev_insecure_tls = false;
  std::string http_user;
  std::string secret;
  std::optional<std::string> http_password;
};

struct Envelope {
  std::string format;
  std::uint32_t version = 0;
  std::string salt;
  std::string nonce;
  std::string data;
};

// Readers give the reader's message on failure. The value form (a command argument)
// carries no place; the text forms end with " at line {} column {}" where known.
std::expected<ProfileInput, std::string> profile_input_from_value(const nlohmann::json& v);
std::expected<std::vector<StoredProfile>, std::string> stored_profiles_from_text(std::string_view text);
std::expected<Portable, std::string> portable_from_text(std::string_view text);
std::expected<Envelope, std::string> envelope_from_text(std::string_view text);

// Compact form, as the page receives a profile.
std::string stored_profile_to_json(const StoredProfile& p);
std::string stored_profiles_to_json(const std::vector<StoredProfile>& list);
// Pretty form of the whole list, as profiles.json holds it.
std::string stored_profiles_to_pretty(const std::vector<StoredProfile>& list);
// Compact; this text is what gets encrypted.
std::string portable_to_json(const Portable& p);
std::string envelope_to_pretty(const Envelope& e);

}  // namespace vrk::app
