// CSV text: the separator sniffed from the first lines, then a small state machine over
// the decoded text, which the rows then hold: a cell is a view into it, and a quoted field
// is undone where it stands (that only shortens it).
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reader_internal.hpp"
#include "vrk/base/try.hpp"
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
  CsvRecords(char* text, std::size_t begin, std::size_t end, char separator)
      : text_(text), pos_(begin), end_(end), sep_(separator) {}

  // Skips empty lines; false when no record is left.
  bool next_record() {
    std::size_t empty = 0;
    while (pos_ < end_ && (text_[pos_] == '\r' || text_[pos_] == '\n')) {
      pos_ += text_[pos_] == '\r' && pos_ + 1 < end_ && text_[pos_ + 1] == '\n' ? 2 : 1;
      ++empty;
    }
    in_record_ = pos_ < end_;
    if (in_record_) line_ += 1 + empty;
    return in_record_;
  }
  // The current record's row as a spreadsheet shows the file (its empty lines are rows too).
  std::size_t line() const { return line_; }

  // The next field of the current record, its quotes resolved; false after its last.
  bool next_field(std::string_view& field) {
    if (!in_record_) return false;
    if (pos_ < end_ && text_[pos_] == '"') {
      // The field's text is moved to where its opening quote stood.
      char* const first = text_ + pos_;
      char* out = first;
      ++pos_;
      auto move = [&](std::size_t from, std::size_t to) {
        std::memmove(out, text_ + from, to - from);
        out += to - from;
      };
      for (;;) {
        const void* found = std::memchr(text_ + pos_, '"', end_ - pos_);
        if (!found) {
          move(pos_, end_);
          pos_ = end_;
          break;
        }
        const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text_);
        move(pos_, quote);
        pos_ = quote + 1;
        if (pos_ < end_ && text_[pos_] == '"') {
          *out++ = '"';
          ++pos_;
          continue;
        }
        const std::size_t end = run_end();
        move(pos_, end);
        pos_ = end;
        break;
      }
      field = std::string_view(first, static_cast<std::size_t>(out - first));
    } else {
      const std::size_t end = run_end();
      field = std::string_view(text_ + pos_, end - pos_);
      pos_ = end;
    }
    if (pos_ >= end_) {
      in_record_ = false;
    } else if (text_[pos_] == sep_) {
      ++pos_;  // a field follows, empty when the record ends here
    } else {
      pos_ += text_[pos_] == '\r' && pos_ + 1 < end_ && text_[pos_ + 1] == '\n' ? 2 : 1;
      in_record_ = false;
    }
    return true;
  }

 private:
  // The first separator or line break from the current position.
  std::size_t run_end() const {
    std::size_t i = pos_;
#if defined(__SSE2__)
    const __m128i sep = _mm_set1_epi8(sep_), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (end_ - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + i));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sep), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
      if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
      i += 16;
    }
#endif
    while (i < end_) {
      const char c = text_[i];
      if (c == sep_ || c == '\r' || c == '\n') break;
      ++i;
    }
    return i;
  }

  char* text_;
  std::size_t pos_, end_;
  char sep_;
  std::size_t line_ = 0;
  bool in_record_ = false;
};

// About how many fields and records the text holds, from its first lines: enough room is
// taken at once instead of growing through every size up to it.
std::pair<std::size_t, std::size_t> estimate(std::string_view text, char separator,
                                             const ReadLimits& limits) {
  std::size_t bytes = 0, fields = 0, records = 0;
  for (std::size_t pos = 0; pos < text.size() && records < 64;) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    fields +=
        1 + static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                                text.begin() + static_cast<std::ptrdiff_t>(end), separator));
    bytes += end + 1 - pos;
    ++records;
    pos = end + 1;
  }
  if (bytes == 0) return {0, 0};
  const double scale = static_cast<double>(text.size()) / static_cast<double>(bytes) * 1.05;
  return {std::min(static_cast<std::size_t>(static_cast<double>(fields) * scale), limits.max_cells + 1),
          std::min(static_cast<std::size_t>(static_cast<double>(records) * scale), limits.max_rows + 1)};
}

Result<ImportFile> read_text(OwnedText decoded, const ReadLimits& limits) {
  ImportFile file;
  file.encoding = decoded.encoding;
  detail::RowsBuilder rows(file.rows, limits.max_text_bytes);
  std::string& text = rows.text();
  text = std::move(decoded.text);
  const std::string_view view = std::string_view(text).substr(decoded.begin);
  const char separator = sniff_separator(view);
  file.separator = separator == '\t' ? "tabulation" : std::string(1, separator);

  CsvRecords records(text.data(), decoded.begin, text.size(), separator);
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

  const auto [cells_guess, rows_guess] = estimate(view, separator, limits);
  rows.reserve(cells_guess, rows_guess);
  // What the cells' texts add up to may not pass the cap, whatever the text holds besides.
  const std::size_t room = limits.max_text_bytes - std::min(limits.max_text_bytes, header_bytes);
  std::size_t held = 0;
  std::size_t kept = 0;
  while (cells <= limits.max_cells && kept <= limits.max_rows && records.next_record()) {
    std::uint32_t column = 0;
    while (cells <= limits.max_cells && records.next_field(field)) {
      if (field.size() > limits.max_cell_bytes) return too_large(column);
      ++cells;
      const std::string_view cell = trim_unicode_space(field);
      if (!cell.empty()) {
        if (cell.size() > room - std::min(room, held)) {
          const auto [line, col] = place(column);
          return fail(AppError::validation(detail::text_too_large(line, col, limits)));
        }
        held += cell.size();
        rows.add_ref(column, static_cast<std::uint32_t>(cell.data() - text.data()),
                     static_cast<std::uint32_t>(cell.size()));
      }
      ++column;
    }
    if (rows.row_cells() == 0) continue;  // a blank record
    rows.keep_ordered_row(column, static_cast<std::uint32_t>(records.line()));
    ++kept;
  }
  VRK_CHECK(final_checks(file, kept, cells, limits));
  return file;
}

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
  const std::string_view encoding = decode_import_copy(bytes, decoded);
  return read_text({std::move(decoded), 0, encoding}, limits);
}

Result<ImportFile> read_csv(std::string&& bytes, const ReadLimits& limits) {
  return read_text(decode_owned(std::move(bytes)), limits);
}

}  // namespace vrk::import
