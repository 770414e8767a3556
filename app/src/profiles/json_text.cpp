/*
 * Reads JSON text into a value through nlohmann's event parser, so that repeated keys can be
 * refused, and turns failures into messages. parse_json_text drives a StrictBuilder, which
 * assembles the tree event by event and records why it stopped; the error text is then chosen from
 * that record, and place() adds the position. The remaining functions describe or write values.
 */
#include "profiles/json_text.hpp"

#include <set>
#include <vector>

namespace vrk::app {
namespace {

using json = nlohmann::json;

std::string place(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Builds the value like nlohmann's own DOM parser, and refuses a repeated key.
class StrictBuilder {
public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // stack_ holds pointers into this value, so the builder must stay in place while parsing runs.
  json root;
  std::string error;
  std::string duplicate;
  bool complete = false;  // the top-level value has ended

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(number_integer_t v) { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(json(v)); }
  bool string(string_t& v) { return add(json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (!add(json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    // The innermost open object owns the last set, so the same key may appear again in a nested or
    // sibling object.
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    key_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!add(json::array())) return false;
    // An array never uses its set, but pushing one keeps keys_ as deep as stack_, and close() can
    // pop both without asking which kind ends.
    keys_.emplace_back();
    return true;
  }
  bool end_array() { return close(); }
  std::size_t error_at = 0;
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    error_at = position;
    return false;
  }

private:
  bool add(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      // A top-level scalar opens nothing, so no close() will follow and the text is complete at
      // once.
      if (root.is_structured()) stack_.push_back(&root);
      else complete = true;
      return true;
    }
    json& parent = *stack_.back();
    json* slot;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      slot = &parent.back();
    } else {
      // One key_ is enough: the value's slot is made right after its key is read, before a nested
      // object can overwrite it.
      slot = &(parent[key_] = std::move(v));
    }
    if (slot->is_structured()) stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    if (stack_.empty()) complete = true;
    return true;
  }
  // The open containers from the root inwards. Growing an array may move its elements, but by then
  // its earlier children are closed and off the stack, so no pointer here is left dangling.
  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

}  // namespace

std::expected<json, std::string> parse_json_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value" + place(text, 1));
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    builder.error = e.what();
  }
  if (ok) return std::move(builder.root);
  if (!builder.duplicate.empty())
    return std::unexpected("duplicate field `" + builder.duplicate + "`");
  // nlohmann counts the byte after the offending one.
  const std::size_t at = builder.error_at > 0 ? builder.error_at - 1 : 0;
  // The top-level value had ended, so the error lies in what follows it. With error_at 3, `at` is
  // 2 and place() counts three bytes: column 3 on a first line of plain ASCII.
  if (builder.complete) return std::unexpected("trailing characters" + place(text, at + 1));
  std::string message = builder.error;
  // Drops nlohmann's own prefix up to the first ": ", as it carries a position that place() gives
  // in this reader's form.
  if (auto p = message.find(": "); p != std::string::npos) message.erase(0, p + 2);
  if (message.empty()) message = "invalid JSON";
  return std::unexpected(message + place(text, at + 1));
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // Invalid UTF-8 is replaced rather than thrown on, so describing a bad value for an error
      // message cannot itself fail that way.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string write_compact(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_pretty(const nlohmann::ordered_json& v) {
  return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vrk::app
