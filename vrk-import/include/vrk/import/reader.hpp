#pragma once
// The import file reader: the bytes of a dropped CSV or XLSX file become one table of
// texts (headers and data rows). Nothing is interpreted here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/error.hpp"

namespace vrk::import {

namespace detail {
struct RowsBuilder;
}
struct ImportFile;

// The data rows of an import file, held compactly: one text buffer, and per row only the
// cells that hold a text. A row reads as its full width, the cells it does not hold as "".
class ImportRows {
 public:
  class Row {
   public:
    // The number of texts of the row: the fields of its CSV record, or the width of the
    // sheet's used area.
    std::size_t size() const { return rows_->width_[index_]; }
    // The text of one column; "" for an empty cell and past the row's end.
    std::string_view operator[](std::size_t column) const;
    std::vector<std::string> texts() const;
    // f(column, text) for each non-empty cell, in column order: a wide sparse row costs
    // only its filled cells.
    template <class F>
    void for_each_text(F&& f) const;
    // Whether pred(column) holds for a cell of the row holding a formula saved without its
    // value (such a cell reads as empty).
    template <class F>
    bool any_valueless_formula(F&& pred) const;

   private:
    friend class ImportRows;
    Row(const ImportRows* rows, std::size_t index) : rows_(rows), index_(index) {}
    const ImportRows* rows_;
    std::size_t index_;
  };

  std::size_t size() const { return width_.size(); }
  bool empty() const { return width_.empty(); }
  Row operator[](std::size_t index) const { return Row(this, index); }
  // The row's number as the spreadsheet shows it, blank and left-out rows counted; index + 2
  // for rows built without it.
  std::uint64_t line(std::size_t index) const { return index < line_.size() ? line_[index] : index + 2; }
  // The data row shown as `line`, if any.
  std::optional<std::size_t> index_of_line(std::uint64_t line) const;
  // Cells holding a formula saved without its value.
  std::size_t valueless_formulas() const;
  // The memory the rows hold, in bytes.
  std::size_t held_bytes() const;

 private:
  friend struct detail::RowsBuilder;
  friend void strip_formula_quotes(ImportFile& file);
  // A cell of size 0 is a formula saved without its value: a text cell is never empty.
  struct Cell {
    std::uint32_t column, offset, size;
  };
  std::string text_;
  std::vector<Cell> cells_;                // by row, then by column
  std::vector<std::uint32_t> first_cell_;  // per row, its first entry of cells_
  std::vector<std::uint32_t> width_;       // per row
  std::vector<std::uint32_t> line_;        // per row, ascending
};

template <class F>
void ImportRows::Row::for_each_text(F&& f) const {
  const std::size_t first = rows_->first_cell_[index_];
  const std::size_t last =
      index_ + 1 < rows_->first_cell_.size() ? rows_->first_cell_[index_ + 1] : rows_->cells_.size();
  const std::string_view text(rows_->text_);
  for (std::size_t k = first; k < last; ++k) {
    const Cell& c = rows_->cells_[k];
    if (c.size != 0) f(std::size_t{c.column}, text.substr(c.offset, c.size));
  }
}

template <class F>
bool ImportRows::Row::any_valueless_formula(F&& pred) const {
  const std::size_t first = rows_->first_cell_[index_];
  const std::size_t last =
      index_ + 1 < rows_->first_cell_.size() ? rows_->first_cell_[index_ + 1] : rows_->cells_.size();
  for (std::size_t k = first; k < last; ++k)
    if (const Cell& c = rows_->cells_[k]; c.size == 0 && pred(std::size_t{c.column})) return true;
  return false;
}

// The refusal of a row whose mapped cell holds a formula saved without its value.
inline constexpr std::string_view valueless_formula_text =
    "formule sans valeur enregistrée : ouvrez le fichier dans votre tableur et enregistrez-le";

// An opened import file as text.
struct ImportFile {
  std::vector<std::string> headers;  // the first row's cells, trimmed
  ImportRows rows;                   // the non-blank data rows after the first
  std::string encoding;              // "UTF-8", "Windows-1252" or "XLSX"
  std::string separator;             // as shown to the user; "" for a workbook
};

// The reader's caps. The defaults are the program's; tests lower them.
struct ReadLimits {
  std::size_t max_rows = 200'000;
  // Fields read (CSV, blank records included) or value-holding cells (XLSX).
  std::size_t max_cells = 20'000'000;
  // Inflated size of one XML part of a workbook.
  std::uint64_t max_part_bytes = std::uint64_t{1} << 30;
  std::size_t max_shared_strings = 20'000'000;
  // All the texts held, headers and shared strings included: a few times the largest file
  // (50 MiB), whatever a small archive inflates to.
  std::size_t max_text_bytes = std::size_t{256} << 20;
  // One cell's text, as the file stores it.
  std::size_t max_cell_bytes = std::size_t{4} << 20;
};

// The name serves only to refuse the old binary ".xls" format. Every failure is a
// Validation error with the French text shown to the user.
vrk::base::Result<ImportFile> read_import_file(std::string_view name, std::string_view bytes,
                                               const ReadLimits& limits = {});
// The same, keeping the bytes: a CSV in UTF-8 is then held without a copy.
vrk::base::Result<ImportFile> read_owned_import_file(std::string_view name, std::string bytes,
                                                     const ReadLimits& limits = {});

// Takes one "'" off every header and cell that begins with one or more of them followed by
// "=", "+", "-", "@" or a tab: the program's CSV exports put it there against formulas.
void strip_formula_quotes(ImportFile& file);

struct DecodedText {
  std::string text;      // UTF-8
  std::string encoding;  // "UTF-8" or "Windows-1252" (also for UTF-16 after its mark)
};
// The decoding of CSV bytes: UTF-8 with or without its mark, else UTF-16 after its mark,
// else Windows-1252. Malformed sequences become U+FFFD.
DecodedText decode_import_text(std::string_view bytes);

// The CSV separator, one of ';', '\t', ',' and '|', chosen from the first 20 non-blank lines.
char sniff_separator(std::string_view text);

// One cell of a worksheet as the sheet stores it.
struct SpreadsheetCell {
  enum class Kind : std::uint8_t { Empty, Text, Integer, Number, Boolean, IsoDate, Error };
  Kind kind = Kind::Empty;
  std::string_view text;  // Text, IsoDate, Error
  std::int64_t integer = 0;
  double number = 0;  // Number: floats, and dates as their serial day number
  bool boolean = false;
};
std::string spreadsheet_cell_text(const SpreadsheetCell& cell);

}  // namespace vrk::import
