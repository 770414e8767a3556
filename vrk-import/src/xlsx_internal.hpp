#pragma once
// What the stages of the workbook reader share: the archive and its XML parts, the part
// paths, the texts, the sheet's table of values and its readers.

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader_internal.hpp"
#include "vrk/base/error.hpp"

namespace vrk::import::xlsx_detail {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;

inline constexpr std::string_view ns_main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view ns_main_strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view ns_package_rels =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view ns_rels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view ns_rels_strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

inline constexpr std::uint32_t last_column = 16384;  // XFD
inline constexpr std::uint32_t last_row = 1048576;
inline constexpr int chunk_bytes = 256 * 1024;
inline constexpr char ns_separator = '\x01';  // no XML text may hold it

enum class Part : std::uint8_t { Workbook, Sheet };

AppError part_error(Part part, std::string_view tail);

struct Name {
  std::string_view ns, local;
};

// Nearly every name of a sheet is in the main namespace: that one is matched without
// measuring the whole name first.
inline Name split_name(const char* raw) {
  for (std::string_view ns : {ns_main, ns_main_strict})
    if (std::strncmp(raw, ns.data(), ns.size()) == 0 && raw[ns.size()] == ns_separator)
      return {ns, std::string_view(raw + ns.size() + 1)};
  const std::string_view s(raw);
  const auto k = s.find(ns_separator);
  if (k == std::string_view::npos) return {{}, s};
  return {s.substr(0, k), s.substr(k + 1)};
}

inline bool in_main(Name n) {
  return n.ns.data() == ns_main.data() || n.ns.data() == ns_main_strict.data() || n.ns == ns_main ||
         n.ns == ns_main_strict;
}

// An attribute's value, or null; `ns` empty for an unprefixed attribute.
const char* attribute(const char** attrs, std::string_view local,
                      std::initializer_list<std::string_view> ns = {""});

// An unprefixed attribute of a one-letter name: the sheet's cells and rows look theirs up
// without splitting every name.
inline const char* plain_attribute(const char** attrs, char letter) {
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

 protected:
  XML_Parser parser() const { return parser_; }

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
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The namespaces a sheet's root start tag declares, the default one the main namespace.
// Where the <sheetData> tag and the rows declare none, these alone are in scope in the rows.
struct RootNamespaces {
  std::string_view default_ns;
  std::vector<std::pair<std::string, std::string>> prefixed;  // prefix, namespace
};

// The names of a parser without namespace processing resolved against the root's namespaces,
// for a sheet's rows behind a copy of its root and <sheetData> start tags. Whatever such a
// parser would take otherwise than one that processes namespaces (a declaration past the root,
// an unbound prefix, a name of two colons, two prefixed attributes of one local name, which
// could be one name twice) stops the handler, as an unusual sheet. Made for one handler
// class, whose calls are then direct.
template <class Handler>
class PlainNames {
 public:
  PlainNames(Handler& handler, const RootNamespaces& ns) : handler_(handler), ns_(ns) {}

  void start(const char* raw, const char** attrs) {
    if (handler_.stopped()) return;
    Name name;
    if (!resolve(raw, name) || (depth_++ > 0 && !plain_attributes(attrs))) return give_up();
    handler_.start(name, attrs);
  }
  void end(const char* raw) {
    if (handler_.stopped()) return;
    --depth_;
    Name name;
    if (!resolve(raw, name)) return give_up();
    handler_.end(name);
  }
  void text(std::string_view s) {
    if (!handler_.stopped()) handler_.text(s);
  }
  void give_up() { handler_.stop("-"); }
  Handler& handler() { return handler_; }

 private:
  // Names are short: one pass finds their end and their colons.
  static bool split(const char* raw, std::string_view& prefix, std::string_view& local) {
    const char* colon = nullptr;
    const char* end = raw;
    for (; *end; ++end)
      if (*end == ':') {
        if (colon) return false;
        colon = end;
      }
    if (!colon) {
      prefix = {};
      local = std::string_view(raw, static_cast<std::size_t>(end - raw));
      return true;
    }
    prefix = std::string_view(raw, static_cast<std::size_t>(colon - raw));
    local = std::string_view(colon + 1, static_cast<std::size_t>(end - colon - 1));
    return !prefix.empty() && !local.empty();
  }

  const std::string* bound(std::string_view prefix) const {
    for (const auto& [p, ns] : ns_.prefixed)
      if (p == prefix) return &ns;
    return nullptr;
  }

  bool resolve(const char* raw, Name& name) const {
    std::string_view prefix;
    if (!split(raw, prefix, name.local)) return false;
    if (prefix.empty()) {
      name.ns = ns_.default_ns;
      return true;
    }
    const std::string* ns = bound(prefix);
    if (!ns) return false;
    name.ns = *ns;
    return true;
  }

  bool plain_attributes(const char** attrs) const {
    for (std::size_t i = 0; attrs[i]; i += 2) {
      std::string_view prefix, local;
      if (!split(attrs[i], prefix, local)) return false;
      if (prefix.empty()) {
        if (local == "xmlns") return false;
        continue;
      }
      if (prefix != "xml" && !bound(prefix)) return false;  // "xmlns" is never bound
      for (std::size_t j = 0; j < i; j += 2) {
        std::string_view other_prefix, other_local;
        split(attrs[j], other_prefix, other_local);
        if (!other_prefix.empty() && other_local == local) return false;
      }
    }
    return true;
  }

  Handler& handler_;
  const RootNamespaces& ns_;
  int depth_ = 0;
};

class Archive {
 public:
  static std::optional<Archive> open(std::string_view bytes);

  // Part names are compared without regard to ASCII case, as the package format wants.
  std::optional<zip_uint64_t> locate(const std::string& name) const;

  std::unique_ptr<zip_file_t, ZipFileClose> open_entry(zip_uint64_t index) const;

  // The inflated size the archive states, or 0.
  std::uint64_t stated_size(zip_uint64_t index) const;

  // A parser feeding `handler`; null when memory is short.
  static ParserPtr parser_for(XmlHandler& handler);

  // The same without namespace processing, its names resolved by `names`.
  template <class Handler>
  static ParserPtr plain_parser_for(PlainNames<Handler>& names) {
    using Names = PlainNames<Handler>;
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) return parser;
    XML_Parser p = parser.get();
    static_cast<XmlHandler&>(names.handler()).parser_ = p;
    XML_SetUserData(p, &names);
    XML_SetElementHandler(
        p,
        [](void* n, const XML_Char* name, const XML_Char** attrs) {
          static_cast<Names*>(n)->start(name, attrs);
        },
        [](void* n, const XML_Char* name) { static_cast<Names*>(n)->end(name); });
    XML_SetCharacterDataHandler(p, [](void* n, const XML_Char* s, int len) {
      static_cast<Names*>(n)->text(std::string_view(s, static_cast<std::size_t>(len)));
    });
    XML_SetStartDoctypeDeclHandler(p, [](void* n, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      refuse_dtd(static_cast<XmlHandler*>(&static_cast<Names*>(n)->handler()));
    });
    XML_SetEntityDeclHandler(p, [](void* n, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
      refuse_dtd(static_cast<XmlHandler*>(&static_cast<Names*>(n)->handler()));
    });
    return parser;
  }

  // What a handler that stopped its parser tells.
  static AppError handler_failure(const XmlHandler& handler, Part part);

  Status stream(zip_uint64_t index, XmlHandler& handler, Part part, std::uint64_t max_bytes) const;

 private:
  static void on_start(void* data, const XML_Char* name, const XML_Char** attrs);
  static void on_end(void* data, const XML_Char* name);
  static void on_text(void* data, const XML_Char* s, int len);
  // A document type could declare entities that expand without bound: none is read.
  static void refuse_dtd(void* data);
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int);
  static void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*);

  std::unique_ptr<zip_t, ZipDiscard> zip_;
};

// Part paths and relationships ------------------------------------------------------------

std::string folder_of(std::string_view part);
std::string rels_of(std::string_view part);
// A relationship's target, relative to the folder of its source part or absolute from the
// package root, as a ZIP entry name.
std::string resolve_target(std::string_view folder, std::string_view target);
bool relationship_is(std::string_view type, std::string_view kind);

struct Relationship {
  std::string id, type, target;
  bool external = false;
};

Result<std::vector<Relationship>> read_relationships(const Archive& archive, zip_uint64_t index,
                                                     const ReadLimits& limits);

// The sheets' relationship ids, in the workbook's order.
class WorkbookReader : public XmlHandler {
 public:
  void start(Name name, const char** attrs) override;
  void end(Name) override {}
  std::vector<std::string> sheet_ids;
};

// Texts ----------------------------------------------------------------------------------

// A sheet text with its _xHHHH_ escapes (characters XML cannot carry, and "_x005F_" for
// an underscore that would start one) undone.
void append_unescaped(std::string& out, std::string_view s);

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

  void start(Name name, const char**) override;
  void end(Name name) override;
  void text(std::string_view s) override;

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
Position read_reference(std::string_view ref, std::uint32_t& column, std::uint32_t& row);
Position read_row_number(std::string_view text, std::uint32_t& row);
std::string column_name(std::uint32_t column);
std::string cell_name(std::uint32_t column, std::uint32_t row);

// The sheet --------------------------------------------------------------------------------

// The sheet's values, in file order, made into the header and the rows under the caps. The
// serial reading and the merge of the stretches read in parallel both fill it.
class SheetTable {
 public:
  SheetTable(detail::RowsBuilder& rows, const ReadLimits& limits) : rows_(rows), limits_(limits) {}

  // A non-empty value; `in_buffer` when the text already sits in the rows' text (a shared
  // string). False when the text cap refuses it.
  bool add_value(std::uint32_t column, std::string_view text, bool in_buffer) {
    if (cells > limits_.max_cells) return true;  // over the cap: rows are still counted
    if (++cells > limits_.max_cells) return true;
    if (!have_header) {
      header_bytes_ += text.size();
      if (header_bytes_ + rows_.text().size() > limits_.max_text_bytes) return false;
      header_cells.emplace_back(column, text);
    } else if (data_rows < limits_.max_rows) {
      if (in_buffer) {
        rows_.add_ref(column, static_cast<std::uint32_t>(text.data() - rows_.text().data()),
                      static_cast<std::uint32_t>(text.size()));
      } else if (!rows_.add(column, text)) {
        return false;
      }
    } else {
      return true;
    }
    left = std::min(left, column);
    right = std::max(right, column);
    return true;
  }

  // `row`: the sheet's number of the row.
  void end_row(bool has_value, std::uint32_t row) {
    if (!has_value) return;
    if (!have_header) {
      have_header = true;
      // The headers' text is held too.
      rows_.max_text_bytes -= std::min(rows_.max_text_bytes, header_bytes_);
      return;
    }
    if (data_rows < limits_.max_rows && cells <= limits_.max_cells)
      rows_.keep_row(0, row);
    else
      rows_.drop_row();
    ++data_rows;
  }

  // Whether `rows` rows of `cells` values and `text` bytes of their own text go in whole: the
  // header is read and no cap can be met on the way.
  bool takes_whole(std::size_t rows, std::size_t values, std::size_t text) {
    return have_header && data_rows + rows <= limits_.max_rows && cells + values <= limits_.max_cells &&
           rows_.text().size() + text <= rows_.max_text_bytes;
  }
  // A value of such rows, its text already in the rows' text.
  void add_placed(std::uint32_t column, std::uint32_t offset, std::uint32_t size) {
    ++cells;
    rows_.add_ref(column, offset, size);
    left = std::min(left, column);
    right = std::max(right, column);
  }

  detail::RowsBuilder& rows() { return rows_; }

  bool have_header = false;
  std::vector<std::pair<std::uint32_t, std::string>> header_cells;
  std::uint32_t left = last_column + 1, right = 0;
  std::size_t data_rows = 0, cells = 0;

 private:
  detail::RowsBuilder& rows_;
  const ReadLimits& limits_;
  std::size_t header_bytes_ = 0;
};

// One stretch of the rows, read apart from the others: its values, each with its column and,
// when its reference names it, its row. Rows without r are numbered at the merge.
struct StretchRow {
  std::uint32_t number;  // 0: one past the previous row
  std::uint32_t first_cell;
};
struct StretchCell {
  std::uint32_t column, row;   // row 0: the row's own
  std::uint32_t offset, size;  // in the rows' text for a shared string, else in the stretch's
  bool shared;
};
struct StretchValues {
  std::vector<StretchRow> rows;
  std::vector<StretchCell> cells;
  std::string text;
};

// Where each shared string's trimmed text sits in the rows' text: a stretch's reader takes it
// from here, the buffer itself growing meanwhile on the merging thread.
using SharedSpans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class SheetReader final : public XmlHandler {
 public:
  // Serial: every value goes to `table`; `row` is the row before the first one read.
  SheetReader(SheetTable& table, const SharedStringsReader* shared, const ReadLimits& limits,
              std::uint32_t row = 0)
      : table_(&table), shared_(shared), limits_(limits), row_(row) {}
  // One stretch: values go to `out`. Anything that the serial reading could take otherwise
  // stops it, and the sheet is then read serially.
  SheetReader(StretchValues& out, const SharedStringsReader* shared, const SharedSpans& spans,
              const ReadLimits& limits)
      : out_(&out), shared_(shared), spans_(&spans), limits_(limits) {}

  void start(Name name, const char** attrs) override;
  void end(Name name) override;
  void text(std::string_view s) override;

  void give_up() { stop("-"); }
  // What follows is the end put after a stretch.
  void ending() { ending_ = true; }
  // Between rows, as a stretch starts.
  bool at_row_end() const {
    return !in_row_ && !in_cell_ && !in_v_ && !in_is_ && !rich_.in_t && rich_.phonetic == 0 &&
           rich_.raw.empty();
  }

  std::uint32_t row() const { return row_; }

 private:
  enum class Type : std::uint8_t { Number, Shared, Inline, FormulaText, Boolean, Error, IsoDate, Unknown };

  void refuse_cell();
  void refuse_text();
  void position_error(Position p);
  void start_row(const char** attrs);
  void start_cell(const char** attrs);
  void end_cell();
  void add_value(std::string_view text, bool in_buffer);
  void end_row();

  SheetTable* table_ = nullptr;
  StretchValues* out_ = nullptr;
  const SharedStringsReader* shared_;
  const SharedSpans* spans_ = nullptr;
  const ReadLimits& limits_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false;
  bool row_has_value_ = false, ending_ = false, has_v_ = false, has_formula_ = false;
  int depth_ = 0;
  std::uint32_t row_ = 0, column_ = 0, cell_row_ = 0, named_row_ = 0;
  Type type_ = Type::Number;
  std::string value_, inline_text_, unescaped_, scratch_;
  RichText rich_;
};

// One stretch's rows read by a parser of its own, behind `prefix` (the copied root and
// <sheetData> start tags) and before `suffix` (their ends); `plain_ns` when the names are
// resolved against the root's namespaces. False when the stretch must be read serially;
// `scanned` when its rows were read without expat.
bool read_stretch_values(StretchValues& out, std::string_view prefix, std::string_view bytes,
                         std::string_view suffix, const RootNamespaces* plain_ns,
                         const SharedStringsReader* shared, const SharedSpans& spans,
                         const ReadLimits& limits);

// The sheet read in stretches of rows by `workers` threads beside the calling one; nullopt
// when it must be read serially from the start.
std::optional<Status> read_in_stretches(const Archive& archive, zip_uint64_t index, SheetTable& table,
                                        const SharedStringsReader* shared, const ReadLimits& limits,
                                        detail::SheetStretches& how, std::size_t workers);

}  // namespace vrk::import::xlsx_detail
