// CSV text: the separator sniffed from the first lines, then a small state machine.
#include <algorithm>
#include <array>
#include <utility>

#include "reader_internal.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::import {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::trim_unicode_space;

namespace {

constexpr std::size_t sample_lines = 20;
constexpr std::array<char, 4> candidates{';', '\t', ',', '|'};

std::size_t count_outside_quotes(std::string_view line, char ch) {
  std::size_t n = 0;
  bool inside = false;
  for (const char c : line) {
    if (c == '"')
      inside = !inside;
    else if (c == ch && !inside)
      ++n;
  }
  return n;
}

// Records of a text, their fields one by one. Where the dialect is silent: a quote inside
// an unquoted field is kept, text after a closing quote is appended to the field, and an
// unterminated quote runs to the end of the text.
class CsvRecords {
 public:
  CsvRecords(std::string_view text, char separator) : text_(text), sep_(separator) {}

  // Skips empty lines; false when no record is left.
  bool next_record() {
    std::size_t empty = 0;
    while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) {
      pos_ += text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1;
      ++empty;
    }
    in_record_ = pos_ < text_.size();
    if (in_record_) line_ += 1 + empty;
    return in_record_;
  }
  // The current record's row as a spreadsheet shows the file (its empty lines are rows too).
  std::size_t line() const { return line_; }

  // The next field of the current record, its quotes resolved; false after its last.
  bool next_field(std::string_view& field) {
    if (!in_record_) return false;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      scratch_.clear();
      ++pos_;
      for (;;) {
        const auto quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) {
          scratch_.append(text_.substr(pos_));
          pos_ = text_.size();
          break;
        }
        scratch_.append(text_.substr(pos_, quote - pos_));
        pos_ = quote + 1;
        if (pos_ < text_.size() && text_[pos_] == '"') {
          scratch_ += '"';
          ++pos_;
          continue;
        }
        const std::size_t end = run_end();
        scratch_.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        break;
      }
      field = scratch_;
    } else {
      const std::size_t end = run_end();
      field = text_.substr(pos_, end - pos_);
      pos_ = end;
    }
    if (pos_ >= text_.size()) {
      in_record_ = false;
    } else if (text_[pos_] == sep_) {
      ++pos_;  // a field follows, empty when the record ends here
    } else {
      pos_ += text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1;
      in_record_ = false;
    }
    return true;
  }

 private:
  std::size_t run_end() const {
    std::size_t i = pos_;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == sep_ || c == '\r' || c == '\n') break;
      ++i;
    }
    return i;
  }

  std::string_view text_;
  char sep_;
  std::size_t pos_ = 0, line_ = 0;
  bool in_record_ = false;
  std::string scratch_;
};

}  // namespace

char sniff_separator(std::string_view text) {
  std::array<std::string_view, sample_lines> sample;
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size() && lines < sample_lines;) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_unicode_space(line).empty()) sample[lines++] = line;
    pos = end + 1;
  }
  auto score = [&](char ch) -> std::size_t {
    if (lines == 0) return 0;
    const std::size_t first = count_outside_quotes(sample[0], ch);
    if (first == 0) return 0;
    for (std::size_t i = 1; i < lines; ++i)
      if (count_outside_quotes(sample[i], ch) != first) return first;
    return first + 1000;
  };
  char best = candidates[0];
  std::size_t best_score = score(best);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const std::size_t s = score(candidates[i]);
    if (s >= best_score) {
      best = candidates[i];
      best_score = s;
    }
  }
  return best;
}

Result<ImportFile> read_csv(std::string_view bytes, const ReadLimits& limits) {
  std::string decoded;
  const DecodedView view = decode_import_bytes(bytes, decoded);
  const char separator = sniff_separator(view.text);

  ImportFile file;
  file.encoding = view.encoding;
  file.separator = separator == '\t' ? "tabulation" : std::string(1, separator);

  CsvRecords records(view.text, separator);
  if (!records.next_record()) return fail(AppError::validation("fichier vide"));
  std::size_t cells = 0;
  std::string_view field;
  auto place = [&](std::uint32_t column) {
    return std::pair{std::to_string(records.line()), std::to_string(column + 1)};
  };
  auto too_large = [&](std::uint32_t column) {
    const auto [line, col] = place(column);
    return fail(AppError::validation(detail::cell_too_large(line, col, limits)));
  };
  std::size_t header_bytes = 0;
  while (cells <= limits.max_cells && records.next_field(field)) {
    if (field.size() > limits.max_cell_bytes)
      return too_large(static_cast<std::uint32_t>(file.headers.size()));
    ++cells;
    file.headers.emplace_back(trim_unicode_space(field));
    header_bytes += file.headers.back().size();
  }

  detail::RowsBuilder rows(file.rows, limits.max_text_bytes - std::min(limits.max_text_bytes, header_bytes));
  std::size_t kept = 0;
  while (cells <= limits.max_cells && kept <= limits.max_rows && records.next_record()) {
    std::uint32_t column = 0;
    while (cells <= limits.max_cells && records.next_field(field)) {
      if (field.size() > limits.max_cell_bytes) return too_large(column);
      ++cells;
      const std::string_view text = trim_unicode_space(field);
      if (!text.empty() && !rows.add(column, text)) {
        const auto [line, col] = place(column);
        return fail(AppError::validation(detail::text_too_large(line, col, limits)));
      }
      ++column;
    }
    if (rows.row_cells() == 0) continue;  // a blank record
    rows.keep_row(column);
    ++kept;
  }
  if (auto checked = final_checks(file, kept, cells, limits); !checked) return fail(checked.error());
  return file;
}

}  // namespace vrk::import
