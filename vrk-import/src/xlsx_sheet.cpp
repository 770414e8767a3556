// The sheet's cell parse: each cell's reference, type and value read into the table, or
// into the values of one stretch of its rows.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "vrk/base/utf8.hpp"
#include "xlsx_internal.hpp"

namespace vrk::import::xlsx_detail {

namespace {

// A number cell's <v>: integer digits stay exact, anything else is a double.
std::optional<SpreadsheetCell> read_number(std::string_view v) {
  // The text is tried as an integer first and as a double only if that fails, so "12" is kept
  // exact while "1.5" is not. `kind` tells which field to read: after "1.5" the integer field may
  // still hold the 1 parsed before the point.
  SpreadsheetCell cell;
  std::string_view digits = v;
  // std::from_chars takes a leading minus but no plus, so one plus is removed beforehand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  const char* end = digits.data() + digits.size();
  auto r = std::from_chars(digits.data(), end, cell.integer);
  if (r.ec == std::errc() && r.ptr == end) {
    cell.kind = SpreadsheetCell::Kind::Integer;
    return cell;
  }
  // This is reached by text with a point or an exponent, and by digits too many for the integer
  // field.
  r = std::from_chars(digits.data(), end, cell.number);
  // from_chars also accepts "inf" and "nan", hence the finiteness test. A partly read text such as
  // "12x" leaves `ptr` short of the end and is refused.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(cell.number)) return std::nullopt;
  cell.kind = SpreadsheetCell::Kind::Number;
  return cell;
}

// A number whose text reads back as written: no sign but a minus, no leading zero, no
// trailing zero after a point, and at most 15 digits, which a double holds exactly as
// their shortest form. Its text is then the cell's, without going through the double.
bool keeps_its_digits(std::string_view v) {
  // `i` walks the text once: the sign, the whole digits, then the digits after a point. An
  // exponent, a space or a plus sign fails the test and sends the value through read_number.
  std::size_t i = v.starts_with('-') ? 1 : 0;
  const std::size_t first = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  const std::size_t whole = i - first;
  // "0" and "0.5" pass here, "007" and ".5" do not.
  if (whole == 0 || (whole > 1 && v[first] == '0')) return false;
  if (i == v.size()) return whole <= 15 && !(first == 1 && v[first] == '0');  // "-0" reads "0"
  if (v[i] != '.') return false;
  const std::size_t point = ++i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  // `i > point` refuses "1." and the last-digit test refuses "1.50". For "12.25" the count is 2 +
  // 2 = 4 digits, well within 15.
  return i == v.size() && i > point && v.back() != '0' && whole + (i - point) <= 15;
}

// The names a sheet's reader acts on, told apart by their length first.
enum class Tag : std::uint8_t { Other, SheetData, Row, C, V, F, Is };

Tag sheet_tag(std::string_view local) {
  switch (local.size()) {
    case 1:
      return local[0] == 'c' ? Tag::C : local[0] == 'v' ? Tag::V : local[0] == 'f' ? Tag::F : Tag::Other;
    case 2:
      return local == "is" ? Tag::Is : Tag::Other;
    case 3:
      return local == "row" ? Tag::Row : Tag::Other;
    case 9:
      return local == "sheetData" ? Tag::SheetData : Tag::Other;
    default:
      return Tag::Other;
  }
}

// A stretch's reader that meets any of these gives up.
template <class Handler>
void give_up_on_hidden(XML_Parser p) {
  // `Handler` must be exactly the type whose address the parser holds as user data, since the cast
  // from void* checks nothing. The handlers are set after the prefix is parsed, so a comment or
  // processing instruction in the prefix does not count.
  XML_SetCommentHandler(p, [](void* h, const XML_Char*) { static_cast<Handler*>(h)->give_up(); });
  XML_SetStartCdataSectionHandler(p, [](void* h) { static_cast<Handler*>(h)->give_up(); });
  XML_SetProcessingInstructionHandler(
      p, [](void* h, const XML_Char*, const XML_Char*) { static_cast<Handler*>(h)->give_up(); });
}

// A stretch's rows in the shape nearly every sheet gives them, read without expat: names
// and attributes without a prefix, texts and attribute values without a reference, a "]"
// or a character XML would change (a CR, a tab or LF in a value), no comment, CDATA or
// processing instruction. The reader gets the calls expat would make it; on anything else
// the scan answers Other before it is through and the stretch goes to expat instead.
class RowScanner {
 public:
  // For a tag, Done means it was read and told to the reader; for run(), that the whole stretch
  // was. After Stopped or Other the reader may already have stored some values, which the caller
  // must discard.
  enum class Outcome : std::uint8_t { Done, Stopped, Other };

  // `ns` is given to every element name: only unprefixed names are accepted, and those belong to
  // the default namespace.
  RowScanner(SheetReader& reader, std::string_view ns, bool utf8) : reader_(reader), ns_(ns), utf8_(utf8) {}

  Outcome run(std::string_view s) {
    s_ = s;
    i_ = 0;
    // `open_` holds views into `s`, so the bytes must stay in place until run() returns.
    open_.clear();
    while (i_ < s_.size()) {
      if (s_[i_] != '<') {
        const std::size_t from = i_;
        if (!skip_text()) return Outcome::Other;
        // White space between rows and cells is passed on too; the reader drops text that is
        // outside a <v> or an <is>.
        reader_.text(s_.substr(from, i_ - from));
        if (reader_.stopped()) return Outcome::Stopped;
        continue;
      }
      if (++i_ >= s_.size()) return Outcome::Other;
      const Outcome o = s_[i_] == '/' ? end_tag() : start_tag();
      if (o != Outcome::Done) return o;
    }
    // A stretch that leaves an element open is not judged here but left to expat.
    return open_.empty() ? Outcome::Done : Outcome::Other;
  }

 private:
  static bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  // A colon is not a name character, so the name of "<x:row>" ends at "x" and the tag is then
  // answered with Other.
  static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  static bool markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // A character of well-formed UTF-8 that XML allows, past its first byte (not ASCII).
  bool skip_wide() {
    // In another encoding a byte of 0x80 or more would stand for some other character, so such a
    // stretch goes to expat. Pure ASCII rows never get here.
    if (!utf8_) return false;
    const auto cp = vrk::base::utf8_next(s_, i_);
    return cp && *cp != 0xFFFE && *cp != 0xFFFF;
  }

  bool skip_text() {
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '<') return true;
      if (c >= 0x80) {
        if (!skip_wide()) return false;
        continue;
      }
      // A "]" may begin "]]>", which XML forbids in text, and a "&" begins a reference that would
      // need expanding. Refusing both spares looking ahead.
      if ((c < 0x20 && c != '\t' && c != '\n') || c == '&' || c == ']' || c == 0x7F) return false;
      ++i_;
    }
    return true;
  }

  bool read_name(std::string_view& name) {
    const std::size_t from = i_;
    if (i_ >= s_.size() || !name_start(s_[i_])) return false;
    while (++i_ < s_.size() && name_char(s_[i_])) {
    }
    name = s_.substr(from, i_ - from);
    return true;
  }

  // The result tells whether there was any space, which start_tag needs because XML requires some
  // before each attribute.
  bool skip_space() {
    const std::size_t from = i_;
    while (i_ < s_.size() && markup_space(s_[i_])) ++i_;
    return i_ > from;
  }

  Outcome end_tag() {
    ++i_;
    std::string_view name;
    if (!read_name(name)) return Outcome::Other;
    skip_space();
    // The name must match the innermost open element. A mismatch is answered with Other, so that
    // expat judges the markup.
    if (i_ >= s_.size() || s_[i_] != '>' || open_.empty() || open_.back() != name) return Outcome::Other;
    ++i_;
    open_.pop_back();
    reader_.end({ns_, name});
    return reader_.stopped() ? Outcome::Stopped : Outcome::Done;
  }

  Outcome start_tag() {
    std::string_view name;
    if (!read_name(name)) return Outcome::Other;  // "<!", "<?" among others
    // The attributes as expat gives them: names and values ended by a NUL.
    attr_bytes_.clear();
    // Only the lengths are reset: these members keep their capacity from one tag to the next,
    // which saves allocations on every cell.
    attr_names_.clear();
    attr_starts_.clear();
    bool empty = false;
    for (;;) {
      const bool spaced = skip_space();
      if (i_ >= s_.size()) return Outcome::Other;
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      if (s_[i_] == '/') {
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != '>') return Outcome::Other;
        i_ += 2;
        empty = true;
        break;
      }
      std::string_view attr;
      // A default namespace declared here would make `ns_` wrong for this element and those inside
      // it, so it is left to the other path.
      if (!spaced || !read_name(attr) || attr == "xmlns") return Outcome::Other;
      // A repeated attribute is not well-formed XML, so expat is left to refuse it. Tags have few
      // attributes, which keeps the linear search cheap.
      for (const std::string_view other : attr_names_)
        if (other == attr) return Outcome::Other;
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') return Outcome::Other;
      ++i_;
      skip_space();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return Outcome::Other;
      const char quote = s_[i_++];
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] != quote) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c >= 0x80) {
          if (!skip_wide()) return Outcome::Other;
          continue;
        }
        // Tabs and line ends in a value would be turned into spaces by an XML parser, so a value
        // holding one is not passed on raw.
        if (c < 0x20 || c == '<' || c == '&' || c == 0x7F) return Outcome::Other;
        ++i_;
      }
      if (i_ >= s_.size()) return Outcome::Other;
      attr_names_.push_back(attr);
      // Offsets are kept rather than pointers, because `attr_bytes_` may move as it grows. For
      // r="B2" t="s" the bytes are r, NUL, B2, NUL, t, NUL, s, NUL and the starts are 0, 2, 5 and
      // 7.
      attr_starts_.push_back(attr_bytes_.size());
      attr_bytes_.append(attr).push_back('\0');
      attr_starts_.push_back(attr_bytes_.size());
      attr_bytes_.append(s_.substr(from, i_ - from)).push_back('\0');
      ++i_;
    }
    attrs_.clear();
    // The buffer is complete now, so pointers into it hold until the next start tag.
    for (const std::size_t at : attr_starts_) attrs_.push_back(attr_bytes_.data() + at);
    // The reader's attribute loops stop at this null.
    attrs_.push_back(nullptr);
    reader_.start({ns_, name}, attrs_.data());
    if (reader_.stopped()) return Outcome::Stopped;
    if (!empty) {
      open_.push_back(name);
      return Outcome::Done;
    }
    // An element closed by "/>" never enters `open_`; its end is told at once, as expat does.
    reader_.end({ns_, name});
    return reader_.stopped() ? Outcome::Stopped : Outcome::Done;
  }

  SheetReader& reader_;
  std::string_view ns_;
  bool utf8_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string_view> open_, attr_names_;
  std::string attr_bytes_;
  std::vector<std::size_t> attr_starts_;
  std::vector<const char*> attrs_;
};

// Whether the sheet's bytes are UTF-8: its XML declaration, if any, names no other encoding.
bool declares_utf8(std::string_view prefix) {
  // The UTF-8 byte order mark is skipped. A false answer from here on only costs speed: rows with
  // non-ASCII bytes are then read by expat.
  if (prefix.starts_with("\xEF\xBB\xBF")) prefix.remove_prefix(3);
  if (!prefix.starts_with('<')) return false;  // a mark of another encoding
  if (!prefix.starts_with("<?xml")) return true;
  const std::string_view decl = prefix.substr(0, prefix.find("?>"));
  const auto at = decl.find("encoding");
  // XML without a stated encoding and without another mark is UTF-8.
  if (at == std::string_view::npos) return true;
  const auto quote = decl.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return false;
  const std::string_view value = decl.substr(quote + 1, 5);
  // The same quote must follow the five characters directly, so a longer name that merely begins
  // with "UTF-8" is not taken. The size test comes before the access to that quote.
  return (value == "UTF-8" || value == "utf-8") && decl.size() > quote + 6 && decl[quote + 6] == decl[quote];
}

}  // namespace

// "B12" to column 2, row 12.
Position read_reference(std::string_view ref, std::uint32_t& column, std::uint32_t& row) {
  std::size_t i = 0;
  column = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Letters are digits from 1 to 26 in base 26: "AB" gives 1 * 26 + 2 = 28. Checking the limit
    // after each letter keeps the product far from overflow, however long the text is; "XFE" gives
    // 16385 and is out of range.
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    if (column > last_column) return Position::OutOfRange;
  }
  // Both letters and digits are needed: "12", "B" and "$B$12" are invalid. The outputs may already
  // be overwritten when the result is not Ok, so callers must not use them then.
  if (i == 0 || i == ref.size()) return Position::Invalid;
  row = 0;
  for (; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c < '0' || c > '9') return Position::Invalid;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
    if (row > last_row) return Position::OutOfRange;
  }
  // Rows count from 1, so "B0" is invalid, while leading zeros are accepted: "B012" is row 12.
  return row == 0 ? Position::Invalid : Position::Ok;
}

Position read_row_number(std::string_view text, std::uint32_t& row) {
  if (text.empty()) return Position::Invalid;
  // Except for an empty text, `row` is overwritten even when the number turns out to be unfit.
  row = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return Position::Invalid;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
    if (row > last_row) return Position::OutOfRange;
  }
  return row == 0 ? Position::Invalid : Position::Ok;
}

std::string column_name(std::uint32_t column) {
  std::string letters;
  // The inverse of the letters in read_reference. With no digit for zero, 1 is subtracted at each
  // step: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1, "A", hence "AB". Column 0 gives an empty
  // name.
  for (std::uint32_t c = column; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters;
}

std::string cell_name(std::uint32_t column, std::uint32_t row) {
  return column_name(column) + std::to_string(row);
}

void SheetReader::start(Name name, const char** attrs) {
  // Depth is counted for stretches only: 1 inside the root, 2 inside <sheetData>, 3 inside a row.
  // end() relies on it, so it must count elements of every namespace, before any early return.
  if (out_) ++depth_;
  // Inside an <is> all elements go to `rich_`, so a name such as "c" or "v" there cannot disturb
  // the cell's state.
  if (in_is_) return rich_.start(name);
  if (!in_main(name)) return;
  switch (sheet_tag(name.local)) {
    case Tag::SheetData:
      if (out_ && in_data_) return give_up();
      in_data_ = true;
      break;
    case Tag::Row:
      if (in_data_) start_row(attrs);
      break;
    case Tag::C:
      if (in_row_) start_cell(attrs);
      break;
    case Tag::V:
      // `in_v_` lasts until </v>, while `has_v_` stays set for end_cell, which must tell an empty
      // <v> from none.
      if (in_cell_) in_v_ = has_v_ = true;
      break;
    case Tag::F:
      if (in_cell_) has_formula_ = true;
      break;
    case Tag::Is:
      if (in_cell_) in_is_ = true;
      break;
    case Tag::Other:
      break;
  }
}

void SheetReader::end(Name name) {
  // Only the end that follows a stretch may leave the <sheetData> it is read in.
  if (out_ && --depth_ < 2 && !ending_) return give_up();
  // Only </is> leaves the inline text. Other ends go to `rich_`, which appends each finished <t>
  // to `inline_text_`, so several runs join into one text.
  if (in_is_) {
    if (in_main(name) && name.local == "is")
      in_is_ = false;
    else
      rich_.end(name, inline_text_);
    return;
  }
  if (!in_main(name)) return;
  switch (sheet_tag(name.local)) {
    case Tag::V:
      in_v_ = false;
      break;
    case Tag::C:
      // A <c> outside a row never set `in_cell_`, so its end is ignored as well.
      if (!in_cell_) break;
      in_cell_ = false;
      end_cell();
      break;
    case Tag::Row:
      if (!in_row_) break;
      in_row_ = false;
      end_row();
      break;
    case Tag::SheetData:
      in_data_ = false;
      // A stretch ends where the next one starts afresh.
      if (out_ && !at_row_end()) give_up();
      break;
    case Tag::F:
    case Tag::Is:
    case Tag::Other:
      break;
  }
}

void SheetReader::text(std::string_view s) {
  if (in_v_) {
    // A parser may deliver one text in several pieces, so they are appended. Testing the size
    // after each piece keeps a huge value from being gathered whole before it is refused.
    value_.append(s);
    if (value_.size() > limits_.max_cell_bytes) refuse_cell();
  } else if (in_is_) {
    rich_.text(s);
    // Undoing the escapes only shortens the text.
    if (inline_text_.size() + rich_.raw.size() > limits_.max_cell_bytes) refuse_cell();
  }
}

void SheetReader::refuse_cell() {
  // In a stretch this message is not shown: read_stretch_values only returns false, and the serial
  // reading then words the refusal with the sheet's own row number.
  refuse(detail::cell_too_large(std::to_string(cell_row_), column_name(column_), limits_));
}

void SheetReader::refuse_text() {
  refuse(detail::text_too_large(std::to_string(cell_row_), column_name(column_), limits_));
}

void SheetReader::position_error(Position p) {
  stop(p == Position::OutOfRange ? "référence de cellule hors limites" : "référence de cellule invalide");
}

void SheetReader::start_row(const char** attrs) {
  // `in_row_` is still set only if a <row> opens within another one.
  if (out_ && in_row_) return give_up();
  in_row_ = true;
  row_has_value_ = false;
  column_ = 0;
  std::uint32_t number = 0;
  if (const char* r = plain_attribute(attrs, 'r')) {
    // `row_` is set outright, so a following row without r counts on from it: after r="5" comes 6.
    if (const auto p = read_row_number(r, row_); p != Position::Ok) return position_error(p);
    number = row_;
  } else if (++row_ > last_row) {
    return position_error(Position::OutOfRange);
  }
  // The row is recorded even if no value follows. Its cells run from `first_cell` to the next
  // row's `first_cell`, and `number` stays 0 when the row has no r.
  if (out_) out_->rows.push_back({number, static_cast<std::uint32_t>(out_->cells.size())});
}

void SheetReader::start_cell(const char** attrs) {
  in_cell_ = true;
  has_v_ = has_formula_ = false;
  value_.clear();
  inline_text_.clear();
  // This is the row for messages, until a reference replaces it. The table is still given `row_`
  // at the end of the row, whatever row the reference names.
  cell_row_ = row_;
  named_row_ = 0;
  const char *r = nullptr, *t = nullptr;
  for (std::size_t i = 0; attrs[i]; i += 2) {
    const char* n = attrs[i];
    if (n[0] == 'r' && n[1] == '\0')
      r = attrs[i + 1];
    else if (n[0] == 't' && n[1] == '\0')
      t = attrs[i + 1];
  }
  // A reference sets `column_` and a cell without one takes the next column: after "D4" comes
  // column 5. The first such cell of a row gets column 1, as start_row resets to 0.
  if (r) {
    if (const auto p = read_reference(r, column_, cell_row_); p != Position::Ok) return position_error(p);
    named_row_ = cell_row_;
  } else if (++column_ > last_column) {
    return position_error(Position::OutOfRange);
  }
  const std::string_view type = t ? t : "n";
  type_ = type == "n"           ? Type::Number
          : type == "s"         ? Type::Shared
          : type == "inlineStr" ? Type::Inline
          : type == "str"       ? Type::FormulaText
          : type == "b"         ? Type::Boolean
          : type == "e"         ? Type::Error
          : type == "d"         ? Type::IsoDate
                                : Type::Unknown;
}

void SheetReader::end_cell() {
  using K = SpreadsheetCell::Kind;
  // `v` is a view into `value_`, which stays unchanged until the next cell starts.
  const std::string_view v = vrk::base::trim_unicode_space(value_);
  SpreadsheetCell cell;
  // A case that breaks goes on to cell_text and the formula check below. One that returns has
  // stored its value, has none to store, or has stopped the reading.
  switch (type_) {
    case Type::Number:
      if (v.empty()) break;
      if (keeps_its_digits(v)) return add_value(v, false);
      if (auto n = read_number(v))
        cell = *n;
      else
        return stop("nombre invalide en " + cell_name(column_, cell_row_));
      break;
    case Type::Shared: {
      if (v.empty()) break;
      std::size_t index = 0;
      // The index counts from 0 and must fill the whole text. `shared_` may be null, which makes
      // any index a missing text.
      const auto r = std::from_chars(v.data(), v.data() + v.size(), index);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !shared_ || index >= shared_->ends.size())
        return stop("texte partagé absent en " + cell_name(column_, cell_row_));
      // An oversized shared string is refused only here, when a cell uses it; an unused one does
      // no harm.
      if (shared_->oversized(index)) return refuse_cell();
      if (out_) {
        // A size of 0 is a blank text and counts as no value. The return also skips the formula
        // check, just as in the serial reading below.
        if (const auto [offset, size] = (*spans_)[index]; size != 0) {
          row_has_value_ = true;
          out_->cells.push_back({column_, named_row_, offset, size, true});
        }
        return;
      }
      // Trimming only narrows the view, so the text still lies in the rows' buffer and can be
      // stored by its offset there.
      if (const std::string_view text = vrk::base::trim_unicode_space(shared_->at(index)); !text.empty())
        add_value(text, true);
      return;
    }
    case Type::Inline:
      if (const std::string_view text = vrk::base::trim_unicode_space(inline_text_); !text.empty())
        add_value(text, false);
      return;
    case Type::FormulaText:
      unescaped_.clear();
      // This works on `value_` as read, not on the trimmed `v`.
      append_unescaped(unescaped_, value_);
      cell = {K::Text, unescaped_};
      break;
    case Type::Boolean:
      if (v.empty()) break;
      if (v != "0" && v != "1") return stop("valeur booléenne invalide en " + cell_name(column_, cell_row_));
      cell.kind = K::Boolean;
      cell.boolean = v == "1";
      break;
    case Type::Error:
      cell = {K::Error, v};
      break;
    case Type::IsoDate:
      cell = {K::IsoDate, v};
      break;
    case Type::Unknown:
      return stop("type de cellule inconnu en " + cell_name(column_, cell_row_));
  }
  const std::string_view text = cell_text(cell, scratch_);
  // A cell with <f> but no <v> whose text comes out empty still adds an empty value, so its row
  // and column count as used. With t="str", an empty <v> adds nothing.
  if (!text.empty())
    add_value(text, type_ == Type::Shared);
  else if (has_formula_ && (!has_v_ || type_ != Type::FormulaText))
    add_value({}, false);  // saved without its value (an empty text result is a value)
}

void SheetReader::add_value(std::string_view text, bool in_buffer) {
  row_has_value_ = true;
  if (out_) {
    // The offset is the text's size before the append, so the cell must be recorded first.
    out_->cells.push_back({column_, named_row_, static_cast<std::uint32_t>(out_->text.size()),
                           static_cast<std::uint32_t>(text.size()), false});
    out_->text.append(text);
    return;
  }
  // The table returns false only when a text cap is met; values beyond the cell or row caps are
  // dropped with true.
  if (!table_->add_value(column_, text, in_buffer)) refuse_text();
}

void SheetReader::end_row() {
  // A stretch has nothing to close, since its rows are bounded by their `first_cell`.
  if (!out_) table_->end_row(row_has_value_, row_);
}

bool read_stretch_values(StretchValues& out, std::string_view prefix, std::string_view bytes,
                         std::string_view suffix, const RootNamespaces* plain_ns,
                         const SharedStringsReader* shared, const SharedSpans& spans,
                         const ReadLimits& limits, bool& scanned) {
  scanned = false;
  // The rows in their usual shape scanned here, the rest by expat.
  if (plain_ns) {
    SheetReader reader(out, shared, spans, limits);
    PlainNames<SheetReader> plain(reader, *plain_ns);
    const auto parser = Archive::plain_parser_for(plain);
    if (!parser) return false;
    XML_Parser p = parser.get();
    // Expat reads the prefix so that the reader stands inside <sheetData>. The scanner then calls
    // the reader directly, and the parser, having seen no row, can still take the suffix as the
    // matching ends. Sizes are cast to int, so each piece must fit one.
    if (XML_Parse(p, prefix.data(), static_cast<int>(prefix.size()), XML_FALSE) != XML_STATUS_OK)
      return false;
    switch (RowScanner(reader, plain_ns->default_ns, declares_utf8(prefix)).run(bytes)) {
      case RowScanner::Outcome::Stopped:
        // Expat would make the same calls and meet the same stop, so a second attempt is
        // pointless.
        return false;
      case RowScanner::Outcome::Done:
        scanned = true;
        // Without this the </sheetData> of the suffix would make the reader give up.
        reader.ending();
        return XML_Parse(p, suffix.data(), static_cast<int>(suffix.size()), XML_TRUE) == XML_STATUS_OK &&
               !reader.stopped();
      case RowScanner::Outcome::Other:
        break;
    }
    // Rows stored before the scan met something unusual would otherwise appear twice, as expat
    // reads the stretch from its beginning.
    out.rows.clear();
    out.cells.clear();
    out.text.clear();
  }
  // A fresh reader is needed, since the scanned one may have been left in the middle of a row or a
  // cell.
  SheetReader reader(out, shared, spans, limits);
  std::optional<PlainNames<SheetReader>> plain;
  // `plain` refers to `reader` and `*plain_ns`, and the parser points to `plain`; all must outlive
  // the parsing.
  if (plain_ns) plain.emplace(reader, *plain_ns);
  const auto parser = plain ? Archive::plain_parser_for(*plain) : Archive::parser_for(reader);
  if (!parser) return false;
  XML_Parser p = parser.get();
  if (XML_Parse(p, prefix.data(), static_cast<int>(prefix.size()), XML_FALSE) != XML_STATUS_OK) return false;
  // Comments, CDATA and processing instructions could hide the text a stretch was cut at.
  if (plain)
    give_up_on_hidden<PlainNames<SheetReader>>(p);
  else
    give_up_on_hidden<SheetReader>(p);
  // A stretch ends with "</row>": expat has told all its tags once it has its bytes.
  if (XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE) != XML_STATUS_OK) return false;
  // Set only after the stretch's own bytes, so that a </sheetData> among them still makes the
  // reader give up.
  reader.ending();
  return XML_Parse(p, suffix.data(), static_cast<int>(suffix.size()), XML_TRUE) == XML_STATUS_OK &&
         !reader.stopped();
}

}  // namespace vrk::import::xlsx_detail
