/*
 * Reads and writes JSON text around the nlohmann value type. JsonReader moves one cursor, pos_,
 * over a text it does not own and reports bad input by throwing JsonReadFailure, which the two
 * parse functions turn into a validation error with line and column. A large string can be lent
 * instead of copied: the tree gets an empty string first, and the body's own buffer once the whole
 * text has been accepted. JsonWriter appends to the caller's string, compact or indented, keeping
 * one flag per open container. append_object_values works on text alone and turns a compact object
 * into an array of its values.
 */
#include "vrk/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu_features.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::base {
namespace {

// Takes an int so that the -1 standing for the end of the text can be passed and is no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether `target` is the string of `v` or of a value inside it.
bool holds_string(const Json& v, const std::string* target) {
  // Compares addresses, not contents: an equal string elsewhere in the tree is not the target.
  if (v.is_string()) return v.get_ptr<const std::string*>() == target;
  if (v.is_object()) {
    for (const auto& [key, member] : v.get_ref<const Json::object_t&>())
      if (holds_string(member, target)) return true;
  } else if (v.is_array()) {
    for (const auto& element : v.get_ref<const Json::array_t&>())
      if (holds_string(element, target)) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_u64(std::string& out, std::uint64_t v) {
  // The longest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string json_failure_text(const JsonReadFailure& f, std::string_view text) {
  if (!f.positioned) return f.message;
  const std::size_t end = std::min(f.offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out = f.message;
  out += " at line ";
  append_u64(out, line);
  out += " column ";
  append_u64(out, end - line_start);
  return out;
}

void append_debug_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    // The loop relies on utf8_next moving `pos` even when it finds no valid character; otherwise
    // the `continue` below would never end.
    const auto cp = utf8_next(s, pos);
    if (!cp) {
      out += "\\u{fffd}";
      continue;
    }
    switch (*cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (*cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0)) {
          out += "\\u{";
          if (*cp >= 0x10) out += hex[*cp >> 4];
          out += hex[*cp & 0xf];
          out += '}';
        } else {
          out.append(s, start, pos - start);
        }
    }
  }
  out += '"';
}

void append_shortest_double(std::string& out, double v) {
  // No format: the shortest text that reads back, with an exponent where that is shorter.
  char buf[32];
  // The longest results, such as -2.2250738585072014e-308, have 24 characters and fit the buffer.
  // 100.0 comes out as "100" and gets ".0" below, while 100000.0 comes out as "1e+05", one
  // character shorter than its digits, and stays so.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // A whole number keeps the mark of its floating form.
  if (std::isfinite(v) && text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Gives the "found" part of a type message for a value already in a tree. describe_here gives the
// same wording from text still being read, so the two have to change together.
std::string describe_json(const Json& v) {
  std::string out;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      out = "integer `";
      append_u64(out, v.get<std::uint64_t>());
      return out + "`";
    case Json::value_t::number_integer:
      out = "integer `";
      append_i64(out, v.get<std::int64_t>());
      return out + "`";
    case Json::value_t::number_float:
      out = "floating point `";
      append_shortest_double(out, v.get<double>());
      return out + "`";
    case Json::value_t::string:
      out = "string ";
      append_debug_string(out, v.get_ref<const std::string&>());
      return out;
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
  }
  return "null";
}

namespace {
// With the frame "invalid type: ", found "null" and expected "a string", this gives "invalid type:
// null, expected a string".
std::string data_message(std::string_view frame, std::string_view found, std::string_view expected) {
  std::string m(frame);
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}
}  // namespace

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return data_message("invalid type: ", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return data_message("invalid value: ", found, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string m = "invalid length ";
  append_u64(m, length);
  m += ", expected ";
  m += expected;
  return m;
}

// ---- reader ----

void JsonReader::fail_here(std::string message) const {
  // Uses the cursor as it stands, for failures noticed after the bytes in question were consumed.
  // fail_syntax is for a cursor still on the offending byte.
  throw JsonReadFailure{std::move(message), pos_, true};
}

void JsonReader::fail_syntax(std::string_view message) {
  // At the end of the text there is no byte to step past, so the offset stays at the length.
  throw JsonReadFailure{std::string(message), pos_ < text_.size() ? pos_ + 1 : text_.size(), true};
}

void JsonReader::enter() {
  // The budget drops before the test, so a start value of N allows N - 1 nested containers.
  // read_value_inner calls leave() at each closing bracket, so that depth is limited and not the
  // number of containers.
  if (--depth_left_ == 0) fail_here("recursion limit exceeded");
}

// Moves the cursor over one number by the JSON grammar and tells whether it had neither fraction
// nor exponent. It computes no value, which lets skip_value use it as well.
bool JsonReader::scan_number_grammar() {
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  const auto at = [&]() -> int {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  };
  if (at() == '0') {
    ++pos_;
    // A leading zero has to stand alone: "01" is refused here, while "0" and "0.5" go on.
    if (is_digit(at())) fail_syntax("invalid number");
  } else if (is_digit(at())) {
    while (is_digit(at())) ++pos_;
  } else {
    // A text cut short gets a message of its own, apart from one with a wrong byte.
    if (at() == -1) fail_syntax("EOF while parsing a value");
    fail_syntax("invalid number");
  }
  if (at() == '.') {
    integral = false;
    ++pos_;
    if (!is_digit(at())) {
      if (at() == -1) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (is_digit(at())) ++pos_;
  }
  if (at() == 'e' || at() == 'E') {
    // The spelling decides, not the value: 1e2 is whole but is read as floating point.
    integral = false;
    ++pos_;
    if (at() == '+' || at() == '-') ++pos_;
    if (!is_digit(at())) {
      if (at() == -1) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (is_digit(at())) ++pos_;
  }
  return integral;
}

// Picks the narrowest faithful form: unsigned for whole numbers from 0 up, signed for negative
// ones down to -2^63, floating point for the rest.
JsonReader::Number JsonReader::read_number() {
  const std::size_t start = pos_;
  const bool integral = scan_number_grammar();
  const std::string_view tok = text_.substr(start, pos_ - start);
  const bool negative = tok[0] == '-';
  Number n{Number::Float};
  if (integral) {
    std::uint64_t mag = 0;
    bool overflow = false;
    for (std::size_t i = negative ? 1 : 0; i < tok.size(); ++i) {
      const unsigned d = static_cast<unsigned>(tok[i] - '0');
      // Tests before multiplying, so `mag` never wraps. With mag 1844674407370955161, a digit 5
      // still fits and gives UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and
      // counts as overflow.
      if (mag > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + d;
    }
    if (!overflow && !negative) {
      n.form = Number::Unsigned;
      n.u = mag;
      return n;
    }
    // Zero is left out so that "-0" falls through to the floating branch and keeps its sign. 2^63
    // is let in because it is the magnitude of the lowest signed value.
    if (!overflow && negative && mag != 0 && mag <= (static_cast<std::uint64_t>(1) << 63)) {
      n.form = Number::Signed;
      // Negated while unsigned, where wrapping is defined. For 2^63 the signed value could not be
      // formed first and negated afterwards.
      n.i = static_cast<std::int64_t>(0 - mag);
      return n;
    }
  }
  // Floating point: a fraction, an exponent, an integer beyond 64 bits, or -0.
  const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), n.f);
  // from_chars gives this one code for numbers too large and too small and leaves n.f unset, so
  // the text itself has to show which it was.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is refused.
    const std::size_t digits_start = negative ? 1 : 0;
    const std::size_t e = tok.find_first_of("eE");
    const std::string_view mant = tok.substr(digits_start, e == std::string_view::npos ? tok.npos : e - digits_start);
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view et = tok.substr(e + 1);
      // from_chars accepts a minus sign but no plus.
      if (!et.empty() && et[0] == '+') et.remove_prefix(1);
      // An exponent too long even for long long is replaced by a huge one of the same sign, which
      // is enough for the sign test below.
      if (std::from_chars(et.data(), et.data() + et.size(), exp).ec != std::errc())
        exp = et[0] == '-' ? -1'000'000'000LL : 1'000'000'000LL;
    }
    const std::size_t point = mant.find('.');
    const std::string_view int_digits = mant.substr(0, point);
    long long magnitude;  // position of the first nonzero digit relative to the point
    const std::size_t nz = int_digits.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      // Counts the whole digits from the first nonzero one: 123e400 has magnitude 3 and a sum of
      // 403, so it is refused. 0.001e-400 takes the other branch with magnitude -2 and a sum of
      // -402, so it becomes zero.
      magnitude = static_cast<long long>(int_digits.size() - nz);
    } else {
      const std::string_view frac = point == std::string_view::npos ? std::string_view{} : mant.substr(point + 1);
      magnitude = -static_cast<long long>(frac.find_first_not_of('0'));
    }
    // A double runs out only at exponents in the hundreds, so once the number is known to be out
    // of range the sign of the sum is enough to tell the two ends apart.
    if (magnitude + exp > 0) {
      throw JsonReadFailure{"number out of range", start + tok.size(), true};
    }
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

#if defined(__x86_64__)
namespace {

// The SSE2 loop of plain_run_end on 32 bytes: the first stop byte at or after `pos`, or the
// place where fewer than 32 bytes are left.
__attribute__((target("avx2"))) std::size_t plain_run_end_avx2(std::string_view text, std::size_t pos) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'),
                space = _mm256_set1_epi8(0x20);
  while (pos + 32 <= text.size()) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + pos));
    const __m256i stop =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                        _mm256_cmpgt_epi8(space, v));
    // The mask has one bit per byte in text order, so its lowest set bit is the first stop byte.
    // __builtin_ctz is undefined for 0, which the test excludes.
    if (const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(stop)))
      return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 32;
  }
  return pos;
}

// Looked up once at start-up. A reader run from another file's static initialisation may still see
// false; it then takes the narrower loops, with the same result.
const bool strings_avx2 = detail::cpu_has_avx2();

}  // namespace
#endif

// Returns the index of the first stop byte at or after `pos`, or the text's size. The wide loops
// only shorten the way: whichever of them run, the byte loop at the end settles the same place.
std::size_t JsonReader::plain_run_end(std::size_t pos) const {
  // Thirty-two (with AVX2), sixteen or eight bytes at a time while none is a quote, a backslash,
  // a control character or part of a multi-byte character: a file sent as base64 is tens of
  // megabytes of such bytes.
#if defined(__x86_64__)
  if (strings_avx2) {
    pos = plain_run_end_avx2(text_, pos);
    // With 32 bytes still left, the wide loop can only have ended on a stop byte. Nearer the end
    // either reason is possible, so the narrower loops look again from the same place.
    if (pos + 32 <= text_.size()) return pos;
  }
#endif
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (pos + 16 <= text_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos));
      // Signed, so bytes from 0x80 up are below the space too.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(stop)) {
        pos += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        // `pos` is now on the stop byte, and both loops below end on it at once.
        break;
      }
      pos += 16;
    }
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (pos + 8 <= text_.size()) {
    std::uint64_t w;
    std::memcpy(&w, text_.data() + pos, 8);
    const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    // Tests eight bytes together. After the xor a matching byte is zero, and subtracting 1 borrows
    // into its high bit; the third term does the same for bytes below 0x20, and the last catches
    // bytes from 0x80 up. A borrow can mark a neighbour wrongly, but only when a real stop byte
    // caused it, so the yes or no for the block is exact. The byte loop then finds the place,
    // which keeps byte order out of it.
    const std::uint64_t stop =
        ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w) | w;
    if ((stop & highs) != 0) break;
    pos += 8;
  }
  while (pos < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[pos]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos;
  }
  return pos;
}

// Copies or, with a null `out`, only checks the string up to its end or next escape. True means
// the closing quote has been passed; false leaves the cursor on a backslash for the caller to
// handle.
bool JsonReader::read_plain_part(std::string* out) {
  for (;;) {
    const std::size_t run = pos_;
    pos_ = plain_run_end(pos_);
    if (out) out->append(text_, run, pos_ - run);
    if (pos_ >= text_.size()) {
      pos_ = text_.size();
      fail_syntax("EOF while parsing a string");
    }
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      const std::size_t start = pos_;
      if (!utf8_next(text_, pos_)) {
        // utf8_next may have moved the cursor, and the failure should point at the first byte of
        // the bad sequence.
        pos_ = start;
        fail_syntax("invalid unicode code point");
      }
      if (out) out->append(text_, start, pos_ - start);
      continue;
    }
    if (c < 0x20) fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    return false;
  }
}

// The cursor has to be on the opening quote. The decoded text is appended, so a caller reusing a
// buffer clears it first, as read_key does.
void JsonReader::read_string(std::string& out) {
  ++pos_;  // opening quote
  while (!read_plain_part(&out)) {
    // An escape.
    ++pos_;
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
    const char e = text_[pos_];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Steps before each read: it starts with the cursor on the 'u' and ends on the fourth
        // digit, not past it. The shared ++pos_ after the switch then passes the last character of
        // every kind of escape.
        const auto hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            ++pos_;
            if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
            const int h = hex_value(text_[pos_]);
            if (h < 0) fail_syntax("invalid escape");
            v = v * 16 + static_cast<char32_t>(h);
          }
          return v;
        };
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_syntax("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 >= text_.size() || text_[pos_ + 1] != '\\' || text_[pos_ + 2] != 'u')
            fail_syntax("lone leading surrogate in hex escape");
          // Moves from the last digit of the first half to the 'u' of the second, where hex4
          // expects to start.
          pos_ += 2;
          const char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(out, cp);
        break;
      }
      default: fail_syntax("invalid escape");
    }
    ++pos_;
  }
}

bool JsonReader::skip_plain_string() {
  ++pos_;  // opening quote
  // On false the cursor is left at the escape, inside the string, so a caller wanting the decoded
  // text has to go back to the opening quote first.
  return read_plain_part(nullptr);
}

// The view points into key_scratch_ and holds only until the next key is read.
std::string_view JsonReader::read_key() {
  key_scratch_.clear();
  read_string(key_scratch_);
  return key_scratch_;
}

// Does not look at what follows the word: "truex" passes here and fails at the next separator or
// at expect_end.
void JsonReader::read_literal(std::string_view word) {
  for (const char c : word) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    if (text_[pos_] != c) fail_syntax("expected ident");
    ++pos_;
  }
}

// Returns true once the array is closed and its bracket passed. Otherwise any comma has been
// consumed and the cursor is where an element should start. `first` must be true only for the call
// right after '['.
bool JsonReader::array_next(bool first) {
  const int c = peek_nonws();
  if (first) {
    if (c == ']') {
      ++pos_;
      return true;
    }
    // Anything but ']' is left to whoever reads the element, the end of the text included.
    return false;
  }
  if (c == ',') {
    ++pos_;
    if (peek_nonws() == ']') fail_syntax("trailing comma");
    return false;
  }
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == -1) fail_syntax("EOF while parsing a list");
  fail_syntax("expected `,` or `]`");
}

// As array_next, but a false result also promises that the cursor is on the opening quote of a
// key, which read_string and read_key need.
bool JsonReader::object_next(bool first) {
  int c = peek_nonws();
  if (!first) {
    if (c == '}') {
      ++pos_;
      return true;
    }
    if (c == -1) fail_syntax("EOF while parsing an object");
    if (c != ',') fail_syntax("expected `,` or `}`");
    ++pos_;
    c = peek_nonws();
    if (c == '}') fail_syntax("trailing comma");
    if (c == -1) fail_syntax("EOF while parsing a value");
  } else if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == -1) fail_syntax("EOF while parsing an object");
  if (c != '"') fail_syntax("key must be a string");
  return false;
}

void JsonReader::expect_colon() {
  const int c = peek_nonws();
  if (c == ':') {
    ++pos_;
    return;
  }
  if (c == -1) fail_syntax("EOF while parsing an object");
  fail_syntax("expected `:`");
}

void JsonReader::expect_end() {
  // peek_nonws skips blanks, so whitespace after the value is accepted.
  if (peek_nonws() != -1) fail_syntax("trailing characters");
}

// Consumes what it describes: a scalar whole, a container only up to its opening bracket. Reading
// cannot sensibly go on afterwards, so it belongs on a path that ends in a failure.
std::string JsonReader::describe_here() {
  const int c = peek_nonws();
  std::string out;
  switch (c) {
    case '"': {
      std::string s;
      read_string(s);
      out = "string ";
      append_debug_string(out, s);
      return out;
    }
    case 't': read_literal("true"); return "boolean `true`";
    case 'f': read_literal("false"); return "boolean `false`";
    case 'n': read_literal("null"); return "null";
    case '[': ++pos_; return "sequence";
    case '{': ++pos_; return "map";
    case -1: fail_syntax("EOF while parsing a value");
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    const Number n = read_number();
    if (n.form == Number::Float) {
      out = "floating point `";
      append_shortest_double(out, n.f);
    } else {
      out = "integer `";
      if (n.form == Number::Unsigned)
        append_u64(out, n.u);
      else
        append_i64(out, n.i);
    }
    return out + "`";
  }
  fail_syntax("expected value");
}

void JsonReader::invalid_type(std::string_view expected) {
  // Described first, so the offset in fail_here lies behind the offending value. If that value is
  // itself malformed, its syntax error is thrown instead.
  std::string found = describe_here();
  fail_here(invalid_type_message(found, expected));
}

Json JsonReader::read_value() { return read_value_inner(); }

Json JsonReader::read_value_inner() {
  const int c = peek_nonws();
  switch (c) {
    case '{': {
      ++pos_;
      enter();
      Json obj = Json::object();
      auto& map = obj.get_ref<Json::object_t&>();
      for (bool first = true; !object_next(first); first = false) {
        std::string key;
        read_string(key);
        expect_colon();
        Json value = read_value_inner();
        // Looked up explicitly because emplace would keep the earlier entry: {"a":1,"a":2} has to
        // give 2.
        auto it = map.find(key);
        if (it == map.end()) {
          map.emplace(std::move(key), std::move(value));
          continue;
        }
        // A repeated key: the later wins, and a string lent from the earlier is not filled.
        if (lent_.target && holds_string(it->second, lent_.target)) lent_ = {};
        // This destroys the earlier value, so the check on the lent string has to come before it;
        // a target inside that value would be left dangling.
        it->second = std::move(value);
      }
      leave();
      return obj;
    }
    case '[': {
      ++pos_;
      enter();
      Json arr = Json::array();
      auto& vec = arr.get_ref<Json::array_t&>();
      for (bool first = true; !array_next(first); first = false) vec.push_back(read_value_inner());
      leave();
      return arr;
    }
    case '"': {
      // At most one string is lent at a time, and a `lendable_` of 0 turns lending off.
      if (lendable_ > 0 && !lent_.target) {
        const std::size_t start = pos_;
        if (skip_plain_string()) {
          // The cursor is past the closing quote, so both quotes come off: "abc" starting at 0
          // ends at 5 and has size 3.
          const std::size_t size = pos_ - start - 2;
          // Too short to lend, but free of escapes, so the raw text is already the value and is
          // copied in one piece.
          if (size < lendable_) return Json(std::string(text_.substr(start + 1, size)));
          // Filled once the whole body has been read, from the body's own buffer.
          Json v = Json(std::string());
          // nlohmann keeps a string on the heap behind a pointer, so this address stays good while
          // `v` is moved into its parent and the parent's storage grows.
          lent_ = {v.get_ptr<std::string*>(), start + 1, size};
          return v;
        }
        // An escape means the raw bytes differ from the value, so the string is read again from
        // its quote and decoded.
        pos_ = start;
      }
      std::string s;
      read_string(s);
      return Json(std::move(s));
    }
    case 't': read_literal("true"); return Json(true);
    case 'f': read_literal("false"); return Json(false);
    case 'n': read_literal("null"); return Json(nullptr);
    case -1: fail_syntax("EOF while parsing a value");
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    const Number n = read_number();
    if (n.form == Number::Unsigned) return Json(n.u);
    if (n.form == Number::Signed) return Json(n.i);
    return Json(n.f);
  }
  fail_syntax("expected value");
}

void JsonReader::skip_string_raw() {
  // Checks the form of escapes and refuses control characters, but keeps no text. Unlike
  // read_string it does not look at UTF-8 sequences or at the pairing of surrogates.
  ++pos_;
  for (;;) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
      const char e = text_[pos_];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          ++pos_;
          if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
          if (hex_value(text_[pos_]) < 0) fail_syntax("invalid escape");
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                 e != 't') {
        fail_syntax("invalid escape");
      }
    }
    // Passes an ordinary byte or the last character of an escape, so an escaped quote is never
    // taken for the end.
    ++pos_;
  }
}

// Loops instead of recursing: `open` holds one byte per nesting level, so deep input costs a
// little heap and no call stack. The outer loop takes one value, the inner one whatever
// punctuation follows it.
void JsonReader::skip_value() {
  std::string open;  // the brackets still open; no depth limit here
  for (;;) {
    // A value.
    int c = peek_nonws();
    bool scalar = true;
    switch (c) {
      case '{':
        ++pos_;
        if (peek_nonws() == '}') {
          ++pos_;
          // `scalar` stays true: an empty container is a finished value and goes straight to the
          // inner loop.
          break;
        }
        if (peek_nonws() == -1) fail_syntax("EOF while parsing an object");
        if (peek_nonws() != '"') fail_syntax("key must be a string");
        skip_string_raw();
        expect_colon();
        open += '{';
        // The first key and its colon are already passed, so the next turn of the outer loop reads
        // that member's value.
        scalar = false;
        break;
      case '[':
        ++pos_;
        if (peek_nonws() == ']') {
          ++pos_;
          break;
        }
        open += '[';
        scalar = false;
        break;
      case '"': skip_string_raw(); break;
      case 't': read_literal("true"); break;
      case 'f': read_literal("false"); break;
      case 'n': read_literal("null"); break;
      case -1: fail_syntax("EOF while parsing a value");
      default:
        if (c != '-' && !is_digit(c)) fail_syntax("expected value");
        scan_number_grammar();
    }
    if (!scalar) continue;
    // After a value: close what ends here, or go on to the next element or member.
    for (;;) {
      // In [{"a":1}] the 1 is followed by '}', which pops the object, then by ']', which pops the
      // array; with nothing open the whole value is passed.
      if (open.empty()) return;
      const bool in_object = open.back() == '{';
      c = peek_nonws();
      if (c == ',') {
        ++pos_;
        const int n = peek_nonws();
        if (n == (in_object ? '}' : ']')) fail_syntax("trailing comma");
        if (in_object) {
          if (n == -1) fail_syntax("EOF while parsing a value");
          if (n != '"') fail_syntax("key must be a string");
          skip_string_raw();
          expect_colon();
        }
        // Leaves the inner loop only; the outer one reads the next element or member value.
        break;
      }
      if (c == (in_object ? '}' : ']')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c == -1) fail_syntax(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
      fail_syntax(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

Result<Json> parse_json_value_body(std::string_view body) {
  JsonReader r(body);
  try {
    Json v = r.read_value();
    r.expect_end();
    return v;
  } catch (const JsonReadFailure& f) {
    return fail(AppError::validation(json_failure_text(f, body)));
  }
}

// Takes the body by value because its buffer may end up inside the result. Apart from that it
// accepts and refuses the same texts as parse_json_value_body.
Result<Json> parse_json_value_owned(std::string body) {
  JsonReader r(body);
  // Only a string that is most of the body: the body's buffer then becomes that string.
  r.lendable_ = std::max<std::size_t>(body.size() / 2, 1 << 20);
  try {
    Json v = r.read_value();
    r.expect_end();
    // Waits for expect_end, because a failure up to there still needs the body intact to work out
    // its line and column.
    if (const auto lent = r.lent_; lent.target) {
      // The string lies inside the same buffer it is moved to the front of, so the ranges can
      // overlap and memcpy would not do. From here on the reader's view no longer matches the
      // text, so `r` must not read again.
      std::memmove(body.data(), body.data() + lent.offset, lent.size);
      body.resize(lent.size);
      *lent.target = std::move(body);
    }
    return v;
  } catch (const JsonReadFailure& f) {
    return fail(AppError::validation(json_failure_text(f, body)));
  }
}

const Json& member_or_null(const Json& v, std::string_view name) {
  // One shared null gives a missing member something to refer to. A reference to a found member
  // lives only as long as `v`.
  static const Json null_value;
  if (!v.is_object()) return null_value;
  const auto& obj = v.get_ref<const Json::object_t&>();
  const auto it = obj.find(std::string(name));
  return it == obj.end() ? null_value : it->second;
}

// ---- writer ----

void JsonWriter::newline() {
  // has_items_ has one entry per open container, so its size is the depth: two spaces for each.
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void JsonWriter::open(char c) {
  out_ += c;
  // Each open needs its close, which reads and removes this flag.
  has_items_.push_back(false);
}

void JsonWriter::close(char c) {
  const bool had = has_items_.back();
  has_items_.pop_back();
  // Comes after the pop, so the bracket lines up with the parent's level. An empty container gets
  // no line break and stays [] or {}.
  if (pretty_ && had) newline();
  out_ += c;
}

void JsonWriter::element() {
  // To be called before each array element. The flag says whether one came before, so the first
  // gets no comma.
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline();
}

void JsonWriter::key(std::string_view name) {
  // Writes the separator itself, so an object member needs key() and then its value, with no
  // element() call of its own.
  element();
  string(name);
  out_ += pretty_ ? ": " : ":";
}

void JsonWriter::unsigned_number(std::uint64_t v) { append_u64(out_, v); }
void JsonWriter::signed_number(std::int64_t v) { append_i64(out_, v); }

void JsonWriter::float_number(double v) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  append_shortest_double(out_, v);
}

void JsonWriter::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t run = pos;
    while (pos < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++pos;
    }
    out_.append(s, run, pos - run);
    if (pos >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      // A valid character is copied as it is and an ill-formed sequence becomes U+FFFD, so the
      // output is valid UTF-8 whatever comes in.
      const std::size_t start = pos;
      if (utf8_next(s, pos))
        out_.append(s, start, pos - start);
      else
        out_ += "\xEF\xBF\xBD";
      continue;
    }
    ++pos;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xf];
    }
  }
  out_ += '"';
}

void JsonWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: null(); break;
    case Json::value_t::boolean: boolean(v.get<bool>()); break;
    case Json::value_t::number_unsigned: unsigned_number(v.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: signed_number(v.get<std::int64_t>()); break;
    case Json::value_t::number_float: float_number(v.get<double>()); break;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v.get_ref<const Json::array_t&>()) {
        element();
        value(e);
      }
      end_array();
      break;
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string write_json_value(const Json& v, bool pretty) {
  std::string out;
  JsonWriter w(out, pretty);
  w.value(v);
  return out;
}

namespace {

// Past the string opening at `p` (on its '"'): false when it is not closed.
bool skip_string(std::string_view t, std::size_t& p) {
  for (std::size_t from = p + 1;;) {
    const std::size_t q = t.find('"', from);
    if (q == std::string_view::npos) return false;
    // Counts the backslashes right before the quote, without going back past the opening one. An
    // even number are escapes of each other and the quote closes the string; an odd number leaves
    // one that escapes it, and the search goes on.
    std::size_t slashes = 0;
    while (slashes < q - p - 1 && t[q - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) {
      p = q + 1;
      return true;
    }
    from = q + 1;
  }
}

// Past one compact value at `p`, stopping on the ',' or closing bracket after it.
bool skip_compact_value(std::string_view t, std::size_t& p) {
  // Both kinds of bracket share one count and scalars are passed byte by byte: this finds where a
  // value ends and does not check that it is valid JSON.
  const std::size_t start = p;
  int depth = 0;
  while (p < t.size()) {
    const char c = t[p];
    if (c == '"') {
      if (!skip_string(t, p)) return false;
    } else if (c == '[' || c == '{') {
      ++depth;
      ++p;
    } else if (c == ']' || c == '}') {
      // This bracket closes the container around the value, so it is left for the caller.
      if (depth == 0) break;
      --depth;
      ++p;
    } else if (c == ',' && depth == 0) {
      break;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A blank outside a string means the text is not compact, and the caller has to take another
      // way.
      return false;
    } else {
      ++p;
    }
  }
  return depth == 0 && p > start;
}

}  // namespace

// With the names a and b, {"a":1,"b":"x"} appends [1,"x"]. It succeeds only for a compact object
// with exactly these members in this order; otherwise `out` gets its old length back and the
// result is false.
bool append_object_values(std::string& out, std::string_view t, std::span<const std::string_view> names) {
  const std::size_t kept = out.size();
  if (t.size() < 2 || t.front() != '{') return false;
  // The array form is never longer than the object: written in place, then cut to size.
  out.resize(kept + t.size());
  // Taken after the resize, which may move the buffer. For the same reason `t` must not be a view
  // into `out`.
  char* dst = out.data() + kept;
  *dst++ = '[';
  std::size_t p = 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // The length test comes first and covers the name, two quotes and the colon, which keeps the
    // indexing after it in range. Names are compared as raw bytes, so a key spelled with escapes
    // does not match.
    if (t.size() - p < name.size() + 3 || t[p] != '"' || t.compare(p + 1, name.size(), name) != 0 ||
        t[p + 1 + name.size()] != '"' || t[p + 2 + name.size()] != ':')
      break;
    p += name.size() + 3;
    const std::size_t value = p;
    // A comma has to follow each value but the last, and '}' the last, so a missing or additional
    // member ends the attempt.
    if (!skip_compact_value(t, p) || p >= t.size() || t[p] != (i + 1 < names.size() ? ',' : '}')) break;
    // The value and the separator after it: ',' stays, the closing brace becomes ']'.
    std::memcpy(dst, t.data() + value, p - value);
    dst += p - value;
    *dst++ = t[p] == ',' ? ',' : ']';
    ++p;
    // Text after the closing brace, even a newline, also counts as failure.
    if (i + 1 == names.size() && p == t.size()) {
      out.resize(static_cast<std::size_t>(dst - out.data()));
      return true;
    }
  }
  // With no names the loop never runs, so the empty object is turned into [] here.
  if (names.empty() && t == "{}") {
    *dst++ = ']';
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return true;
  }
  // Drops whatever was written before the mismatch.
  out.resize(kept);
  return false;
}

}  // namespace vrk::base
