/*
 * Checks tracking numbers against carrier formats, finds the format that a carrier's name calls
 * for, and splits pasted lines into a designation, a tracking number and a recipient name. A
 * carrier name is folded to lower-case unaccented text and searched for the family names of one
 * ordered table, which pairs each family with a French description and one of the checks defined
 * further down. Pasted lines are cut by one shared splitter, so the field reader and the recipient
 * reader agree on which piece is which.
 */
#include "vrk/core/tracking.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "unicode.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::core {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool letter_or_digit(char c) {
  return digit(c) || letter(c);
}

bool all_digits(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), digit);
}

// Two letters, nine digits, two letters (XY123456789FR).
bool letters_digits_letters(std::string_view s) {
  if (s.size() != 13) return false;
  for (std::size_t i = 0; i < 13; ++i)
    if (!(i < 2 || i > 10 ? letter(s[i]) : digit(s[i]))) return false;
  return true;
}

// The folded form of one lower-cased character, appended.
void fold_char(std::string& out, char32_t cp) {
  struct Fold {
    char32_t from;
    char to;
  };
  // Lower-case forms are enough because fold_text lower-cases first. A letter or number outside
  // the table is kept as it is and anything else becomes one space, so "La-Poste" folds to "la
  // poste".
  static constexpr std::array<Fold, 20> accents{{
      {U'à', 'a'}, {U'á', 'a'}, {U'â', 'a'}, {U'ä', 'a'}, {U'ç', 'c'}, {U'è', 'e'}, {U'é', 'e'},
      {U'ê', 'e'}, {U'ë', 'e'}, {U'í', 'i'}, {U'î', 'i'}, {U'ï', 'i'}, {U'ó', 'o'}, {U'ô', 'o'},
      {U'ö', 'o'}, {U'ù', 'u'}, {U'ú', 'u'}, {U'û', 'u'}, {U'ü', 'u'}, {U'ÿ', 'y'},
  }};
  for (const auto& f : accents)
    if (f.from == cp) {
      out += f.to;
      return;
    }
  if (detail::is_alphabetic(cp) || detail::is_numeric(cp))
    base::utf8_append(out, cp);
  else
    out += ' ';
}

// The pieces of a line between ";" and TAB, trimmed, the empty ones dropped.
std::vector<std::string_view> paste_pieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The index runs one step past the last byte so that the end of the line closes the final piece.
  // Positions in the result count non-empty pieces: "a;;b" gives "a" at 0 and "b" at 1. The pieces
  // are views into the line and must not outlive it.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != ';' && line[i] != '\t') continue;
    const auto piece = detail::trim_space(line.substr(start, i - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = i + 1;
  }
  return pieces;
}

// The runs of non-white-space characters.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto cp = base::utf8_next(text, pos);
    // An ill-formed byte yields no character and so belongs to a word; it never separates two.
    const bool space = cp && base::is_unicode_space(*cp);
    if (space && in_word) out.push_back(text.substr(start, at - start));
    if (!space && !in_word) start = at;
    in_word = !space;
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

struct Family {
  std::array<std::string_view, 4> names;  // folded; the empty ones unused
  CarrierFormat format;
};

const std::array<Family, 8>& families() {
  // The order matters when a name holds several families, since carrier_tracking_format stops at
  // the first hit: "Colissimo DPD" gets the Colissimo format.
  static const std::array<Family, 8> list{{
      {{"chronopost"}, {"2 lettres, 9 chiffres, 2 lettres (XY123456789FR)", is_chronopost_number}},
      {{"colissimo", "la poste", "coliposte", "lettre suivie"},
       {"13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)", is_colissimo_number}},
      {{"mondial relay", "relais colis"}, {"8 à 12 chiffres", is_relay_number}},
      {{"ups"}, {"1Z suivi de 16 caractères", is_ups_number}},
      {{"dpd"}, {"14 chiffres", is_dpd_number}},
      {{"gls"}, {"11 ou 12 chiffres", is_gls_number}},
      {{"dhl"}, {"10 chiffres (ou JJD\u2026)", is_dhl_number}},
      {{"fedex", "tnt"}, {"9 à 15 chiffres", is_fedex_tnt_number}},
  }};
  return list;
}

}  // namespace

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = base::utf8_next(text, pos);
    if (!cp) {
      out += ' ';  // an ill-formed byte is no letter
      continue;
    }
    // One character at a time: the mapping of a character never depends on its neighbours.
    const std::string lower = detail::to_lower_full(text.substr(start, pos - start));
    std::size_t at = 0;
    while (at < lower.size()) {
      const auto l = base::utf8_next(lower, at);
      if (l)
        fold_char(out, *l);
      else
        out += ' ';
    }
  }
  return out;
}

std::optional<CarrierFormat> carrier_tracking_format(std::string_view carrier_name) {
  const std::string folded = fold_text(carrier_name);
  // Unused name slots are empty strings, and a search for an empty string succeeds at once;
  // without the skip every carrier would match the first family.
  for (const auto& family : families())
    for (auto name : family.names)
      if (!name.empty() && folded.find(name) != std::string::npos) return family.format;
  return std::nullopt;
}

bool is_chronopost_number(std::string_view s) {
  return letters_digits_letters(s);
}

bool is_colissimo_number(std::string_view s) {
  if (s.size() != 13) return false;
  if (digit(s[0]) && letter(s[1]) && std::all_of(s.begin() + 2, s.end(), digit)) return true;
  return letters_digits_letters(s);
}

bool is_relay_number(std::string_view s) {
  return all_digits(s, 8, 12);
}

bool is_ups_number(std::string_view s) {
  return s.size() == 18 && s.starts_with("1Z") && std::all_of(s.begin() + 2, s.end(), letter_or_digit);
}

bool is_dpd_number(std::string_view s) {
  return all_digits(s, 13, 15);
}

bool is_gls_number(std::string_view s) {
  return s.size() >= 8 && s.size() <= 12 && std::all_of(s.begin(), s.end(), letter_or_digit);
}

bool is_dhl_number(std::string_view s) {
  return all_digits(s, 10, 10) || s.starts_with("JJD");
}

bool is_fedex_tnt_number(std::string_view s) {
  return all_digits(s, 9, 15);
}

std::string tracking_key(std::string_view text) {
  return detail::to_upper_full(text);
}

PasteFields split_paste_fields(std::string_view line) {
  const auto pieces = paste_pieces(line);
  // Pieces after the second are left out here; paste_recipient_name reads them.
  if (pieces.size() >= 2) return {std::string(pieces[0]), std::string(pieces[1])};
  if (pieces.empty()) return {};
  // A kept piece is trimmed and not empty, so there is at least one word for front(). The
  // remaining words are joined without spaces: "ABC 6A 123 456" gives "ABC" and "6A123456".
  const auto parts = words(pieces[0]);
  PasteFields out;
  out.designation = std::string(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) out.tracking.append(parts[i]);
  return out;
}

bool looks_like_words(std::string_view piece) {
  std::size_t letters = 0, digits = 0, pos = 0;
  while (pos < piece.size()) {
    const auto cp = base::utf8_next(piece, pos);
    if (!cp) continue;
    // The range test must come before the cast: U+0130 cut down to one byte is 0x30, the digit 0,
    // and that letter would be counted as a digit.
    if (*cp < 0x80 && digit(static_cast<char>(*cp)))
      ++digits;
    else if (detail::is_alphabetic(*cp))
      ++letters;
  }
  // "Rue 12" passes with three letters against two digits, while "6A12345678901" fails with a
  // single letter.
  return letters >= 3 && digits < letters;
}

std::optional<std::string> paste_recipient_name(std::string_view line) {
  const auto pieces = paste_pieces(line);
  // The first two pieces are the designation and the tracking number of split_paste_fields, so the
  // search for a name begins at the third.
  for (std::size_t i = 2; i < pieces.size(); ++i)
    if (looks_like_words(pieces[i])) return std::string(pieces[i]);
  return std::nullopt;
}

bool customer_name_matches(std::string_view pasted_name, std::string_view last_name) {
  // Folding turns punctuation into spaces and collapsing evens them out, so "Dupont-Durand" is
  // found in "Jean  DUPONT DURAND". A last name with nothing left after this matches any pasted
  // name.
  const std::string last = detail::collapse_space(fold_text(last_name));
  if (last.empty()) return true;
  return detail::collapse_space(fold_text(pasted_name)).find(last) != std::string::npos;
}

}  // namespace vrk::core
