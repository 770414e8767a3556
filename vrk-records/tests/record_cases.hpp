#pragma once
// One table, one loop: each row is an input and the expected outcome on each reading path.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace vrk::records::conformance {

// `ok` expects a successful read; `na` marks a path the record is not read on.
inline constexpr std::string_view ok = "";
inline constexpr std::string_view na = "\x01n/a";
inline constexpr std::string_view same = "\x01same";

struct Case {
  Case(std::string input, std::string_view value, std::string_view text = same)
      : input(std::move(input)), value(value), text(text) {}
  std::string input;
  std::string value;  // expected message on the JSON value path
  std::string text;  // expected message on the body-text path, before " at line"
};

// A record's members as JSON names and raw JSON texts, to build inputs from one base.
using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string object(const Fields& fields) {
  std::string out = "{";
  for (const auto& [name, raw] : fields) {
    if (out.size() > 1) out += ',';
    out += '"' + name + "\":" + raw;
  }
  return out + "}";
}

// The first n values in member order, as the positional form.
inline std::string array(const Fields& fields, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n && i < fields.size(); ++i) {
    if (i) out += ',';
    out += fields[i].second;
  }
  return out + "]";
}
inline std::string array(const Fields& fields) { return array(fields, fields.size()); }

inline Fields with(Fields fields, const std::string& name, const std::string& raw) {
  for (auto& f : fields)
    if (f.first == name) {
      f.second = raw;
      return fields;
    }
  fields.emplace_back(name, raw);
  return fields;
}

inline Fields without(Fields fields, std::initializer_list<std::string_view> names) {
  std::erase_if(fields, [&](const auto& f) {
    for (auto n : names)
      if (f.first == n) return true;
    return false;
  });
  return fields;
}

// A message ending in '*' is matched as a prefix (exponent forms of big floats).
inline void expect_message(std::string_view got, std::string_view want, std::string_view what) {
  if (!want.empty() && want.back() == '*') {
    want.remove_suffix(1);
    EXPECT_EQ(got.substr(0, want.size()), want) << what;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

// Text-path errors end with " at line L column C"; the position itself is checked apart.
inline std::string_view strip_position(std::string_view message) {
  auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return message;
  return message.substr(0, at);
}

// value_read(text) and text_read(text) give an expected-like result whose error has message().
template <class ValueRead, class TextRead>
void run_cases(const std::vector<Case>& cases, ValueRead value_read, TextRead text_read) {
  for (const Case& c : cases) {
    const std::string what = "input: " + c.input;
    if constexpr (!std::is_null_pointer_v<ValueRead>) if (c.value != na) {
      auto r = value_read(c.input);
      if (c.value == ok) {
        EXPECT_TRUE(r.has_value()) << what << "\nvalue path: " << (r ? "" : error_message(r.error()));
      } else if (r) {
        ADD_FAILURE() << what << "\nvalue path read, expected: " << c.value;
      } else {
        expect_message(error_message(r.error()), c.value, what + " (value path)");
      }
    }
    const std::string& text = c.text == same ? c.value : c.text;
    if constexpr (!std::is_null_pointer_v<TextRead>) if (text != na) {
      auto r = text_read(c.input);
      if (text == ok) {
        EXPECT_TRUE(r.has_value()) << what << "\ntext path: " << (r ? "" : error_message(r.error()));
      } else if (r) {
        ADD_FAILURE() << what << "\ntext path read, expected: " << text;
      } else {
        std::string message = error_message(r.error());
        EXPECT_NE(message.find(" at line "), std::string::npos) << what << ": no position in " << message;
        expect_message(strip_position(message), text, what + " (text path)");
      }
    }
  }
}

// Both paths read `text` as `want`.
template <class T, class ValueRead, class TextRead>
void expect_both_paths(const std::string& text, const T& want, ValueRead value_read, TextRead text_read) {
  auto by_value = value_read(text);
  auto by_text = text_read(text);
  ASSERT_TRUE(by_value) << text << "\nvalue path: " << error_message(by_value.error());
  ASSERT_TRUE(by_text) << text << "\ntext path: " << error_message(by_text.error());
  EXPECT_EQ(*by_value, want) << text;
  EXPECT_EQ(*by_text, want) << text;
}

}  // namespace vrk::records::conformance
