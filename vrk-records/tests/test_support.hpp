#pragma once
// The two ways an answer reaches a reader, as the transports run them.

#include <string>

#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"

namespace vrk::records {

inline std::string error_message(const vrk::base::AppError& e) { return e.text(); }

// The body into a JSON value first, then the record's value reader.
template <class T, class F>
auto value_path(F reader) {
  return [reader](const std::string& text) -> vrk::base::Result<T> {
    auto value = vrk::base::parse_json_value_body(text);
    if (!value) return vrk::base::fail(value.error());
    return reader(*value);
  };
}

// Straight from the body text, for the records nested in an answer.
template <class T>
auto text_path() {
  return [](const std::string& text) { return vrk::base::read_record<T>(std::string_view(text)); };
}

}  // namespace vrk::records
