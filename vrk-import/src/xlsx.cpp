// XLSX: the ZIP container opened in memory with libzip, every XML part streamed through
// expat, the first worksheet's cells kept as they come.
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "reader_internal.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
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
// The threads that read one sheet at most, the inflating one included. Five parsers keep
// pace with the inflating and merging thread; with three, it waited on them.
constexpr std::size_t max_sheet_threads = 6;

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

  std::unique_ptr<zip_file_t, ZipFileClose> open_entry(zip_uint64_t index) const {
    return std::unique_ptr<zip_file_t, ZipFileClose>(zip_fopen_index(zip_.get(), index, 0));
  }

  // The inflated size the archive states, or 0.
  std::uint64_t stated_size(zip_uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
  }

  // A parser feeding `handler`; null when memory is short.
  static ParserPtr parser_for(XmlHandler& handler) {
    ParserPtr parser(XML_ParserCreateNS(nullptr, ns_separator));
    if (!parser) return parser;
    XML_Parser p = parser.get();
    handler.parser_ = p;
    XML_SetUserData(p, &handler);
    XML_SetElementHandler(p, &Archive::on_start, &Archive::on_end);
    XML_SetCharacterDataHandler(p, &Archive::on_text);
    XML_SetStartDoctypeDeclHandler(p, &Archive::on_doctype);
    XML_SetEntityDeclHandler(p, &Archive::on_entity);
    return parser;
  }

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
  static AppError handler_failure(const XmlHandler& handler, Part part) {
    if (handler.dtd_) return part_error(part, "DTD refusée");
    return handler.plain_ ? AppError::validation(handler.error_) : part_error(part, handler.error_);
  }

  Status stream(zip_uint64_t index, XmlHandler& handler, Part part, std::uint64_t max_bytes) const {
    const auto file = open_entry(index);
    if (!file) return fail(part_error(part, "partie de l'archive illisible"));
    const auto parser = parser_for(handler);
    if (!parser) return fail(part_error(part, "mémoire insuffisante"));
    XML_Parser p = parser.get();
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
        if (handler.stopped()) return fail(handler_failure(handler, part));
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
  std::uint32_t column, row;  // row 0: the row's own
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

  void start(Name name, const char** attrs) override {
    if (out_) ++depth_;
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

  void end(Name name) override {
    // Only the end that follows a stretch may leave the <sheetData> it is read in.
    if (out_ && --depth_ < 2 && !ending_) return give_up();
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

  void give_up() { stop("-"); }
  // What follows is the end put after a stretch.
  void ending() { ending_ = true; }
  // Between rows, as a stretch starts.
  bool at_row_end() const {
    return !in_row_ && !in_cell_ && !in_v_ && !in_is_ && !rich_.in_t && rich_.phonetic == 0 && rich_.raw.empty();
  }

  std::uint32_t row() const { return row_; }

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
    if (out_ && in_row_) return give_up();
    in_row_ = true;
    row_has_value_ = false;
    column_ = 0;
    std::uint32_t number = 0;
    if (const char* r = plain_attribute(attrs, 'r')) {
      if (const auto p = read_row_number(r, row_); p != Position::Ok) return position_error(p);
      number = row_;
    } else if (++row_ > last_row) {
      return position_error(Position::OutOfRange);
    }
    if (out_) out_->rows.push_back({number, static_cast<std::uint32_t>(out_->cells.size())});
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    has_v_ = has_formula_ = false;
    value_.clear();
    inline_text_.clear();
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
        if (out_) {
          if (const auto [offset, size] = (*spans_)[index]; size != 0) {
            row_has_value_ = true;
            out_->cells.push_back({column_, named_row_, offset, size, true});
          }
          return;
        }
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
    if (!text.empty())
      add_value(text, type_ == Type::Shared);
    else if (has_formula_ && (!has_v_ || type_ != Type::FormulaText))
      add_value({}, false);  // saved without its value (an empty text result is a value)
  }

  void add_value(std::string_view text, bool in_buffer) {
    row_has_value_ = true;
    if (out_) {
      out_->cells.push_back({column_, named_row_, static_cast<std::uint32_t>(out_->text.size()),
                             static_cast<std::uint32_t>(text.size()), false});
      out_->text.append(text);
      return;
    }
    if (!table_->add_value(column_, text, in_buffer)) refuse_text();
  }

  void end_row() {
    if (!out_) table_->end_row(row_has_value_, row_);
  }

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

Result<std::vector<Relationship>> read_relationships(const Archive& archive, zip_uint64_t index,
                                                     const ReadLimits& limits) {
  RelationshipsReader reader;
  VRK_CHECK(archive.stream(index, reader, Part::Workbook, limits.max_part_bytes));
  return std::move(reader.list);
}

// The head of a worksheet up to its <sheetData> start tag: where the root's start tag and
// that one lie in the bytes.
class HeadReader : public XmlHandler {
 public:
  void start(Name name, const char**) override {
    ++depth_;
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser()));
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser()));
    if (depth_ == 1) {
      root_at = at;
      root_bytes = count;
    } else if (in_main(name) && name.local == "sheetData") {
      if (depth_ == 2) {
        data_at = at;
        data_bytes = count;
        found = true;
      }
      stop("-");
    }
  }
  void end(Name) override { --depth_; }
  // A declaration is told before the start tag that holds it.
  void declared(const char* prefix, const char* ns) {
    if (depth_ == 0) root_ns.emplace_back(prefix ? prefix : "", ns ? ns : "");
  }

  bool found = false;
  std::size_t root_at = 0, root_bytes = 0, data_at = 0, data_bytes = 0;
  std::vector<std::pair<std::string, std::string>> root_ns;  // "" for the default namespace

 private:
  int depth_ = 0;
};

// Where the last "</row>" of `s` ends, or 0. Inside <sheetData>, without comments, CDATA or
// processing instructions (a stretch holding one is read serially), a raw "<" only opens a
// tag: the text found ends a row.
std::size_t last_row_end(std::string_view s) {
  constexpr std::string_view tag = "</row>";
  std::size_t end = s.size();
  while (end > 0) {
    const void* lt = memrchr(s.data(), '<', end);
    if (!lt) return 0;
    const auto k = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data());
    if (s.substr(k, tag.size()) == tag) return k + tag.size();
    end = k;
  }
  return 0;
}

struct Stretch {
  std::string bytes;
  StretchValues values;
  bool ok = false, done = false;
};

// The threads that read the stretches, each with its own parser: those the system gives.
// Without any, push() reads the stretch on the calling thread.
class StretchWorkers {
 public:
  StretchWorkers(std::size_t threads, std::function<void(Stretch&)> read) : read_(std::move(read)) {
    for (std::size_t i = 0; i < threads; ++i)
      if (!vrk::base::start_thread(threads_, [this] { run(); })) break;
  }
  ~StretchWorkers() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();  // what is not started yet is not wanted
    }
    work_.notify_all();
    threads_.clear();  // joins
  }
  StretchWorkers(const StretchWorkers&) = delete;
  StretchWorkers& operator=(const StretchWorkers&) = delete;

  void push(Stretch& s) {
    if (threads_.empty()) {
      read_(s);
      s.done = true;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      s.done = false;
      queue_.push_back(&s);
    }
    work_.notify_one();
  }
  void wait(Stretch& s) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return s.done; });
  }

 private:
  void run() {
    for (;;) {
      Stretch* s = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        s = queue_.front();
        queue_.pop_front();
      }
      read_(*s);
      {
        std::lock_guard lock(mutex_);
        s->done = true;
      }
      done_.notify_all();
    }
  }

  std::function<void(Stretch&)> read_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Stretch*> queue_;
  bool closed_ = false;
  std::vector<std::jthread> threads_;
};

// The sheet read on the calling thread from row `row` on, behind the copied start tags. Its
// positions are not the file's: an XML error is told by the serial reading from the start.
class HereReader {
 public:
  HereReader(SheetTable& table, const SharedStringsReader* shared, const ReadLimits& limits, std::uint32_t row)
      : reader(table, shared, limits, row), parser_(Archive::parser_for(reader)) {}

  // Nothing when the reading goes on; else a refusal, or an empty answer to read serially.
  std::optional<std::optional<Status>> parse(std::string_view data, bool final) {
    if (!parser_) return std::optional<Status>(fail(part_error(Part::Sheet, "mémoire insuffisante")));
    if (XML_Parse(parser_.get(), data.data(), static_cast<int>(data.size()), final) == XML_STATUS_OK)
      return std::nullopt;
    if (!reader.stopped()) return std::optional<Status>();
    return std::optional<Status>(fail(Archive::handler_failure(reader, Part::Sheet)));
  }

  SheetReader reader;

 private:
  ParserPtr parser_;
};

// A large sheet's rows read in stretches cut after "</row>", each by a worker's own parser
// behind a copy of the root and <sheetData> start tags, and merged in file order into the
// table. Whatever the serial reading might take otherwise (a failed stretch, a row number
// out of range) makes read() answer nullopt: the sheet is then read serially from the
// start, which alone tells XML errors and their places. A refusal met at the merge is the
// serial one: the same values came before it. The end of the sheet after its last row, and
// a long row, are read on the calling thread, in order with the merge.
class ParallelSheet {
 public:
  ParallelSheet(const Archive& archive, zip_uint64_t index, SheetTable& table,
                const SharedStringsReader* shared, const ReadLimits& limits, detail::SheetStretches& how,
                std::size_t workers)
      : archive_(archive),
        index_(index),
        table_(table),
        shared_(shared),
        limits_(limits),
        how_(how),
        workers_(workers) {}

  std::optional<Status> read() {
    file_ = archive_.open_entry(index_);
    if (!file_ || !read_head()) return std::nullopt;
    if (shared_) {
      const std::string& text = table_.rows().text();
      spans_.reserve(shared_->ends.size());
      for (std::size_t i = 0; i < shared_->ends.size(); ++i) {
        const std::string_view t = vrk::base::trim_unicode_space(shared_->at(i));
        spans_.emplace_back(static_cast<std::uint32_t>(t.data() - text.data()),
                            static_cast<std::uint32_t>(t.size()));
      }
    }
    // Started with the first stretch: a sheet refused on its first rows needs none.
    std::optional<StretchWorkers> pool;
    block_.reserve(how_.stretch_bytes + 2 * how_.chunk_bytes);
    const std::size_t in_flight = 2 * workers_;
    last_end_ = last_row_end(block_);
    for (;;) {
      const std::size_t old = block_.size();
      const zip_int64_t n = read_chunk();
      if (n < 0) return finish(Then::Fail, part_error(Part::Sheet, "données compressées endommagées"));
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes) {
        block_.resize(old);
        return finish(Then::Fail, part_error(Part::Sheet, "plus de 1 Go une fois décompressée"));
      }
      if (n != 0) {
        // A "</row>" the chunk's start cut is looked for from a few bytes before it.
        const std::size_t from = std::max(start_, old >= 5 ? old - 5 : 0);
        if (const std::size_t k = last_row_end(std::string_view(block_).substr(from)); k != 0) last_end_ = from + k;
        if (block_.size() - std::max(start_, last_end_) > how_.stretch_bytes / 4) {
          if (auto s = read_long_row(); s) return *s;
          continue;
        }
        if (block_.size() - start_ < how_.stretch_bytes) continue;
      }
      // The last rows too, but for the end of the sheet.
      if (last_end_ > start_) {
        if (flight_.size() >= in_flight)
          if (auto s = merge_first(); s) return *s;
        std::unique_ptr<Stretch> stretch = take_spare();
        const std::size_t end = last_end_, cut = end - start_;
        if (block_.size() - end <= cut) {
          // The block becomes the stretch, what follows the cut a new block.
          std::string rest = take_spare_bytes();
          rest.assign(block_, end);
          block_.resize(end);
          block_.erase(0, start_);
          stretch->bytes.swap(block_);
          block_.swap(rest);
          spare_bytes_.push_back(std::move(rest));
          start_ = last_end_ = 0;
        } else {
          stretch->bytes.assign(block_, start_, cut);
          start_ = end;
        }
        if (!pool) pool_ = &pool.emplace(workers_, [this](Stretch& s) { read_stretch(s); });
        pool_->push(*stretch);
        flight_.push_back(std::move(stretch));
      }
      if (n == 0) return finish(Then::End);
    }
  }

 private:
  enum class Then : std::uint8_t { End, Fail };

  // A chunk inflated onto the block's end, which is not cleared first.
  zip_int64_t read_chunk() {
    zip_int64_t n = 0;
    const std::size_t old = block_.size();
    // The size given to the operation is not the one asked for by every library version.
    block_.resize_and_overwrite(old + how_.chunk_bytes, [&](char* data, std::size_t) {
      n = zip_fread(file_.get(), data + old, how_.chunk_bytes);
      return old + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0));
    });
    return n;
  }

  // Up to and with the <sheetData> start tag; false when the sheet is not one to cut.
  bool read_head() {
    HeadReader head;
    const auto parser = Archive::parser_for(head);
    if (!parser) return false;
    XML_SetStartNamespaceDeclHandler(parser.get(), [](void* h, const XML_Char* prefix, const XML_Char* ns) {
      static_cast<HeadReader*>(h)->declared(prefix, ns);
    });
    for (;;) {
      const std::size_t old = block_.size();
      const zip_int64_t n = read_chunk();
      if (n <= 0) return false;
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes) return false;
      if (XML_Parse(parser.get(), block_.data() + old, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) break;
      if (block_.size() > how_.stretch_bytes) return false;
    }
    if (!head.found) return false;
    const std::string_view bytes(block_);
    const std::string_view root = bytes.substr(head.root_at, head.root_bytes);
    const std::string_view data = bytes.substr(head.data_at, head.data_bytes);
    // An unprefixed, non-empty <sheetData>: the stretches are cut at unprefixed rows' ends.
    constexpr std::string_view open = "<sheetData";
    if (!data.starts_with(open) || data.size() <= open.size() || data.ends_with("/>") ||
        !(data[open.size()] == '>' || data[open.size()] == ' ' || data[open.size()] == '\t' ||
          data[open.size()] == '\r' || data[open.size()] == '\n'))
      return false;
    if (root.ends_with("/>") || head.root_at + head.root_bytes > 65536 || data.size() > 65536) return false;
    // The rows' names resolved by the stretches' readers themselves, when only the root
    // declares namespaces and the default one is the main one.
    if (data.find("xmlns") == std::string_view::npos) {
      RootNamespaces ns;
      for (auto& [prefix, uri] : head.root_ns) {
        if (!prefix.empty())
          ns.prefixed.emplace_back(std::move(prefix), std::move(uri));
        else
          ns.default_ns = uri == ns_main          ? ns_main
                          : uri == ns_main_strict ? ns_main_strict
                                                  : std::string_view();
      }
      if (!ns.default_ns.empty()) plain_ns_ = std::move(ns);
    }
    how_.plain_names = plain_ns_.has_value();
    const std::size_t name_end = root.find_first_of(" \t\r\n/>", 1);
    prefix_.assign(bytes.substr(0, head.root_at + head.root_bytes));
    prefix_.append(data);
    suffix_ = "</sheetData></" + std::string(root.substr(1, name_end - 1)) + ">";
    block_.erase(0, head.data_at + head.data_bytes);
    return true;
  }

  void read_stretch(Stretch& s) {
    s.values.rows.clear();
    s.values.cells.clear();
    s.values.text.clear();
    s.ok = false;
    SheetReader reader(s.values, shared_, spans_, limits_);
    std::optional<PlainNames<SheetReader>> plain;
    if (plain_ns_) plain.emplace(reader, *plain_ns_);
    const auto parser = plain ? Archive::plain_parser_for(*plain) : Archive::parser_for(reader);
    if (!parser) return;
    XML_Parser p = parser.get();
    if (XML_Parse(p, prefix_.data(), static_cast<int>(prefix_.size()), XML_FALSE) != XML_STATUS_OK) return;
    // Comments, CDATA and processing instructions could hide the text a stretch was cut at.
    if (plain)
      give_up_on_hidden<PlainNames<SheetReader>>(p);
    else
      give_up_on_hidden<SheetReader>(p);
    // A stretch ends with "</row>": expat has told all its tags once it has its bytes.
    if (XML_Parse(p, s.bytes.data(), static_cast<int>(s.bytes.size()), XML_FALSE) != XML_STATUS_OK) return;
    reader.ending();
    s.ok = XML_Parse(p, suffix_.data(), static_cast<int>(suffix_.size()), XML_TRUE) == XML_STATUS_OK &&
           !reader.stopped();
  }

  template <class Handler>
  static void give_up_on_hidden(XML_Parser p) {
    XML_SetCommentHandler(p, [](void* h, const XML_Char*) { static_cast<Handler*>(h)->give_up(); });
    XML_SetStartCdataSectionHandler(p, [](void* h) { static_cast<Handler*>(h)->give_up(); });
    XML_SetProcessingInstructionHandler(
        p, [](void* h, const XML_Char*, const XML_Char*) { static_cast<Handler*>(h)->give_up(); });
  }

  // The oldest stretch in flight, waited for and merged; a refusal, a nullopt to read
  // serially, or nothing to go on.
  std::optional<std::optional<Status>> merge_first() {
    std::unique_ptr<Stretch> s = std::move(flight_.front());
    flight_.pop_front();
    pool_->wait(*s);
    if (!s->ok) return std::optional<Status>();
    const StretchValues& v = s->values;
    if (how_.merged == 0) make_room(*s);
    // Most stretches go in whole: their text in one piece, their cells pointing into it.
    const bool whole = table_.takes_whole(v.rows.size(), v.cells.size(), v.text.size());
    const auto base = static_cast<std::uint32_t>(table_.rows().text().size());
    if (whole) table_.rows().add_text(v.text);
    for (std::size_t k = 0; k < v.rows.size(); ++k) {
      const StretchRow& r = v.rows[k];
      if (r.number != 0)
        row_ = r.number;
      else if (++row_ > last_row)
        return std::optional<Status>();
      const std::size_t last = k + 1 < v.rows.size() ? v.rows[k + 1].first_cell : v.cells.size();
      if (whole) {
        for (std::size_t i = r.first_cell; i < last; ++i) {
          const StretchCell& c = v.cells[i];
          table_.add_placed(c.column, c.shared ? c.offset : base + c.offset, c.size);
        }
        table_.end_row(last > r.first_cell, row_);
        continue;
      }
      for (std::size_t i = r.first_cell; i < last; ++i) {
        const StretchCell& c = v.cells[i];
        const std::string_view value = c.shared ? std::string_view(table_.rows().text()).substr(c.offset, c.size)
                                                : std::string_view(v.text).substr(c.offset, c.size);
        if (!table_.add_value(c.column, value, c.shared))
          return std::optional<Status>(fail(AppError::validation(detail::text_too_large(
              std::to_string(c.row != 0 ? c.row : row_), column_name(c.column), limits_))));
      }
      table_.end_row(last > r.first_cell, row_);
    }
    ++how_.merged;
    s->bytes.clear();
    spare_.push_back(std::move(s));
    return std::nullopt;
  }

  // The first stretch tells what the sheet's bytes hold: the rows get room for the whole
  // sheet at once, rather than growing and being copied as they fill.
  void make_room(const Stretch& first) {
    const std::uint64_t stated = archive_.stated_size(index_);
    if (stated <= first.bytes.size() || stated > limits_.max_part_bytes) return;
    const double scale = 1.125 * static_cast<double>(stated) / static_cast<double>(first.bytes.size());
    auto guess = [&](std::size_t n, std::size_t cap) {
      return static_cast<std::size_t>(std::min(static_cast<double>(cap), scale * static_cast<double>(n)));
    };
    detail::RowsBuilder& rows = table_.rows();
    rows.reserve(guess(first.values.cells.size(), limits_.max_cells + 1),
                 guess(first.values.rows.size(), limits_.max_rows + 1));
    rows.reserve_text(rows.text().size() + guess(first.values.text.size(), rows.max_text_bytes));
  }

  std::unique_ptr<Stretch> take_spare() {
    if (spare_.empty()) return std::make_unique<Stretch>();
    auto s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }
  std::string take_spare_bytes() {
    if (spare_bytes_.empty()) return {};
    std::string s = std::move(spare_bytes_.back());
    spare_bytes_.pop_back();
    return s;
  }

  // Every stretch in flight merged, then the held bytes read here: the end of the sheet, or
  // what comes before `failure`.
  std::optional<Status> finish(Then then, std::optional<AppError> failure = std::nullopt) {
    while (!flight_.empty())
      if (auto s = merge_first(); s) return *s;
    how_.serial_tail += block_.size() - start_;
    HereReader here(table_, shared_, limits_, row_);
    if (auto s = here.parse(prefix_, false)) return *s;
    if (auto s = here.parse(std::string_view(block_).substr(start_), then == Then::End)) return *s;
    if (then == Then::End) return Status{};
    return fail(std::move(*failure));
  }

  // A row longer than a quarter of a stretch, or no row end at all: once what is in flight
  // is merged, read here from the bytes held on to the first chunk that ends a row; the
  // stretches start again after it. Nothing is held beyond a chunk meanwhile.
  std::optional<std::optional<Status>> read_long_row() {
    while (!flight_.empty())
      if (auto s = merge_first(); s) return s;
    HereReader here(table_, shared_, limits_, row_);
    if (auto s = here.parse(prefix_, false)) return s;
    how_.serial_tail += block_.size() - start_;
    if (auto s = here.parse(std::string_view(block_).substr(start_), false)) return s;
    block_.resize(how_.chunk_bytes);
    for (;;) {
      const zip_int64_t n = zip_fread(file_.get(), block_.data(), how_.chunk_bytes);
      if (n < 0) return std::optional<Status>(fail(part_error(Part::Sheet, "données compressées endommagées")));
      total_ += static_cast<std::uint64_t>(n);
      how_.serial_tail += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes)
        return std::optional<Status>(fail(part_error(Part::Sheet, "plus de 1 Go une fois décompressée")));
      const std::string_view chunk(block_.data(), static_cast<std::size_t>(n));
      const std::size_t cut = last_row_end(chunk);
      if (cut == 0) {
        if (auto s = here.parse(chunk, n == 0)) return s;
        if (n == 0) return std::optional<Status>(Status{});
        continue;
      }
      if (auto s = here.parse(chunk.substr(0, cut), false)) return s;
      here.reader.ending();
      if (auto s = here.parse(suffix_, true)) return s;
      if (!here.reader.at_row_end()) return std::optional<Status>();
      row_ = here.reader.row();
      block_.erase(0, cut);
      block_.resize(chunk.size() - cut);
      start_ = last_end_ = 0;
      return std::nullopt;
    }
  }

  const Archive& archive_;
  zip_uint64_t index_;
  SheetTable& table_;
  const SharedStringsReader* shared_;
  const ReadLimits& limits_;
  detail::SheetStretches& how_;
  std::size_t workers_;
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
  std::string block_, prefix_, suffix_;
  std::optional<RootNamespaces> plain_ns_;
  std::size_t start_ = 0;     // where the block's bytes not in a stretch yet begin
  std::size_t last_end_ = 0;  // where its last row ends, when past start_
  std::uint64_t total_ = 0;
  std::uint32_t row_ = 0;
  SharedSpans spans_;
  StretchWorkers* pool_ = nullptr;
  std::deque<std::unique_ptr<Stretch>> flight_;
  std::vector<std::unique_ptr<Stretch>> spare_;
  std::vector<std::string> spare_bytes_;
};

}  // namespace

Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits) {
  detail::SheetStretches how;
  return read_xlsx(bytes, limits, how);
}

Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits, detail::SheetStretches& how) {
  const auto archive = Archive::open(bytes);
  if (!archive) return fail(part_error(Part::Workbook, "archive ZIP endommagée"));

  // The package's relationships lead to the workbook.
  const AppError no_workbook = part_error(Part::Workbook, "aucun classeur dans l'archive");
  const auto package_rels = archive->locate("_rels/.rels");
  if (!package_rels) return fail(no_workbook);
  VRK_TRY(package, read_relationships(*archive, *package_rels, limits));
  std::string workbook_part;
  for (const auto& r : package)
    if (!r.external && relationship_is(r.type, "officeDocument")) {
      workbook_part = resolve_target("", r.target);
      break;
    }
  const auto workbook_index = workbook_part.empty() ? std::nullopt : archive->locate(workbook_part);
  if (!workbook_index) return fail(no_workbook);
  WorkbookReader workbook;
  VRK_CHECK(archive->stream(*workbook_index, workbook, Part::Workbook, limits.max_part_bytes));
  if (workbook.sheet_ids.empty()) return fail(AppError::validation("classeur sans feuille"));

  std::vector<Relationship> relationships;
  if (const auto index = archive->locate(rels_of(workbook_part))) {
    VRK_TRY(read, read_relationships(*archive, *index, limits));
    relationships = std::move(read);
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
    VRK_CHECK(archive->stream(*index, *shared, Part::Workbook, limits.max_part_bytes));
    break;
  }

  const auto sheet_index = archive->locate(sheet_part);
  if (!sheet_index) return fail(part_error(Part::Sheet, "partie absente de l'archive"));
  rows.row_first_text = rows.text().size();
  const std::size_t text_before = rows.text().size();
  const std::size_t threads =
      how.threads != 0 ? how.threads : std::min<std::size_t>(max_sheet_threads, vrk::base::cores());
  std::optional<SheetTable> table(std::in_place, rows, limits);
  std::optional<Status> read;
  if (threads > 1 && archive->stated_size(*sheet_index) >= how.min_sheet_bytes) {
    read = ParallelSheet(*archive, *sheet_index, *table, shared ? &*shared : nullptr, limits, how, threads - 1)
               .read();
    if (!read) {
      how.serial_again = true;
      rows.restart(text_before, limits.max_text_bytes);
      table.emplace(rows, limits);
    }
  }
  if (!read) {
    SheetReader sheet(*table, shared ? &*shared : nullptr, limits);
    read = archive->stream(*sheet_index, sheet, Part::Sheet, limits.max_part_bytes);
  }
  if (!*read) return fail(read->error());
  const SheetTable& sheet = *table;

  // The used area: the box of the cells that hold a value.
  if (sheet.have_header) {
    const std::uint32_t width = sheet.right - sheet.left + 1;
    file.headers.assign(width, std::string());
    for (auto& [column, text] : table->header_cells) file.headers[column - sheet.left] = std::move(text);
    rows.reframe(sheet.left, width);
  }
  VRK_CHECK(final_checks(file, sheet.data_rows, sheet.cells, limits));
  return file;
}

}  // namespace vrk::import
