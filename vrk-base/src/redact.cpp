#include "vrk/base/redact.hpp"

#include <array>
#include <optional>

#include "vrk/base/utf8.hpp"

namespace vrk::base {
namespace {

constexpr std::string_view kTokenMark = "[jeton]";
constexpr std::string_view kEmail = "[e-mail]";

// Parameter names whose value is a secret whatever it looks like.
constexpr std::array<std::string_view, 5> kSecretNames = {"ws_key", "client_secret", "access_token",
                                                          "password", "secret"};

bool is_delimiter(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '<': case '>':
    // Query-string and percent-encoding boundaries, so a secret inside a URL is a word of its own.
    case '?': case '&': case '%':
      return true;
    default:
      return is_unicode_space(c);
  }
}

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool looks_like_token(std::string_view word) {
  if (word.size() < 32) return false;
  for (unsigned char c : word)
    if (!is_token_char(c)) return false;
  return true;
}

bool looks_like_email(std::string_view word) {
  const auto at = word.find('@');
  return at != std::string_view::npos && at != 0 && word.find('.', at + 1) != std::string_view::npos;
}

bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Where a secret parameter's value starts in `word`: after "name=" or "name:".
// `word.size()` when the word ends right after the separator or is the bare name.
std::optional<std::size_t> secret_value_start(std::string_view word) {
  for (auto name : kSecretNames) {
    for (std::size_t i = 0; i + name.size() <= word.size(); ++i) {
      if (i > 0 && is_name_char(word[i - 1])) continue;
      if (!iequals(word.substr(i, name.size()), name)) continue;
      const std::size_t end = i + name.size();
      if (end == word.size()) return end;
      if (word[end] == '=' || word[end] == ':') return end + 1;
    }
  }
  return std::nullopt;
}

bool only_separators(std::string_view word) {
  for (char c : word)
    if (c != ':' && c != '=') return false;
  return true;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // After a secret parameter's bare name, a ":" or "=" word arms the redaction of the next word;
  // any other word disarms it, so prose such as "secret introuvable" stays readable.
  enum class Secret { None, Named, Armed } secret = Secret::None;
  bool after_scheme = false;  // previous word was "bearer" or "basic"
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One piece: a word and the delimiter that ends it (none at the end of the text).
    const std::size_t start = pos;
    std::size_t word_end = text.size(), next = text.size();
    while (pos < text.size()) {
      const std::size_t at = pos;
      const auto cp = utf8_next(text, pos);
      if (cp && is_delimiter(*cp)) {
        word_end = at;
        next = pos;
        break;
      }
    }
    pos = next;
    const std::string_view word = text.substr(start, word_end - start);
    const std::string_view separator = text.substr(word_end, next - word_end);

    std::string replacement(word);
    Secret next_secret = Secret::None;
    if (word.empty()) {
      next_secret = secret;
    } else if (secret != Secret::None && only_separators(word)) {
      next_secret = Secret::Armed;
    } else if (looks_like_token(word) || after_scheme || secret == Secret::Armed) {
      replacement = kTokenMark;
    } else if (looks_like_email(word)) {
      replacement = kEmail;
    } else if (auto value = secret_value_start(word)) {
      if (*value < word.size())
        replacement = std::string(word.substr(0, *value)) + std::string(kTokenMark);
      else
        next_secret = (word.back() == ':' || word.back() == '=') ? Secret::Armed : Secret::Named;
    }
    after_scheme = iequals(word, "bearer") || iequals(word, "basic");
    secret = next_secret;
    out += replacement;
    out += separator;
  }
  return out;
}

}  // namespace vrk::base
