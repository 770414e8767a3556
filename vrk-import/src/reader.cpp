/*
 * Holds imported rows in compact form and picks the reader for a file. Cell texts share one
 * buffer, cells point into it by offset and size, and parallel arrays give the first cell, width
 * and line of a row. RowsBuilder appends text and cells to an open row, then commits it with
 * keep_row or keep_ordered_row, or rolls it back with drop_row. Lookups by column and by line are
 * binary searches, so they depend on the order the builder keeps. The entry points tell XLSX from
 * CSV by the leading bytes, and the name serves only to refuse .xls.
 */
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "reader_internal.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::import {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;

// With cells in columns 0 and 2 only, column 2 misses the direct probe, as the row has just two
// cells, and the search finds it at position 1. Column 1 lands on the cell of column 2 and gives
// an empty view, just as a column past the row's width does.
std::string_view ImportRows::Row::operator[](std::size_t column) const {
  const auto& cells = rows_->cells_;
  const std::size_t first = rows_->first_cell_[index_];
  // The last row has no successor to mark its end, so it runs to the end of the cells.
  const std::size_t last =
      index_ + 1 < rows_->first_cell_.size() ? rows_->first_cell_[index_ + 1] : cells.size();
  auto text = [&](const Cell& c) { return std::string_view(rows_->text_).substr(c.offset, c.size); };
  // Rows without empty cells hold column j at position j.
  if (first + column < last && cells[first + column].column == column) return text(cells[first + column]);
  const auto it = std::lower_bound(cells.begin() + static_cast<std::ptrdiff_t>(first),
                                   cells.begin() + static_cast<std::ptrdiff_t>(last), column,
                                   [](const Cell& c, std::size_t col) { return c.column < col; });
  if (it != cells.begin() + static_cast<std::ptrdiff_t>(last) && it->column == column) return text(*it);
  return {};
}

std::vector<std::string> ImportRows::Row::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t j = 0; j < size(); ++j) out.emplace_back((*this)[j]);
  return out;
}

// Counts capacity rather than size, so room reserved but not filled is included.
std::size_t ImportRows::held_bytes() const {
  return text_.capacity() + cells_.capacity() * sizeof(Cell) +
         (first_cell_.capacity() + width_.capacity() + line_.capacity()) * sizeof(std::uint32_t);
}

std::optional<std::size_t> ImportRows::index_of_line(std::uint64_t line) const {
  if (line_.empty()) {
    if (line >= 2 && line - 2 < size()) return static_cast<std::size_t>(line - 2);
    return std::nullopt;
  }
  const auto it = std::lower_bound(line_.begin(), line_.end(), line);
  if (it == line_.end() || *it != line) return std::nullopt;
  return static_cast<std::size_t>(it - line_.begin());
}

// Only stored cells are counted: a cell left out of its row has no entry here.
// strip_formula_quotes cannot add to the count, since it leaves at least one byte.
std::size_t ImportRows::valueless_formulas() const {
  return static_cast<std::size_t>(
      std::count_if(cells_.begin(), cells_.end(), [](const Cell& c) { return c.size == 0; }));
}

namespace detail {

void prefer_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  // madvise needs an aligned start, so the range shrinks to the whole 2 MiB blocks inside the
  // buffer. A 4 MiB buffer at address 3 MiB spans 3 to 7, which leaves the block from 4 to 6. A
  // buffer that holds no whole block gives last <= first and is left alone.
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
  // Only a hint: where the kernel declines, the pages stay small.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// Grows a buffer the way push_back would, asking for huge pages for the new one.
template <class Buffer>
void make_room(Buffer& buffer, std::size_t more) {
  if (buffer.size() + more <= buffer.capacity()) return;
  // Doubling keeps the cost of repeated appends low, and the second term covers a large single
  // one: capacity 100, size 90 and 20 more give max(200, 110) = 200.
  const std::size_t capacity = std::max(buffer.capacity() * 2, buffer.size() + more);
  Buffer grown;
  grown.reserve(capacity);
  // The advice must come before the copy, because pages are assigned when first written. The copy
  // then fits the reserved capacity and does not reallocate.
  prefer_huge_pages(grown.data(), capacity * sizeof(buffer[0]));
  grown.assign(buffer.begin(), buffer.end());
  buffer.swap(grown);
}

}  // namespace

bool RowsBuilder::add(std::uint32_t column, std::string_view text) {
  // Read before the append, so it is where this text will start. Offsets have 32 bits, so the text
  // cap must stay under 4 GiB.
  const auto offset = static_cast<std::uint32_t>(rows.text_.size());
  if (!add_text(text)) return false;
  add_ref(column, offset, static_cast<std::uint32_t>(text.size()));
  return true;
}

// The text must not be a view into this same buffer: make_room may free the old storage before the
// append reads it.
bool RowsBuilder::add_text(std::string_view text) {
  std::string& buffer = rows.text_;
  // The min keeps the unsigned subtraction from wrapping when the buffer already exceeds the cap:
  // cap 100 and size 120 leave room 0, not a huge number.
  if (text.size() > max_text_bytes - std::min(max_text_bytes, buffer.size())) return false;
  make_room(buffer, text.size());
  buffer.append(text);
  return true;
}

void RowsBuilder::add_ref(std::uint32_t column, std::uint32_t offset, std::uint32_t size) {
  make_room(rows.cells_, 1);
  rows.cells_.push_back({column, offset, size});
}

void RowsBuilder::push_line(std::uint32_t line) {
  auto& lines = rows.line_;
  // Kept ascending whatever a sheet's row numbers say, so a line names one row.
  if (!lines.empty() && line <= lines.back()) line = lines.back() + 1;
  make_room(lines, 1);
  lines.push_back(line);
}

void RowsBuilder::keep_row(std::uint32_t width, std::uint32_t line) {
  auto first = rows.cells_.begin() + static_cast<std::ptrdiff_t>(row_first_cell);
  auto by_column = [](const ImportRows::Cell& a, const ImportRows::Cell& b) { return a.column < b.column; };
  if (!std::is_sorted(first, rows.cells_.end(), by_column)) {
    // A sheet that names a cell twice: the later one wins.
    std::stable_sort(first, rows.cells_.end(), by_column);
    // Columns 2, 0, 2 sort to 0, 2, 2 with equal columns still in arrival order, so overwriting
    // the last kept cell leaves the later value.
    auto kept = first;
    for (auto it = first; it != rows.cells_.end(); ++it) {
      if (kept != first && (kept - 1)->column == it->column)
        *(kept - 1) = *it;
      else
        *kept++ = *it;
    }
    rows.cells_.erase(kept, rows.cells_.end());
  }
  // The row's start is recorded before the marks move on; from then on drop_row can no longer undo
  // this row.
  rows.first_cell_.push_back(static_cast<std::uint32_t>(row_first_cell));
  rows.width_.push_back(width);
  push_line(line);
  row_first_cell = rows.cells_.size();
  row_first_text = rows.text_.size();
}

// Skips the sort, so the caller must guarantee the column order: Row's lookup would otherwise miss
// cells.
void RowsBuilder::keep_ordered_row(std::uint32_t width, std::uint32_t line) {
  push_line(line);
  rows.first_cell_.push_back(static_cast<std::uint32_t>(row_first_cell));
  rows.width_.push_back(width);
  row_first_cell = rows.cells_.size();
  row_first_text = rows.text_.size();
}

// Text before `text_size`, such as shared strings already loaded, survives a restart. The text
// mark is set to that point too, so a later drop_row cannot cut into it.
void RowsBuilder::restart(std::size_t text_size, std::size_t max_text) {
  rows.text_.resize(text_size);
  rows.cells_.clear();
  rows.first_cell_.clear();
  rows.width_.clear();
  rows.line_.clear();
  row_first_cell = 0;
  row_first_text = text_size;
  max_text_bytes = max_text;
}

// The row arrays need no undoing, since they are written only when a row is kept.
void RowsBuilder::drop_row() {
  rows.cells_.resize(row_first_cell);
  rows.text_.resize(row_first_text);
}

namespace {

// Rounds down: 1.5 MiB shows as "1".
std::string mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20);
}

}  // namespace

std::string cell_too_large(std::string_view row, std::string_view column, const ReadLimits& limits) {
  return "ligne " + std::string(row) + " colonne " + std::string(column) + " : cellule de plus de " +
         mebibytes(limits.max_cell_bytes) + " Mo";
}

std::string text_too_large(std::string_view row, std::string_view column, const ReadLimits& limits) {
  return "ligne " + std::string(row) + " colonne " + std::string(column) + " : plus de " +
         mebibytes(limits.max_text_bytes) + " Mo de texte en tout";
}

// Cells must lie at `left` or beyond, or the unsigned subtraction wraps. With a used area of
// columns 2 to 4, `left` is 2 and `width` 3, and a cell in column 4 moves to column 2.
void RowsBuilder::reframe(std::uint32_t left, std::uint32_t width) {
  for (auto& cell : rows.cells_) cell.column -= left;
  std::fill(rows.width_.begin(), rows.width_.end(), width);
}

}  // namespace detail

namespace {

// The shortest digits that read back as `x`, laid out without an exponent.
void append_fixed(std::string& out, double x) {
  // Takes the shortest scientific form apart and places the point by its exponent. 1234.5 comes as
  // "1.2345e+03": digits 12345, four of them before the point. 0.00125 comes as "1.25e-03": "0.",
  // two zeros, then 125.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // All digits fall before the point, so zeros fill the rest: 1e+21 is one digit and 21 zeros.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// The view lasts only while both the cell and `scratch` stay unchanged; a caller that reuses
// `scratch` must finish with one text before asking for the next. Only Text is trimmed; dates and
// errors pass as they are.
std::string_view cell_text(const SpreadsheetCell& cell, std::string& scratch) {
  using K = SpreadsheetCell::Kind;
  switch (cell.kind) {
    case K::Empty:
      return {};
    case K::Text:
      return vrk::base::trim_unicode_space(cell.text);
    case K::IsoDate:
    case K::Error:
      return cell.text;
    case K::Boolean:
      return cell.boolean ? "1" : "0";
    case K::Integer:
      scratch.clear();
      append_integer(scratch, cell.integer);
      return scratch;
    case K::Number:
      scratch.clear();
      // Whole numbers under 1e15 fit an int64 and are exact in a double, so the integer path loses
      // nothing. 1e15 itself takes the other path and still prints without an exponent.
      if (cell.number == std::trunc(cell.number) && std::fabs(cell.number) < 1e15)
        append_integer(scratch, static_cast<std::int64_t>(cell.number));  // minus zero gives "0"
      else
        append_fixed(scratch, cell.number);
      return scratch;
  }
  return {};
}

// The copy is needed because the view may point into the local scratch.
std::string spreadsheet_cell_text(const SpreadsheetCell& cell) {
  std::string scratch;
  return std::string(cell_text(cell, scratch));
}

Status final_checks(const ImportFile& file, std::size_t data_rows, std::size_t cells,
                    const ReadLimits& limits) {
  // An empty header list also satisfies all_of and is refused. The caps below are inclusive:
  // exactly max_rows rows pass.
  if (std::all_of(file.headers.begin(), file.headers.end(), [](const std::string& h) { return h.empty(); }))
    return fail(
        AppError::validation("première ligne vide : les en-têtes de colonnes sont attendus en ligne 1"));
  if (data_rows > limits.max_rows)
    return fail(AppError::validation(
        std::to_string(data_rows) + " lignes : " + std::to_string(limits.max_rows) + " au plus par fichier"));
  if (cells > limits.max_cells)
    return fail(AppError::validation(
        std::to_string(cells) + " cellules : " + std::to_string(limits.max_cells) + " au plus par fichier"));
  return {};
}

// Headers own their strings and lose the quote itself. Cells only move their reference, from
// offset 10 and size 4 to 11 and 3, so the buffer and other cells sharing that text are untouched.
void strip_formula_quotes(ImportFile& file) {
  for (auto& h : file.headers)
    if (vrk::base::formula_quoted(h)) h.erase(0, 1);
  const std::string_view text(file.rows.text_);
  // The size test comes first so that an empty cell at the very end of the buffer is not read
  // past.
  for (auto& c : file.rows.cells_) {
    // Nearly every cell fails on its first byte, which is read here without the call.
    if (c.size < 2 || text[c.offset] != '\'') continue;
    if (vrk::base::formula_quoted(text.substr(c.offset, c.size))) {
      ++c.offset;
      --c.size;
    }
  }
}

namespace {

bool is_workbook(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

// Compares the last four characters only: "Ventes.XLS" is refused, while "a.xlsx" yields "xlsx"
// and passes.
Status refuse_xls(std::string_view name) {
  // ASCII lower-casing suffices: no other character lower-cases to 'x', 'l' or 's'.
  std::string lower(name.substr(name.size() >= 4 ? name.size() - 4 : 0));
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower == ".xls")
    return fail(
        AppError::validation("format .xls non pris en charge : enregistrez le fichier en .xlsx ou .csv"));
  return {};
}

}  // namespace

// Content is tested before the name, so a ZIP package named .xls is still read as XLSX.
Result<ImportFile> read_import_file(std::string_view name, std::string_view bytes, const ReadLimits& limits) {
  if (is_workbook(bytes)) return read_xlsx(bytes, limits);
  VRK_CHECK(refuse_xls(name));
  return read_csv(bytes, limits);
}

Result<ImportFile> read_owned_import_file(std::string_view name, std::string bytes,
                                          const ReadLimits& limits) {
  if (is_workbook(bytes)) return read_xlsx(bytes, limits);
  VRK_CHECK(refuse_xls(name));
  // The move selects the overload that takes the string over; without it the call would fall to
  // the string_view one.
  return read_csv(std::move(bytes), limits);
}

}  // namespace vrk::import
