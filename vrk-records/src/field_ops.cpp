/*
 * Reads field operations from JSON, writes the members of two of them, and renders an operation as
 * a one-line descriptive text. That text quotes the value with escapes, so invisible characters,
 * combining marks and malformed UTF-8 show up as codes. ICU's character categories decide what can
 * be shown as it is.
 */
#include "vrk/records/field_ops.hpp"

#include <unicode/uchar.h>

#include "tagged.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::records {
namespace {

using base::Json;

constexpr std::array<std::string_view, 3> field_kinds{"active", "stock", "value"};

// The plain space is let through first because its category, space separator, is refused below. A
// no-break space (U+00A0) has that category too and so ends up escaped.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

void append_escaped_code(std::string& out, char32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = hex[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

// The value between double quotes, one character at a time.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const auto cp = base::utf8_next(s, pos);
    if (!cp) {
      append_escaped_code(out, 0xfffd);
      continue;
    }
    switch (*cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      default:
        // Combining marks count as printable, so they need their own test: U+0301 would otherwise
        // be drawn over the character before it, or over the opening quote.
        if (u_hasBinaryProperty(static_cast<UChar32>(*cp), UCHAR_GRAPHEME_EXTEND) || !printable(*cp))
          append_escaped_code(out, *cp);
        else
          out.append(s, start, pos - start);
    }
  }
  out += '"';
}

}  // namespace

base::Result<StockOp> stock_op_from_json(const Json& members) { return base::read_record<StockOp>(members); }
base::Result<SetValueOp> set_value_op_from_json(const Json& members) {
  return base::read_record<SetValueOp>(members);
}

base::Result<FieldOp> field_op_from_json(const Json& value) {
  return detail::read_tagged<FieldOp>(value, field_kinds, "FieldOp");
}

// Writes no braces and no kind: the caller must have an object open and must close it.
void stock_op_body_to_json(base::JsonWriter& w, const StockOp& op) {
  base::Kind<StockOp>::write_members(w, op);
}
void set_value_op_body_to_json(base::JsonWriter& w, const SetValueOp& op) {
  base::Kind<SetValueOp>::write_members(w, op);
}

std::string field_op_text(const FieldOp& op) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out;
  if (const auto* a = std::get_if<ActiveOp>(&op)) {
    out = "Active { active: ";
    out += flag(a->active);
    out += " }";
  } else if (const auto* s = std::get_if<StockOp>(&op)) {
    out = "Stock(StockOp { mode: ";
    out += s->mode == StockMode::Set ? "Set" : "Adjust";
    out += ", value: " + std::to_string(s->value) + ", floor_zero: ";
    out += flag(s->floor_zero);
    out += " })";
  } else {
    // Reached for whatever is neither of the two types above. std::get throws for another
    // alternative, so a type added to FieldOp needs its own branch.
    const auto& v = std::get<SetValueOp>(op);
    // Indexed by the numeric value of v.field; the order must follow that enum, and a fifth field
    // would read past the end.
    static constexpr std::array<std::string_view, 4> fields{"Reference", "Ean13", "Weight", "WholesalePrice"};
    out = "Value(SetValueOp { field: ";
    out += fields[static_cast<std::size_t>(v.field)];
    out += ", value: ";
    append_quoted(out, v.value);
    out += ", only_if_empty: ";
    out += flag(v.only_if_empty);
    out += " })";
  }
  return out;
}

}  // namespace vrk::records
