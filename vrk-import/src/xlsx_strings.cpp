// The sheet's texts: their _xHHHH_ escapes undone, and the shared strings read into the
// rows' own text.
#include <string>

#include "vrk/base/utf8.hpp"
#include "xlsx_internal.hpp"

namespace vrk::import::xlsx_detail {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape _xHHHH_ at `pos`, as one UTF-16 unit.
std::optional<char32_t> escape_at(std::string_view s, std::size_t pos) {
  // The length test comes first, so the fixed offsets after it stay inside `s`; an escape is
  // exactly seven characters.
  if (pos + 7 > s.size() || s[pos] != '_' || s[pos + 1] != 'x' || s[pos + 6] != '_') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    unit = unit << 4 | static_cast<char32_t>(d);
  }
  return unit;
}

}  // namespace

// Decoded output is not scanned again: "_x005F_x0041_" gives "_x0041_", since the search resumes
// after the first escape's closing underscore.
void append_unescaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto k = s.find("_x", i);
    if (k == std::string_view::npos) break;
    const auto unit = escape_at(s, k);
    if (!unit) {
      // Only the underscore is passed over, so an escape starting right after is still found:
      // "_x_x0041_" gives "_xA".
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
        // A surrogate pair takes two adjacent escapes: D83D and DE00 give 0x10000 + 0xF400 + 0x200
        // = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 7;
      } else {
        // `i` stays before whatever follows the lone high surrogate, so the next pass reads that
        // by itself.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    vrk::base::utf8_append(out, cp);
  }
  out.append(s.substr(i));
}

void SharedStringsReader::start(Name name, const char**) {
  if (in_si_) {
    rich_.start(name);
    return;
  }
  if (!in_main(name) || name.local != "si") return;
  if (ends.size() >= limits_.max_shared_strings) return stop("trop de textes partagés");
  in_si_ = true;
  si_first_ = buffer_.size();
}

void SharedStringsReader::end(Name name) {
  if (!in_si_) return;
  if (in_main(name) && name.local == "si") {
    in_si_ = false;
    // Taken before the push below, `ends.size()` is this text's own index.
    if (oversized_now_) oversized_.push_back(ends.size());
    oversized_now_ = false;
    // An oversized or empty text still gets an entry, which keeps later indexes in step with the
    // file.
    ends.push_back(static_cast<std::uint32_t>(buffer_.size()));
    return;
  }
  rich_.end(name, buffer_);
  check();
}

void SharedStringsReader::text(std::string_view s) {
  if (!in_si_ || oversized_now_) return;
  rich_.text(s);
  // A text past the cell cap is not kept: a cell that uses it is refused where it stands.
  if (buffer_.size() - si_first_ + rich_.raw.size() > limits_.max_cell_bytes) {
    // Drops what this text has already put in the buffer; the flag makes its later pieces ignored
    // until its end tag.
    buffer_.resize(si_first_);
    rich_.raw.clear();
    oversized_now_ = true;
    return;
  }
  check();
}

}  // namespace vrk::import::xlsx_detail
