/*
 * Parses version texts and puts them in order, keeping numbers as digit strings so that no length
 * overflows. parse_semver cuts the text from its end: build metadata, then pre-release, then the
 * three numbers, each piece checked by the readers above it. compare_semver goes the other way,
 * from the major number down, and stops at the first difference. Pre-release and build lists share
 * one comparison.
 */
#include "platform/semver.hpp"

#include <algorithm>

namespace vrk::app::platform {

namespace {

bool semver_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return semver_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), semver_digit);
}

// One number of the three: digits, no leading zero but for 0 itself.
bool read_number(std::string_view s, std::string& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  out = s;
  return true;
}

// Dot-separated identifiers, none empty; pre-release numbers take no leading zero.
bool read_identifiers(std::string_view s, bool pre, std::vector<std::string>& out) {
  while (true) {
    const auto dot = s.find('.');
    // Without a dot, `dot` is npos and substr takes all that is left.
    const std::string_view id = s.substr(0, dot);
    // An empty piece covers "a..b", a trailing dot and an empty list, so "1.2.3-" fails here.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (pre && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Leading zeros go first, since build identifiers may carry them; then more digits means a larger
// number, and equal lengths compare as text. "007" against "12" becomes "7" against "12", sizes 1
// and 2, so it is less.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Numeric identifiers as numbers and below alphanumeric ones, others in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Identifier by identifier; a shorter list lower when the rest is equal.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto refused = [&](std::string_view why) {
    return std::unexpected("« " + std::string(text) + " » n'est pas une version sémantique (" +
                           std::string(why) + ")");
  };
  SemVer v;
  std::string_view rest = text;
  // Build metadata goes before the dash is looked for, as it may hold dashes itself: "1.0.0+a-b"
  // has build "a-b" and no pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!read_identifiers(rest.substr(plus + 1), false, v.build))
      return refused("métadonnées de build invalides");
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (!read_identifiers(rest.substr(dash + 1), true, v.pre)) return refused("pré-version invalide");
    rest = rest.substr(0, dash);
  }
  std::string* const parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return refused("majeur.mineur.correctif attendu");
    if (!read_number(rest.substr(0, dot), *parts[i])) return refused("majeur.mineur.correctif attendu");
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
  if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A pre-release is below the release of the same numbers.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // An empty list has size 0 and so ranks below any other: 1.0.0, then 1.0.0+9, then 1.0.0+10.
  return compare_lists(a.build, b.build);
}

}  // namespace vrk::app::platform
