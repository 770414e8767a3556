#pragma once
// The JSON core: a strict RFC 8259 pull reader over bytes, the JSON value built by it, and a
// compact/pretty writer. Records are read and written with vrk/base/record.hpp, which sits on
// this file; use this one directly for raw JSON values:
//
//   Result<Json> v = parse_json_value_body(body);   // "EOF while parsing a value at line 1 column 0"
//   const Json& data = member_or_null(*v, "data");  // null when absent
//   std::string text = write_json_value(*v);        // compact, keys in byte order
//
// Values built here: integers written without fraction or exponent are unsigned 64-bit when
// they fit, signed 64-bit when negative and they fit; everything else, -0 included, is a
// double. An object keeps its keys in byte order; a repeated key keeps the later value.
// At most 127 arrays and objects may be open at once. Nothing here depends on the locale.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/base/error.hpp"

namespace vrk::base {

using Json = nlohmann::json;

// A failed reading: the message and, on the text path, the byte offset where reading stopped.
// Thrown only inside this library's reading entries, which turn it into an AppError.
struct JsonReadFailure {
  std::string message;
  std::size_t offset = 0;
  bool positioned = false;
};

// The message of a failure, with " at line L column C" when it has a position in `text`.
std::string json_failure_text(const JsonReadFailure& f, std::string_view text);

// What a value found is called in "invalid type: {}, expected {}".
std::string describe_json(const Json& v);
void append_debug_string(std::string& out, std::string_view s);  // "string \"…\"" body
void append_shortest_double(std::string& out, double v);         // 1 -> 1.0, -0 -> -0.0

// "invalid type: {found}, expected {expected}" and its siblings.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);

// The pull reader of the body-text path. Every read function throws JsonReadFailure with
// the position where reading stopped.
class JsonReader {
public:
  static constexpr int nesting_budget = 128;  // entering with one level left fails

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Next byte after whitespace, or -1 at the end.
  int peek_nonws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  void consume() { ++pos_; }
  std::size_t position() const { return pos_; }
  std::string_view text() const { return text_; }

  void enter();  // after consuming a bracket
  void leave() { ++depth_left_; }

  struct Number {
    enum Form : std::uint8_t { Unsigned, Signed, Float } form;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  Number read_number();                   // at '-' or a digit
  void read_string(std::string& out);     // at '"'; appends the decoded text
  std::string_view read_key();            // at '"'; valid until the next read
  void read_literal(std::string_view word);  // at its first letter
  Json read_value();                      // any value, every rule checked
  void skip_value();                      // extra member: syntax only, no depth or UTF-8 check

  // Separators inside a container, after whitespace. Return true when the container ends.
  bool array_next(bool first);   // consumes ',' or ']'
  bool object_next(bool first);  // consumes ',' or '}', then checks a key follows
  void expect_colon();
  void expect_end();             // only whitespace may follow the body's value

  [[noreturn]] void fail_here(std::string message) const;  // a data error at the position
  [[noreturn]] void fail_syntax(std::string_view message);  // at the next byte (or the end)
  // "invalid type: <what is here>, expected <expected>", consuming the value's first token.
  [[noreturn]] void invalid_type(std::string_view expected);
  // The description of the value at the position ("string \"x\"", "sequence", …).
  std::string describe_here();

private:
  friend Result<Json> parse_json_value_owned(std::string body);

  bool scan_number_grammar();  // true when written as an integer
  void skip_string_raw();
  Json read_value_inner();
  std::size_t plain_run_end(std::size_t pos) const;  // up to a quote, escape, control or non-ASCII byte
  // At '"': past a string without escapes, every rule checked; false (and the position
  // somewhere inside) at its first escape.
  bool skip_plain_string();
  // Inside a string: its plain text and UTF-8 letters, appended to `out` when given; true
  // past the closing quote, false at a backslash.
  bool read_plain_part(std::string* out);

  // A string value of at least `lendable_` bytes without escapes, left empty during the
  // reading and filled by parse_json_value_owned; 0: none is.
  struct Lent {
    std::string* target = nullptr;
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::size_t lendable_ = 0;
  Lent lent_;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = nesting_budget;
  std::string key_scratch_;
};

Result<Json> parse_json_value_body(std::string_view body);
// The same for a body the caller gives up: a string value without escapes that is most of
// it (a file sent as base64) takes over the body's buffer instead of a copy.
Result<Json> parse_json_value_owned(std::string body);

// The member `name` of an object, or null when the value is no object or lacks it.
const Json& member_or_null(const Json& v, std::string_view name);

// Compact (no space, no line break) or pretty (two spaces per level, ": " after keys).
class JsonWriter {
public:
  JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);  // before a member's value
  void element();                   // before an array element

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void unsigned_number(std::uint64_t v);
  void signed_number(std::int64_t v);
  void float_number(double v);  // shortest form that reads back; not finite: null
  void string(std::string_view s);  // standard escapes; ill-formed UTF-8 becomes U+FFFD
  void value(const Json& v);

private:
  void open(char c);
  void close(char c);
  void newline();

  std::string& out_;
  bool pretty_;
  std::vector<bool> has_items_;
};

std::string write_json_value(const Json& v, bool pretty = false);

// A compact object text whose keys are exactly `names`, in that order, appended in its array
// form ({"id":1,"name":"x"} gives [1,"x"]), its values copied as they are. Any other text
// (another key, order or count, white space, a cut value) answers false and leaves `out` as it
// was: the caller reads that one through its record instead.
bool append_object_values(std::string& out, std::string_view object, std::span<const std::string_view> names);

}  // namespace vrk::base
