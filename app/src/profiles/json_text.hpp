#pragma once
// Strict reading of JSON text for the profile files: one value, white space around it,
// no repeated key in an object, no byte-order mark. Messages end with the place.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vrk::app {

// The error is the reader's description, " at line {} column {}" included.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Short description of a value for "invalid type: {}" messages.
std::string describe_json(const nlohmann::json& v);

// Writers of an ordered value: compact, or pretty with two spaces per level.
std::string write_compact(const nlohmann::ordered_json& v);
std::string write_pretty(const nlohmann::ordered_json& v);

}  // namespace vrk::app
