// The text index's prefix match on a product's columns. The index's tokenizer (unicode61)
// splits a text into runs of token characters, lower-cases ASCII and folds every other
// character one code point at a time: a letter or digit begins or continues a token, a
// diacritic only continues one, anything else separates. Each character outside ASCII is
// asked of that same tokenizer once per connection and kept, so a scan reads the texts
// with a plain loop and still finds exactly the tokens the index holds. Bytes that do not
// spell a code point in the shortest form are left to the tokenizer itself.
#include "words_match.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::store::detail {
namespace {

// How the index's tokenizer treats one code point outside ASCII.
struct CharClass {
  bool known = false;
  bool starts = false;     // begins a token (a letter or a digit)
  bool continues = false;  // continues one (also a diacritic)
  std::uint8_t folded_size = 0;
  std::array<char, 4> folded{};  // what the token holds for it
};

// The code point spelled at text[i] in the shortest UTF-8 form, and its size; none for any
// other bytes, a noncharacter the tokenizer reads as U+FFFD, or a sequence followed by a
// further continuation byte, which the tokenizer would read into the same character.
std::optional<std::pair<std::uint32_t, std::size_t>> read_utf8(std::string_view text, std::size_t i) {
  std::size_t next = i;
  const auto cp = vrk::base::utf8_next(text, next);
  if (!cp || *cp == 0xFFFE || *cp == 0xFFFF) return std::nullopt;
  if (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*cp), next - i};
}

bool ascii_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Words {
  std::vector<std::string> list;
  std::size_t longest = 0;
};

// The words still to find, as a bit each (a search has few words; more than 64 are left
// to the index).
struct Found {
  const Words& words;
  std::uint64_t missing;
  // `token`: the first bytes of one token, up to the longest word.
  void token(std::string_view token) {
    for (std::size_t k = 0; k < words.list.size(); ++k)
      if ((missing >> k & 1) && token.starts_with(words.list[k])) missing &= ~(std::uint64_t{1} << k);
  }
};

class Matcher {
 public:
  Matcher(fts5_tokenizer api, Fts5Tokenizer* tokenizer) : api_(api), tokenizer_(tokenizer) {}
  ~Matcher() { api_.xDelete(tokenizer_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Marks in `found` the words that begin a token of `text`; false when the tokenizer failed.
  bool scan(std::string_view text, Found& found) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string& token = token_;
    const std::size_t keep = found.words.longest;
    std::size_t i = 0;
    bool in_token = false;
    while (i < n) {
      const unsigned char b = s[i];
      if (b < 0x80) {
        if (ascii_token_char(b)) {
          if (!in_token) token.clear();
          in_token = true;
          if (token.size() < keep) token += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        } else if (in_token) {
          found.token(token);
          if (!found.missing) return true;
          in_token = false;
        }
        ++i;
        continue;
      }
      const auto read = read_utf8(text, i);
      if (!read) return with_tokenizer(text, found);
      const CharClass* c = char_class(read->first);
      if (!c) return false;
      i += read->second;
      if (in_token ? c->continues : c->starts) {
        if (!in_token) token.clear();
        in_token = true;
        for (std::size_t k = 0; k < c->folded_size && token.size() < keep; ++k) token += c->folded[k];
      } else if (in_token) {
        found.token(token);
        if (!found.missing) return true;
        in_token = false;
      }
    }
    if (in_token) found.token(token);
    return true;
  }

 private:
  // The tokens the tokenizer gives for `text`, through `on_token(bytes, end offset)`.
  template <class OnToken>
  bool tokenize(std::string_view text, OnToken on_token) {
    auto callback = [](void* ctx, int, const char* token, int size, int, int end) {
      return (*static_cast<OnToken*>(ctx))(std::string_view(token, static_cast<std::size_t>(size)), end);
    };
    const int rc = api_.xTokenize(tokenizer_, &on_token, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                  static_cast<int>(text.size()), callback);
    return rc == SQLITE_OK || rc == SQLITE_DONE;
  }

  bool with_tokenizer(std::string_view text, Found& found) {
    return tokenize(text, [&](std::string_view token, int) {
      found.token(token);
      return found.missing ? SQLITE_OK : SQLITE_DONE;
    });
  }

  // Asked of the tokenizer on its own ("c": does it begin a token?) and after a letter
  // ("ac": does it continue one, folded to what?).
  const CharClass* char_class(std::uint32_t cp) {
    CharClass& c = cp < 0x10000 ? basic_[cp] : others_[cp];
    if (c.known) return &c;
    std::string probe = "a";
    vrk::base::utf8_append(probe, static_cast<char32_t>(cp));
    const std::size_t size = probe.size() - 1;
    bool starts = false;
    if (!tokenize(std::string_view(probe).substr(1), [&](std::string_view, int) {
          starts = true;
          return SQLITE_OK;
        }))
      return nullptr;
    std::string first;
    int first_end = -1;
    if (!tokenize(probe, [&](std::string_view token, int end) {
          if (first_end < 0) {
            first = token;
            first_end = end;
          }
          return SQLITE_OK;
        }))
      return nullptr;
    c.starts = starts;
    c.continues = first_end == static_cast<int>(size + 1) && !first.empty() && first[0] == 'a';
    if (c.continues) {
      if (first.size() - 1 > c.folded.size()) return nullptr;
      c.folded_size = static_cast<std::uint8_t>(first.size() - 1);
      std::memcpy(c.folded.data(), first.data() + 1, c.folded_size);
    }
    // A character that begins a token but cannot continue one is not how the tokenizer works.
    if (c.starts && !c.continues) return nullptr;
    c.known = true;
    return &c;
  }

  fts5_tokenizer api_;
  Fts5Tokenizer* tokenizer_;
  std::string token_;
  std::vector<CharClass> basic_ = std::vector<CharClass>(0x10000);
  std::unordered_map<std::uint32_t, CharClass> others_;
};

std::string_view text_arg(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void delete_words(void* p) {
  delete static_cast<Words*>(p);
}

void read_words(std::string_view text, Words& words) {
  words = {};
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    words.longest = std::max(words.longest, word.size());
    words.list.emplace_back(word);
  }
}

// The words argument, read once per statement while SQLite keeps it.
const Words* words_of(sqlite3_context* ctx, sqlite3_value* arg) {
  if (auto* kept = static_cast<const Words*>(sqlite3_get_auxdata(ctx, 3))) return kept;
  auto words = std::make_unique<Words>();
  read_words(text_arg(arg), *words);
  sqlite3_set_auxdata(ctx, 3, words.release(), delete_words);
  if (auto* kept = static_cast<const Words*>(sqlite3_get_auxdata(ctx, 3))) return kept;
  // Not kept (an argument that varies from row to row): read for this call alone.
  thread_local Words scratch;
  read_words(text_arg(arg), scratch);
  return &scratch;
}

void words_match_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* matcher = static_cast<Matcher*>(sqlite3_user_data(ctx));
  const Words* words = words_of(ctx, argv[argc - 1]);
  if (words->list.size() > 64) return sqlite3_result_error(ctx, "kvr_words_match: trop de mots", -1);
  if (words->list.empty()) return sqlite3_result_int(ctx, 1);
  Found found{*words,
              words->list.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << words->list.size()) - 1};
  for (int k = 0; k + 1 < argc && found.missing; ++k)
    if (!matcher->scan(text_arg(argv[k]), found))
      return sqlite3_result_error(ctx, "kvr_words_match: découpage impossible", -1);
  sqlite3_result_int(ctx, found.missing ? 0 : 1);
}

}  // namespace

Status register_words_match(Database& db) {
  sqlite3* h = db.handle();
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
    return vrk::base::fail(db.last_error());
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api) return vrk::base::fail(db.error("index plein texte indisponible"));
  void* context = nullptr;
  fts5_tokenizer tokenizer{};
  Fts5Tokenizer* instance = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &context, &tokenizer) != SQLITE_OK ||
      tokenizer.xCreate(context, nullptr, 0, &instance) != SQLITE_OK)
    return vrk::base::fail(db.error("découpeur du texte indisponible"));
  auto* matcher = new Matcher(tokenizer, instance);
  const int rc = sqlite3_create_function_v2(
      h, "kvr_words_match", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, matcher,
      words_match_sql, nullptr, nullptr, [](void* p) { delete static_cast<Matcher*>(p); });
  // On failure SQLite has already called the destructor.
  if (rc != SQLITE_OK) return vrk::base::fail(db.last_error());
  return {};
}

}  // namespace vrk::store::detail
