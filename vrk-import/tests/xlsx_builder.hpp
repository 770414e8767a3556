/*
 * Builds small xlsx workbooks in memory, so a test can hand a reader the bytes of an archive
 * without touching a file. The sheet's XML and the shared strings go into workbook_parts, which
 * adds the fixed parts that link them, and zip_bytes packs the list into one archive; xlsx does
 * both steps at once. A test that needs an unusual archive edits the list between the two steps.
 * Nothing is escaped on the way, so broken XML reaches the reader as written.
 */
#pragma once
// Workbooks made in the tests: ZIP archives built with libzip from XML texts.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vrk::import::testing {

struct ZipEntry {
  std::string name, content;
};

// Writes the archive to a memory source, then reads it back from there. libzip does not copy the
// contents and reads them only in zip_close, so `entries` must stay unchanged until then. Of two
// entries with one name the later wins, through ZIP_FL_OVERWRITE.
inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) throw std::runtime_error("zip source");
  // zip_close releases the archive's reference to the source; this extra one keeps the buffer
  // alive for the reading below, up to zip_source_free.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    if (!s || zip_file_add(za, e.name.c_str(), s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip add");
  }
  if (zip_close(za) < 0) throw std::runtime_error("zip close");
  std::string bytes;
  if (zip_source_open(out) < 0) throw std::runtime_error("zip reopen");
  zip_source_seek(out, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

inline const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string rels_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string x = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // Ids follow the position, from rId1: the workbook part names its sheet by rId1, so the
  // worksheet must stay the first pair.
  for (std::size_t i = 0; i < type_and_target.size(); ++i)
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + rels_ns + "/" +
         type_and_target[i].first + "\" Target=\"" + type_and_target[i].second + "\"/>";
  return x + "</Relationships>";
}

// A worksheet around its <sheetData> rows.
inline std::string sheet_xml(const std::string& rows, const std::string& before_data = "") {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns=")" + main_ns +
         "\" xmlns:r=\"" + rels_ns + "\">" + before_data + "<sheetData>" + rows + "</sheetData></worksheet>";
}

// An item is the raw inside of an <si>, a <t> or several <r>, and cells refer to it by its
// position from 0.
inline std::string shared_strings_xml(const std::vector<std::string>& items) {
  std::string x = "<sst xmlns=\"" + main_ns + "\" count=\"" + std::to_string(items.size()) + "\">";
  for (const auto& s : items) x += "<si>" + s + "</si>";
  return x + "</sst>";
}

// The parts of a one-sheet workbook, shared strings when given; edit them before zipping.
inline std::vector<ZipEntry> workbook_parts(const std::string& sheet, const std::string& shared = "") {
  std::vector<ZipEntry> parts = {
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"_rels/.rels", relationships({{"officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rels_ns +
           "\"><sheets><sheet name=\"Feuil1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       shared.empty()
           ? relationships({{"worksheet", "worksheets/sheet1.xml"}})
           : relationships({{"worksheet", "worksheets/sheet1.xml"}, {"sharedStrings", "sharedStrings.xml"}})},
      {"xl/worksheets/sheet1.xml", sheet}};
  // Same condition as for the relationship above, so that link and part come or stay away
  // together.
  if (!shared.empty()) parts.push_back({"xl/sharedStrings.xml", shared});
  return parts;
}

inline std::string xlsx(const std::string& sheet, const std::string& shared = "") {
  return zip_bytes(workbook_parts(sheet, shared));
}

}  // namespace vrk::import::testing
