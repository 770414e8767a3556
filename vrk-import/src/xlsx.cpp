// XLSX: the ZIP container opened in memory with libzip, every XML part streamed through
// expat, the first worksheet's cells kept as they come.
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "reader_internal.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::import {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;

namespace {

constexpr std::string_view ns_main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view ns_main_strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view ns_package_rels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view ns_rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view ns_rels_strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

constexpr std::uint32_t last_column = 16384;  // XFD
constexpr std::uint32_t last_row = 1048576;
constexpr int chunk_bytes = 256 * 1024;
constexpr char ns_separator = '\x01';  // no XML text may hold it

enum class Part : std::uint8_t { Workbook, Sheet };

std::string prefixed(Part part, std::string_view tail) {
  return std::string(part == Part::Sheet ? "feuille illisible : " : "classeur illisible : ") +
         std::string(tail);
}

AppError part_error(Part part, std::string_view tail) {
  return AppError::validation(prefixed(part, tail));
}

struct Name {
  std::string_view ns, local;
};

// Nearly every name of a sheet is in the main namespace: that one is matched without
// measuring the whole name first.
Name split_name(const char* raw) {
  for (std::string_view ns : {ns_main, ns_main_strict})
    if (std::strncmp(raw, ns.data(), ns.size()) == 0 && raw[ns.size()] == ns_separator)
      return {ns, std::string_view(raw + ns.size() + 1)};
  const std::string_view s(raw);
  const auto k = s.find(ns_separator);
  if (k == std::string_view::npos) return {{}, s};
  return {s.substr(0, k), s.substr(k + 1)};
}

bool in_main(Name n) {
  return n.ns.data() == ns_main.data() || n.ns.data() == ns_main_strict.data() || n.ns == ns_main ||
         n.ns == ns_main_strict;
}

// An attribute's value, or null; `ns` empty for an unprefixed attribute.
const char* attribute(const char** attrs, std::string_view local,
                      std::initializer_list<std::string_view> ns = {""}) {
  for (std::size_t i = 0; attrs[i]; i += 2) {
    const Name n = split_name(attrs[i]);
    if (n.local != local) continue;
    for (std::string_view want : ns)
      if (n.ns == want) return attrs[i + 1];
  }
  return nullptr;
}

// An unprefixed attribute of a one-letter name: the sheet's cells and rows look theirs up
// without splitting every name.
const char* plain_attribute(const char** attrs, char letter) {
  for (std::size_t i = 0; attrs[i]; i += 2)
    if (attrs[i][0] == letter && attrs[i][1] == '\0') return attrs[i + 1];
  return nullptr;
}

// One XML part's reader. A handler that finds the part unfit calls stop().
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(Name name, const char** attrs) = 0;
  virtual void end(Name name) = 0;
  virtual void text(std::string_view) {}

  void stop(std::string tail) {
    if (stopped()) return;
    error_ = std::move(tail);
    XML_StopParser(parser_, XML_FALSE);
  }
  // A refusal that is the whole text, not a flaw of the part.
  void refuse(std::string text) {
    if (stopped()) return;
    plain_ = true;
    stop(std::move(text));
  }
  bool stopped() const { return !error_.empty() || dtd_; }

 private:
  friend class Archive;
  XML_Parser parser_ = nullptr;
  std::string error_;
  bool plain_ = false;
  bool dtd_ = false;
};

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

class Archive {
 public:
  static std::optional<Archive> open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return std::nullopt;
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!za) {
      zip_source_free(source);
      return std::nullopt;
    }
    Archive a;
    a.zip_.reset(za);
    return a;
  }

  // Part names are compared without regard to ASCII case, as the package format wants.
  std::optional<zip_uint64_t> locate(const std::string& name) const {
    zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (index < 0) index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  Status stream(zip_uint64_t index, XmlHandler& handler, Part part, std::uint64_t max_bytes) const {
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip_.get(), index, 0));
    if (!file) return fail(part_error(part, "partie de l'archive illisible"));
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreateNS(nullptr, ns_separator));
    if (!parser) return fail(part_error(part, "mémoire insuffisante"));
    XML_Parser p = parser.get();
    handler.parser_ = p;
    XML_SetUserData(p, &handler);
    XML_SetElementHandler(p, &Archive::on_start, &Archive::on_end);
    XML_SetCharacterDataHandler(p, &Archive::on_text);
    XML_SetStartDoctypeDeclHandler(p, &Archive::on_doctype);
    XML_SetEntityDeclHandler(p, &Archive::on_entity);
    std::uint64_t total = 0;
    for (;;) {
      void* buffer = XML_GetBuffer(p, chunk_bytes);
      if (!buffer) return fail(part_error(part, "mémoire insuffisante"));
      const zip_int64_t n = zip_fread(file.get(), buffer, chunk_bytes);
      if (n < 0) return fail(part_error(part, "données compressées endommagées"));
      total += static_cast<std::uint64_t>(n);
      if (total > max_bytes)
        return fail(part_error(part, part == Part::Sheet ? "plus de 1 Go une fois décompressée"
                                                         : "plus de 1 Go une fois décompressé"));
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        if (handler.dtd_) return fail(part_error(part, "DTD refusée"));
        if (!handler.error_.empty())
          return fail(handler.plain_ ? AppError::validation(handler.error_)
                                     : part_error(part, handler.error_));
        return fail(part_error(part, "XML invalide (ligne " + std::to_string(XML_GetCurrentLineNumber(p)) +
                                         ", colonne " + std::to_string(XML_GetCurrentColumnNumber(p)) + ")"));
      }
      if (n == 0) return {};
    }
  }

 private:
  static void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* h = static_cast<XmlHandler*>(data);
    if (!h->stopped()) h->start(split_name(name), attrs);
  }
  static void on_end(void* data, const XML_Char* name) {
    auto* h = static_cast<XmlHandler*>(data);
    if (!h->stopped()) h->end(split_name(name));
  }
  static void on_text(void* data, const XML_Char* s, int len) {
    auto* h = static_cast<XmlHandler*>(data);
    if (!h->stopped()) h->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  // A document type could declare entities that expand without bound: none is read.
  static void refuse_dtd(void* data) {
    auto* h = static_cast<XmlHandler*>(data);
    if (h->stopped()) return;
    h->dtd_ = true;
    XML_StopParser(h->parser_, XML_FALSE);
  }
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    refuse_dtd(data);
  }
  static void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*) {
    refuse_dtd(data);
  }

  std::unique_ptr<zip_t, ZipDiscard> zip_;
};

// Part paths -----------------------------------------------------------------------------

std::string folder_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string rels_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + std::string(file) + ".rels";
}

// A relationship's target, relative to the folder of its source part or absolute from the
// package root, as a ZIP entry name.
std::string resolve_target(std::string_view folder, std::string_view target) {
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    auto slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    const std::string segment = joined.substr(pos, slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

bool relationship_is(std::string_view type, std::string_view kind) {
  for (std::string_view ns : {ns_rels, ns_rels_strict})
    if (type.size() == ns.size() + 1 + kind.size() && type.starts_with(ns) && type[ns.size()] == '/' &&
        type.ends_with(kind))
      return true;
  return false;
}

struct Relationship {
  std::string id, type, target;
  bool external = false;
};

class RelationshipsReader : public XmlHandler {
 public:
  void start(Name name, const char** attrs) override {
    if (name.ns != ns_package_rels || name.local != "Relationship") return;
    Relationship r;
    if (const char* v = attribute(attrs, "Id")) r.id = v;
    if (const char* v = attribute(attrs, "Type")) r.type = v;
    if (const char* v = attribute(attrs, "Target")) r.target = v;
    if (const char* v = attribute(attrs, "TargetMode")) r.external = std::string_view(v) == "External";
    list.push_back(std::move(r));
  }
  void end(Name) override {}
  std::vector<Relationship> list;
};

// The sheets' relationship ids, in the workbook's order.
class WorkbookReader : public XmlHandler {
 public:
  void start(Name name, const char** attrs) override {
    if (!in_main(name) || name.local != "sheet") return;
    const char* id = attribute(attrs, "id", {ns_rels, ns_rels_strict});
    sheet_ids.emplace_back(id ? id : "");
  }
  void end(Name) override {}
  std::vector<std::string> sheet_ids;
};

// Texts ----------------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape _xHHHH_ at `pos`, as one UTF-16 unit.
std::optional<char32_t> escape_at(std::string_view s, std::size_t pos) {
  if (pos + 7 > s.size() || s[pos] != '_' || s[pos + 1] != 'x' || s[pos + 6] != '_') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    unit = unit << 4 | static_cast<char32_t>(d);
  }
  return unit;
}

// A sheet text with its _xHHHH_ escapes (characters XML cannot carry, and "_x005F_" for
// an underscore that would start one) undone.
void append_unescaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto k = s.find("_x", i);
    if (k == std::string_view::npos) break;
    const auto unit = escape_at(s, k);
    if (!unit) {
      out.append(s.substr(i, k + 1 - i));
      i = k + 1;
      continue;
    }
    out.append(s.substr(i, k - i));
    i = k + 7;
    char32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = escape_at(s, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    vrk::base::utf8_append(out, cp);
  }
  out.append(s.substr(i));
}

// The text of an <si> or an <is>: its <t>, or the <t> of each of its runs; phonetic runs
// are left out.
struct RichText {
  void start(Name name) {
    if (!in_main(name)) return;
    if (name.local == "rPh")
      ++phonetic;
    else if (name.local == "t" && phonetic == 0)
      in_t = true;
  }
  void end(Name name, std::string& out) {
    if (!in_main(name)) return;
    if (name.local == "rPh") {
      --phonetic;
    } else if (name.local == "t" && in_t) {
      in_t = false;
      append_unescaped(out, raw);
      raw.clear();
    }
  }
  void text(std::string_view s) {
    if (in_t) raw.append(s);
  }
  bool in_t = false;
  int phonetic = 0;
  std::string raw;
};

// The shared strings, kept in the rows' own text buffer so that cells can point into it.
class SharedStringsReader : public XmlHandler {
 public:
  SharedStringsReader(std::string& buffer, const ReadLimits& limits)
      : buffer_(buffer), limits_(limits), base_(buffer.size()) {}

  void start(Name name, const char**) override {
    if (in_si_) {
      rich_.start(name);
      return;
    }
    if (!in_main(name) || name.local != "si") return;
    if (ends.size() >= limits_.max_shared_strings) return stop("trop de textes partagés");
    in_si_ = true;
    si_first_ = buffer_.size();
  }
  void end(Name name) override {
    if (!in_si_) return;
    if (in_main(name) && name.local == "si") {
      in_si_ = false;
      if (oversized_now_) oversized_.push_back(ends.size());
      oversized_now_ = false;
      ends.push_back(static_cast<std::uint32_t>(buffer_.size()));
      return;
    }
    rich_.end(name, buffer_);
    check();
  }
  void text(std::string_view s) override {
    if (!in_si_ || oversized_now_) return;
    rich_.text(s);
    // A text past the cell cap is not kept: a cell that uses it is refused where it stands.
    if (buffer_.size() - si_first_ + rich_.raw.size() > limits_.max_cell_bytes) {
      buffer_.resize(si_first_);
      rich_.raw.clear();
      oversized_now_ = true;
      return;
    }
    check();
  }

  std::string_view at(std::size_t i) const {
    const std::size_t first = i == 0 ? base_ : ends[i - 1];
    return std::string_view(buffer_).substr(first, ends[i] - first);
  }
  bool oversized(std::size_t i) const { return std::binary_search(oversized_.begin(), oversized_.end(), i); }
  std::vector<std::uint32_t> ends;

 private:
  // The shared strings count against the text the whole file may hold.
  void check() {
    if (buffer_.size() - base_ + rich_.raw.size() > limits_.max_text_bytes) stop("trop de textes partagés");
  }
  std::string& buffer_;
  const ReadLimits& limits_;
  std::size_t base_;
  std::size_t si_first_ = 0;
  bool in_si_ = false, oversized_now_ = false;
  std::vector<std::size_t> oversized_;  // ascending
  RichText rich_;
};

// Cell positions -------------------------------------------------------------------------

enum class Position : std::uint8_t { Ok, Invalid, OutOfRange };

// "B12" to column 2, row 12.
Position read_reference(std::string_view ref, std::uint32_t& column, std::uint32_t& row) {
  std::size_t i = 0;
  column = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    if (column > last_column) return Position::OutOfRange;
  }
  if (i == 0 || i == ref.size()) return Position::Invalid;
  row = 0;
  for (; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c < '0' || c > '9') return Position::Invalid;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
    if (row > last_row) return Position::OutOfRange;
  }
  return row == 0 ? Position::Invalid : Position::Ok;
}

Position read_row_number(std::string_view text, std::uint32_t& row) {
  if (text.empty()) return Position::Invalid;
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
  for (std::uint32_t c = column; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters;
}

std::string cell_name(std::uint32_t column, std::uint32_t row) {
  return column_name(column) + std::to_string(row);
}

// A number cell's <v>: integer digits stay exact, anything else is a double.
std::optional<SpreadsheetCell> read_number(std::string_view v) {
  SpreadsheetCell cell;
  std::string_view digits = v;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  const char* end = digits.data() + digits.size();
  auto r = std::from_chars(digits.data(), end, cell.integer);
  if (r.ec == std::errc() && r.ptr == end) {
    cell.kind = SpreadsheetCell::Kind::Integer;
    return cell;
  }
  r = std::from_chars(digits.data(), end, cell.number);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(cell.number)) return std::nullopt;
  cell.kind = SpreadsheetCell::Kind::Number;
  return cell;
}

// A number whose text reads back as written: no sign but a minus, no leading zero, no
// trailing zero after a point, and at most 15 digits, which a double holds exactly as
// their shortest form. Its text is then the cell's, without going through the double.
bool keeps_its_digits(std::string_view v) {
  std::size_t i = v.starts_with('-') ? 1 : 0;
  const std::size_t first = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  const std::size_t whole = i - first;
  if (whole == 0 || (whole > 1 && v[first] == '0')) return false;
  if (i == v.size()) return whole <= 15 && !(first == 1 && v[first] == '0');  // "-0" reads "0"
  if (v[i] != '.') return false;
  const std::size_t point = ++i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  return i == v.size() && i > point && v.back() != '0' && whole + (i - point) <= 15;
}

// The sheet --------------------------------------------------------------------------------

class SheetReader : public XmlHandler {
 public:
  SheetReader(detail::RowsBuilder& rows, const SharedStringsReader* shared, const ReadLimits& limits)
      : rows_(rows), shared_(shared), limits_(limits) {}

  void start(Name name, const char** attrs) override {
    if (in_is_) return rich_.start(name);
    if (!in_main(name)) return;
    if (name.local == "sheetData") {
      in_data_ = true;
    } else if (in_data_ && name.local == "row") {
      start_row(attrs);
    } else if (in_row_ && name.local == "c") {
      start_cell(attrs);
    } else if (in_cell_ && name.local == "v") {
      in_v_ = true;
    } else if (in_cell_ && name.local == "is") {
      in_is_ = true;
    }
  }

  void end(Name name) override {
    if (in_is_) {
      if (in_main(name) && name.local == "is")
        in_is_ = false;
      else
        rich_.end(name, inline_text_);
      return;
    }
    if (!in_main(name)) return;
    if (name.local == "v") {
      in_v_ = false;
    } else if (in_cell_ && name.local == "c") {
      in_cell_ = false;
      end_cell();
    } else if (in_row_ && name.local == "row") {
      in_row_ = false;
      end_row();
    } else if (name.local == "sheetData") {
      in_data_ = false;
    }
  }

  void text(std::string_view s) override {
    if (in_v_) {
      value_.append(s);
      if (value_.size() > limits_.max_cell_bytes) refuse_cell();
    } else if (in_is_) {
      rich_.text(s);
      // Undoing the escapes only shortens the text.
      if (inline_text_.size() + rich_.raw.size() > limits_.max_cell_bytes) refuse_cell();
    }
  }

  bool have_header = false;
  std::vector<std::pair<std::uint32_t, std::string>> header_cells;
  std::uint32_t left = last_column + 1, right = 0;
  std::size_t data_rows = 0, cells = 0;

 private:
  enum class Type : std::uint8_t { Number, Shared, Inline, FormulaText, Boolean, Error, IsoDate, Unknown };

  void refuse_cell() {
    refuse(detail::cell_too_large(std::to_string(cell_row_), column_name(column_), limits_));
  }
  void refuse_text() {
    refuse(detail::text_too_large(std::to_string(cell_row_), column_name(column_), limits_));
  }

  void position_error(Position p) {
    stop(p == Position::OutOfRange ? "référence de cellule hors limites" : "référence de cellule invalide");
  }

  void start_row(const char** attrs) {
    in_row_ = true;
    row_has_value_ = false;
    column_ = 0;
    if (const char* r = plain_attribute(attrs, 'r')) {
      if (const auto p = read_row_number(r, row_); p != Position::Ok) return position_error(p);
    } else if (++row_ > last_row) {
      return position_error(Position::OutOfRange);
    }
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    value_.clear();
    inline_text_.clear();
    cell_row_ = row_;
    const char *r = nullptr, *t = nullptr;
    for (std::size_t i = 0; attrs[i]; i += 2) {
      const char* n = attrs[i];
      if (n[0] == 'r' && n[1] == '\0')
        r = attrs[i + 1];
      else if (n[0] == 't' && n[1] == '\0')
        t = attrs[i + 1];
    }
    if (r) {
      if (const auto p = read_reference(r, column_, cell_row_); p != Position::Ok) return position_error(p);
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

  void end_cell() {
    using K = SpreadsheetCell::Kind;
    const std::string_view v = vrk::base::trim_unicode_space(value_);
    SpreadsheetCell cell;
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
        const auto r = std::from_chars(v.data(), v.data() + v.size(), index);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !shared_ || index >= shared_->ends.size())
          return stop("texte partagé absent en " + cell_name(column_, cell_row_));
        if (shared_->oversized(index)) return refuse_cell();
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
        append_unescaped(unescaped_, value_);
        cell = {K::Text, unescaped_};
        break;
      case Type::Boolean:
        if (v.empty()) break;
        if (v != "0" && v != "1")
          return stop("valeur booléenne invalide en " + cell_name(column_, cell_row_));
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
    if (!text.empty()) add_value(text, type_ == Type::Shared);
  }

  void add_value(std::string_view text, bool in_buffer) {
    row_has_value_ = true;
    if (cells > limits_.max_cells) return;  // over the cap: rows are still counted
    if (++cells > limits_.max_cells) return;
    if (!have_header) {
      header_bytes_ += text.size();
      if (header_bytes_ + rows_.text().size() > limits_.max_text_bytes) return refuse_text();
      header_cells.emplace_back(column_, text);
    } else if (data_rows < limits_.max_rows) {
      if (in_buffer) {
        rows_.add_ref(column_, static_cast<std::uint32_t>(text.data() - rows_.text().data()),
                      static_cast<std::uint32_t>(text.size()));
      } else if (!rows_.add(column_, text)) {
        return refuse_text();
      }
    } else {
      return;
    }
    left = std::min(left, column_);
    right = std::max(right, column_);
  }

  void end_row() {
    if (!row_has_value_) return;
    if (!have_header) {
      have_header = true;
      // The headers' text is held too.
      rows_.max_text_bytes -= std::min(rows_.max_text_bytes, header_bytes_);
      return;
    }
    if (data_rows < limits_.max_rows && cells <= limits_.max_cells)
      rows_.keep_row(0);
    else
      rows_.drop_row();
    ++data_rows;
  }

  detail::RowsBuilder& rows_;
  const SharedStringsReader* shared_;
  const ReadLimits& limits_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false;
  bool row_has_value_ = false;
  std::size_t header_bytes_ = 0;
  std::uint32_t row_ = 0, column_ = 0, cell_row_ = 0;
  Type type_ = Type::Number;
  std::string value_, inline_text_, unescaped_, scratch_;
  RichText rich_;
};

Result<std::vector<Relationship>> read_relationships(const Archive& archive, zip_uint64_t index,
                                                     const ReadLimits& limits) {
  RelationshipsReader reader;
  if (auto s = archive.stream(index, reader, Part::Workbook, limits.max_part_bytes); !s)
    return fail(s.error());
  return std::move(reader.list);
}

}  // namespace

Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits) {
  const auto archive = Archive::open(bytes);
  if (!archive) return fail(part_error(Part::Workbook, "archive ZIP endommagée"));

  // The package's relationships lead to the workbook.
  const AppError no_workbook = part_error(Part::Workbook, "aucun classeur dans l'archive");
  const auto package_rels = archive->locate("_rels/.rels");
  if (!package_rels) return fail(no_workbook);
  auto package = read_relationships(*archive, *package_rels, limits);
  if (!package) return fail(package.error());
  std::string workbook_part;
  for (const auto& r : *package)
    if (!r.external && relationship_is(r.type, "officeDocument")) {
      workbook_part = resolve_target("", r.target);
      break;
    }
  const auto workbook_index = workbook_part.empty() ? std::nullopt : archive->locate(workbook_part);
  if (!workbook_index) return fail(no_workbook);
  WorkbookReader workbook;
  if (auto s = archive->stream(*workbook_index, workbook, Part::Workbook, limits.max_part_bytes); !s)
    return fail(s.error());
  if (workbook.sheet_ids.empty()) return fail(AppError::validation("classeur sans feuille"));

  std::vector<Relationship> relationships;
  if (const auto index = archive->locate(rels_of(workbook_part))) {
    auto read = read_relationships(*archive, *index, limits);
    if (!read) return fail(read.error());
    relationships = std::move(*read);
  }
  const std::string folder = folder_of(workbook_part);
  auto find_relationship = [&](std::string_view id) -> const Relationship* {
    for (const auto& r : relationships)
      if (r.id == id && !r.external) return &r;
    return nullptr;
  };
  // The first worksheet: chart sheets and the other kinds are passed over.
  std::string sheet_part;
  for (const auto& id : workbook.sheet_ids) {
    const Relationship* r = find_relationship(id);
    if (!r) return fail(part_error(Part::Workbook, "feuille sans partie dans l'archive"));
    if (relationship_is(r->type, "worksheet")) {
      sheet_part = resolve_target(folder, r->target);
      break;
    }
  }
  if (sheet_part.empty()) return fail(AppError::validation("classeur sans feuille"));

  ImportFile file;
  file.encoding = "XLSX";
  detail::RowsBuilder rows(file.rows, limits.max_text_bytes);
  std::optional<SharedStringsReader> shared;
  for (const auto& r : relationships) {
    if (r.external || !relationship_is(r.type, "sharedStrings")) continue;
    const auto index = archive->locate(resolve_target(folder, r.target));
    if (!index) return fail(part_error(Part::Workbook, "textes partagés absents de l'archive"));
    shared.emplace(rows.text(), limits);
    if (auto s = archive->stream(*index, *shared, Part::Workbook, limits.max_part_bytes); !s)
      return fail(s.error());
    break;
  }

  const auto sheet_index = archive->locate(sheet_part);
  if (!sheet_index) return fail(part_error(Part::Sheet, "partie absente de l'archive"));
  SheetReader sheet(rows, shared ? &*shared : nullptr, limits);
  rows.row_first_text = rows.text().size();
  if (auto s = archive->stream(*sheet_index, sheet, Part::Sheet, limits.max_part_bytes); !s)
    return fail(s.error());

  // The used area: the box of the cells that hold a value.
  if (sheet.have_header) {
    const std::uint32_t width = sheet.right - sheet.left + 1;
    file.headers.assign(width, std::string());
    for (auto& [column, text] : sheet.header_cells) file.headers[column - sheet.left] = std::move(text);
    rows.reframe(sheet.left, width);
  }
  if (auto checked = final_checks(file, sheet.data_rows, sheet.cells, limits); !checked)
    return fail(checked.error());
  return file;
}

}  // namespace vrk::import
