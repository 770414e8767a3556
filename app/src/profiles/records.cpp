#include "profiles/records.hpp"

#include <functional>
#include <limits>
#include <span>

#include "profiles/json_text.hpp"

namespace vrk::app {
namespace {

using json = nlohmann::json;
using Problem = std::optional<std::string>;
using ReadFn = std::function<Problem(const json&)>;

struct Member {
  std::string_view key;
  ReadFn read;
  bool default_in_object = false;
  bool default_in_array = false;
};

Problem invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

ReadFn text(std::string& out) {
  return [&out](const json& v) -> Problem {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
  };
}

ReadFn optional_text(std::optional<std::string>& out) {
  return [&out](const json& v) -> Problem {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
  };
}

ReadFn boolean(bool& out) {
  return [&out](const json& v) -> Problem {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
  };
}

ReadFn unsigned32(std::uint32_t& out) {
  return [&out](const json& v) -> Problem {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > std::numeric_limits<std::uint32_t>::max())
        return "invalid value: " + describe_json(v) + ", expected u32";
      out = static_cast<std::uint32_t>(n);
      return std::nullopt;
    }
    if (v.is_number_integer()) return "invalid value: " + describe_json(v) + ", expected u32";
    return invalid_type(v, "u32");
  };
}

Problem kind_from_name(const std::string& name, ConnectionKind& out) {
  if (name == "admin_api") out = ConnectionKind::AdminApi;
  else if (name == "webservice") out = ConnectionKind::Webservice;
  else return "unknown variant `" + name + "`, expected `admin_api` or `webservice`";
  return std::nullopt;
}

ReadFn kind(ConnectionKind& out) {
  return [&out](const json& v) -> Problem {
    if (v.is_string()) return kind_from_name(v.get<std::string>(), out);
    // The object form of a unit variant: {"webservice": null}.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null())
      return kind_from_name(v.begin().key(), out);
    return invalid_type(v, "enum ConnectionKind");
  };
}

// Reads a record by key from an object or by position from an array.
// In JSON text extra array elements are "trailing characters".
Problem read_record(const json& v, std::span<const Member> members, std::string_view name,
                    bool from_text) {
  if (v.is_object()) {
    std::vector<bool> seen(members.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key != it.key()) continue;
        if (auto problem = members[i].read(it.value())) return problem;
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < members.size(); ++i)
      if (!seen[i] && !members[i].default_in_object)
        return "missing field `" + std::string(members[i].key) + "`";
    return std::nullopt;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i < v.size()) {
        if (auto problem = members[i].read(v[i])) return problem;
      } else if (!members[i].default_in_array) {
        return "invalid length " + std::to_string(i) + ", expected struct " + std::string(name) +
               " with " + std::to_string(members.size()) + " elements";
      }
    }
    if (v.size() > members.size()) {
      if (from_text) return std::string("trailing characters");
      return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  return invalid_type(v, "struct " + std::string(name));
}

template <class T>
std::expected<T, std::string> record_from_text(
    std::string_view text, std::string_view name,
    std::vector<Member> (*members)(T&)) {
  auto value = parse_json_text(text);
  if (!value) return std::unexpected(value.error());
  T record;
  auto table = members(record);
  if (auto problem = read_record(*value, table, name, true)) return std::unexpected(*problem);
  return record;
}

std::vector<Member> input_members(ProfileInput& p) {
  return {{"id", optional_text(p.id), true, false},
          {"kind", kind(p.kind)},
          {"name", text(p.name)},
          {"url", text(p.url)},
          {"clientId", text(p.client_id), true, true},
          {"secret", optional_text(p.secret), true, false},
          {"station", text(p.station)},
          {"devInsecureTls", boolean(p.dev_insecure_tls)},
          {"httpUser", text(p.http_user), true, true},
          {"httpPassword", optional_text(p.http_password), true, true}};
}

std::vector<Member> stored_members(StoredProfile& p) {
  return {{"id", text(p.id)},
          {"kind", kind(p.kind), true, true},
          {"name", text(p.name)},
          {"url", text(p.url)},
          {"clientId", text(p.client_id)},
          {"station", text(p.station)},
          {"devInsecureTls", boolean(p.dev_insecure_tls)},
          {"httpUser", text(p.http_user), true, true},
          {"demo", boolean(p.demo), true, true}};
}

std::vector<Member> portable_members(Portable& p) {
  return {{"kind", kind(p.kind)},
          {"name", text(p.name)},
          {"url", text(p.url)},
          {"clientId", text(p.client_id)},
          {"devInsecureTls", boolean(p.dev_insecure_tls)},
          {"httpUser", text(p.http_user)},
          {"secret", text(p.secret)},
          {"httpPassword", optional_text(p.http_password), true, false}};
}

std::vector<Member> envelope_members(Envelope& e) {
  return {{"format", text(e.format)},
          {"version", unsigned32(e.version)},
          {"salt", text(e.salt)},
          {"nonce", text(e.nonce)},
          {"data", text(e.data)}};
}

nlohmann::ordered_json optional_value(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view connection_kind_text(ConnectionKind kind) {
  return kind == ConnectionKind::Webservice ? "webservice" : "admin_api";
}

std::expected<ProfileInput, std::string> profile_input_from_value(const json& v) {
  ProfileInput input;
  auto table = input_members(input);
  if (auto problem = read_record(v, table, "ProfileInput", false)) return std::unexpected(*problem);
  return input;
}

std::expected<std::vector<StoredProfile>, std::string> stored_profiles_from_text(
    std::string_view text) {
  auto value = parse_json_text(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected("invalid type: " + describe_json(*value) + ", expected a sequence");
  std::vector<StoredProfile> list;
  for (const auto& element : *value) {
    StoredProfile p;
    auto table = stored_members(p);
    if (auto problem = read_record(element, table, "StoredProfile", true))
      return std::unexpected(*problem);
    list.push_back(std::move(p));
  }
  return list;
}

std::expected<Portable, std::string> portable_from_text(std::string_view text) {
  return record_from_text<Portable>(text, "Portable", &portable_members);
}

std::expected<Envelope, std::string> envelope_from_text(std::string_view text) {
  return record_from_text<Envelope>(text, "Envelope", &envelope_members);
}

nlohmann::ordered_json stored_profile_value(const StoredProfile& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = p.id;
  o["kind"] = connection_kind_text(p.kind);
  o["name"] = p.name;
  o["url"] = p.url;
  o["clientId"] = p.client_id;
  o["station"] = p.station;
  o["devInsecureTls"] = p.dev_insecure_tls;
  o["httpUser"] = p.http_user;
  if (p.demo) o["demo"] = true;
  return o;
}

std::string stored_profile_to_json(const StoredProfile& p) {
  return write_compact(stored_profile_value(p));
}

std::string stored_profiles_to_json(const std::vector<StoredProfile>& list) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& p : list) a.push_back(stored_profile_value(p));
  return write_compact(a);
}

std::string stored_profiles_to_pretty(const std::vector<StoredProfile>& list) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& p : list) a.push_back(stored_profile_value(p));
  return write_pretty(a);
}

std::string portable_to_json(const Portable& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["kind"] = connection_kind_text(p.kind);
  o["name"] = p.name;
  o["url"] = p.url;
  o["clientId"] = p.client_id;
  o["devInsecureTls"] = p.dev_insecure_tls;
  o["httpUser"] = p.http_user;
  o["secret"] = p.secret;
  o["httpPassword"] = optional_value(p.http_password);
  return write_compact(o);
}

std::string envelope_to_pretty(const Envelope& e) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["format"] = e.format;
  o["version"] = e.version;
  o["salt"] = e.salt;
  o["nonce"] = e.nonce;
  o["data"] = e.data;
  return write_pretty(o);
}

}  // namespace vrk::app
