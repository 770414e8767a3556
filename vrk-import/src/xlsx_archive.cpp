// The workbook's container opened in memory with libzip, and each XML part of it streamed
// through expat to a handler.
#include <string>

#include "xlsx_internal.hpp"

namespace vrk::import::xlsx_detail {

namespace {

std::string prefixed(Part part, std::string_view tail) {
  return std::string(part == Part::Sheet ? "feuille illisible : " : "classeur illisible : ") +
         std::string(tail);
}

}  // namespace

AppError part_error(Part part, std::string_view tail) {
  return AppError::validation(prefixed(part, tail));
}

// expat passes names and values alternately, ended by a null, hence the step of two. A matching
// local name in another namespace does not end the search. The value belongs to expat and must be
// copied to outlive the start callback.
const char* attribute(const char** attrs, std::string_view local,
                      std::initializer_list<std::string_view> ns) {
  for (std::size_t i = 0; attrs[i]; i += 2) {
    const Name n = split_name(attrs[i]);
    if (n.local != local) continue;
    for (std::string_view want : ns)
      if (n.ns == want) return attrs[i + 1];
  }
  return nullptr;
}

std::optional<Archive> Archive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It is not copied either, so `bytes` must outlive
  // the Archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::nullopt;
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!za) {
    // libzip takes the source over only when the opening succeeds; after a failure it is still
    // ours to free.
    zip_source_free(source);
    return std::nullopt;
  }
  Archive a;
  a.zip_.reset(za);
  return a;
}

// The exact name is tried first, so it wins over an entry that differs only in case.
std::optional<zip_uint64_t> Archive::locate(const std::string& name) const {
  zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
  if (index < 0) index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

std::unique_ptr<zip_file_t, ZipFileClose> Archive::open_entry(zip_uint64_t index) const {
  return std::unique_ptr<zip_file_t, ZipFileClose>(zip_fopen_index(zip_.get(), index, 0));
}

// Gives 0 when the size is not stated, which keeps such a sheet below read_xlsx's usual threshold
// for several threads. The figure is only the archive's claim; stream counts the real bytes.
std::uint64_t Archive::stated_size(zip_uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

// The parser and the handler point at each other without owning, so the handler must outlive the
// parsing and its parser_ is good only while the returned pointer lives.
ParserPtr Archive::parser_for(XmlHandler& handler) {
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

// The DTD case comes first because refuse_dtd sets only a flag, no error text. A plain error goes
// out without the "illisible" prefix.
AppError Archive::handler_failure(const XmlHandler& handler, Part part) {
  if (handler.dtd_) return part_error(part, "DTD refusée");
  return handler.plain_ ? AppError::validation(handler.error_) : part_error(part, handler.error_);
}

Status Archive::stream(zip_uint64_t index, XmlHandler& handler, Part part, std::uint64_t max_bytes) const {
  const auto file = open_entry(index);
  if (!file) return fail(part_error(part, "partie de l'archive illisible"));
  const auto parser = parser_for(handler);
  if (!parser) return fail(part_error(part, "mémoire insuffisante"));
  XML_Parser p = parser.get();
  std::uint64_t total = 0;
  for (;;) {
    // Decompressing straight into expat's own buffer saves a copy per chunk.
    void* buffer = XML_GetBuffer(p, chunk_bytes);
    if (!buffer) return fail(part_error(part, "mémoire insuffisante"));
    const zip_int64_t n = zip_fread(file.get(), buffer, chunk_bytes);
    if (n < 0) return fail(part_error(part, "données compressées endommagées"));
    // Counts decompressed bytes and checks them before they are parsed, so a small entry that
    // expands hugely stops at the cap. Exactly `max_bytes` is accepted.
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes)
      return fail(part_error(part, part == Part::Sheet ? "plus de 1 Go une fois décompressée"
                                                       : "plus de 1 Go une fois décompressé"));
    // The empty read is passed on as the final chunk, which makes expat report a document cut
    // short.
    if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      // A handler that stops the parser also makes this call fail, so its own reason is looked for
      // before blaming the XML.
      if (handler.stopped()) return fail(handler_failure(handler, part));
      return fail(part_error(part, "XML invalide (ligne " + std::to_string(XML_GetCurrentLineNumber(p)) +
                                       ", colonne " + std::to_string(XML_GetCurrentColumnNumber(p)) + ")"));
    }
    if (n == 0) return {};
  }
}

void Archive::on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* h = static_cast<XmlHandler*>(data);
  // expat may still deliver some callbacks after a stop, such as the end of an empty element, so
  // each one checks first.
  if (!h->stopped()) h->start(split_name(name), attrs);
}

void Archive::on_end(void* data, const XML_Char* name) {
  auto* h = static_cast<XmlHandler*>(data);
  if (!h->stopped()) h->end(split_name(name));
}

void Archive::on_text(void* data, const XML_Char* s, int len) {
  auto* h = static_cast<XmlHandler*>(data);
  if (!h->stopped()) h->text(std::string_view(s, static_cast<std::size_t>(len)));
}

// A reason recorded earlier is kept. XML_FALSE makes the stop final, so the parse call in stream
// returns an error.
void Archive::refuse_dtd(void* data) {
  auto* h = static_cast<XmlHandler*>(data);
  if (h->stopped()) return;
  h->dtd_ = true;
  XML_StopParser(h->parser_, XML_FALSE);
}

// Fires as the declaration opens, before the entities inside it are read.
void Archive::on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  refuse_dtd(data);
}

void Archive::on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*) {
  refuse_dtd(data);
}

}  // namespace vrk::import::xlsx_detail
