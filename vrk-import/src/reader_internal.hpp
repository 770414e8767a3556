#pragma once
// What the CSV and XLSX halves of the reader share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/import/reader.hpp"

namespace vrk::import {

namespace detail {

// Asks the kernel to back a large buffer not written yet with huge pages: a file's worth of
// cells or text otherwise costs a page fault per 4 KiB, a good part of reading it.
void prefer_huge_pages(void* data, std::size_t bytes);

// Fills an ImportRows one row at a time; a row's cells are added in any column order and
// only those that hold a text.
struct RowsBuilder {
  explicit RowsBuilder(ImportRows& rows, std::size_t max_text_bytes)
      : rows(rows), max_text_bytes(max_text_bytes) {}

  std::string& text() { return rows.text_; }
  // False when the text would pass the cap; nothing is added then.
  bool add(std::uint32_t column, std::string_view text);
  // A cell whose text already sits in the buffer (a shared string).
  void add_ref(std::uint32_t column, std::uint32_t offset, std::uint32_t size);
  // Text for cells added after it with add_ref; false when it would pass the cap, nothing
  // is added then.
  bool add_text(std::string_view text);
  void reserve(std::size_t cells, std::size_t row_count) {
    rows.cells_.reserve(cells);
    prefer_huge_pages(rows.cells_.data(), cells * sizeof(ImportRows::Cell));
    rows.first_cell_.reserve(row_count);
    rows.width_.reserve(row_count);
    rows.line_.reserve(row_count);
  }
  void reserve_text(std::size_t bytes) {
    rows.text_.reserve(bytes);
    prefer_huge_pages(rows.text_.data(), bytes);
  }
  std::size_t row_cells() const { return rows.cells_.size() - row_first_cell; }
  // Ends the current row, shown as `line` in the spreadsheet; the next cell added starts a
  // new one.
  void keep_row(std::uint32_t width, std::uint32_t line);
  // The same for a row whose cells came in column order, each once.
  void keep_ordered_row(std::uint32_t width, std::uint32_t line);
  void drop_row();
  void push_line(std::uint32_t line);
  // Back to no row, the text cut to `text_size`: a reading that starts over.
  void restart(std::size_t text_size, std::size_t max_text);
  // Every row made `width` wide, its columns counted from `left`.
  void reframe(std::uint32_t left, std::uint32_t width);

  ImportRows& rows;
  std::size_t max_text_bytes;
  std::size_t row_first_cell = 0, row_first_text = 0;
};

// How the first worksheet is read: a large one in stretches of rows on several threads.
// Tests shrink the sizes to cut small sheets.
struct SheetStretches {
  std::uint64_t min_sheet_bytes = std::uint64_t{8} << 20;  // smaller ones on one thread
  std::size_t stretch_bytes = std::size_t{2} << 20;
  std::size_t chunk_bytes = std::size_t{256} << 10;
  std::size_t threads = 0;  // 0: the machine's, at most 4
  // What the reading did.
  std::size_t merged = 0;         // stretches read apart and merged
  std::size_t scanned = 0;        // of them, read without expat
  std::uint64_t serial_tail = 0;  // bytes read serially after them
  bool serial_again = false;      // read again serially from the start
  bool plain_names = false;       // the stretches' parsers left the namespaces to the reader
};

// "ligne {} colonne {} : cellule de plus de {} Mo", and the same place for the text cap.
std::string cell_too_large(std::string_view row, std::string_view column, const ReadLimits& limits);
std::string text_too_large(std::string_view row, std::string_view column, const ReadLimits& limits);

}  // namespace detail

vrk::base::Result<ImportFile> read_csv(std::string_view bytes, const ReadLimits& limits);
vrk::base::Result<ImportFile> read_csv(std::string&& bytes, const ReadLimits& limits);
vrk::base::Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits);
vrk::base::Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits,
                                        detail::SheetStretches& how);

// The text of a cell as a view: into the cell's own text, or into `scratch`.
std::string_view cell_text(const SpreadsheetCell& cell, std::string& scratch);

// The decoding behind decode_import_text, without a copy of bytes taken as they are (valid
// UTF-8 without a mark): the text is then `bytes` itself, else `out`.
struct DecodedView {
  std::string_view text, encoding;
};
DecodedView decode_import_bytes(std::string_view bytes, std::string& out);
bool valid_utf8(std::string_view bytes);
// The same decoding, always into `out`: valid UTF-8 is copied in the pass that checks it.
// Gives the encoding.
std::string_view decode_import_copy(std::string_view bytes, std::string& out);

// The decoded text from `begin` (past a UTF-8 mark kept in place); valid UTF-8 is kept as
// it came, without a copy.
struct OwnedText {
  std::string text;
  std::size_t begin;
  std::string_view encoding;
};
OwnedText decode_owned(std::string bytes);

// The checks both formats end with: a non-empty header, then the row and cell caps.
vrk::base::Status final_checks(const ImportFile& file, std::size_t data_rows, std::size_t cells,
                               const ReadLimits& limits);

}  // namespace vrk::import
