/*
 * Plans the new text of one product field, by search and replace or from a template, and collects
 * alerts about the result. plan_texts chooses the way, turns the result into a slug for the URL
 * field, then tests it for emptiness and length. It returns nothing if there is no change to make.
 * Lengths are counted in characters, while searching works on UTF-8 bytes.
 */
#include "vrk/core/texts.hpp"

#include <array>
#include <utility>

#include "unicode.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::core {

using detail::char_count;
using detail::trim_space;

std::string_view text_field_label(TextField field) {
  // Indexed by the field's numeric value, so this order must follow that of TextField.
  static constexpr std::array<std::string_view, 5> labels{
      "Nom", "Description courte", "Meta title", "Meta description", "URL simplifiée"};
  return labels[static_cast<std::size_t>(field)];
}

std::optional<std::size_t> text_field_limit(TextField field) {
  switch (field) {
    case TextField::Name: return 128;
    case TextField::MetaTitle: return 70;
    case TextField::MetaDescription: return 160;
    case TextField::DescriptionShort:
    case TextField::LinkRewrite: break;
  }
  return std::nullopt;
}

// Nothing is returned when the search text is empty or not found. Without case sensitivity,
// matches are located in a lower-cased copy and cut out of the given text, which keeps the case of
// everything around them.
std::optional<std::string> replace_text(std::string_view text, std::string_view search,
                                        std::string_view replacement, bool case_sensitive) {
  if (search.empty()) return std::nullopt;
  auto exact = [&]() -> std::optional<std::string> {
    if (text.find(search) == std::string_view::npos) return std::nullopt;
    return detail::replace_all(text, search, replacement);
  };
  if (case_sensitive) return exact();

  const std::string lower = detail::to_lower_full(text);
  const std::string lower_search = detail::to_lower_full(search);
  // Lower-casing may change the byte length, and offsets in the copy would then point to the wrong
  // place in the text.
  if (lower.size() != text.size() || lower.find(lower_search) == std::string::npos) return exact();

  // Same byte length: the spans found in the lower-cased text map onto the given text,
  // provided they fall on character boundaries there; otherwise match exactly.
  auto boundary = [&](std::size_t i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
    return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  };
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = lower.find(lower_search, pos)) != std::string::npos;
       pos = hit + lower_search.size()) {
    // A single hit inside a character discards the partial result and restarts with exact
    // matching.
    if (!boundary(hit) || !boundary(hit + lower_search.size())) return exact();
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
  }
  out.append(text.substr(pos));
  return out;
}

Expanded expand_placeholders(std::string_view template_text, const TemplateValues& values) {
  const std::array<std::pair<std::string_view, const std::string*>, 5> order{{
      {"name", &values.name},
      {"manufacturer", &values.manufacturer},
      {"category", &values.category},
      {"price", &values.price},
      {"reference", &values.reference},
  }};
  Expanded out;
  std::string text(template_text);
  for (const auto& [name, value] : order) {
    const std::string placeholder = "{" + std::string(name) + "}";
    if (text.find(placeholder) == std::string::npos) continue;
    const std::string_view trimmed = trim_space(*value);
    text = detail::replace_all(text, placeholder, trimmed);
    // An empty value is noted only when the template uses it, since unused placeholders are
    // skipped above.
    if (trimmed.empty()) out.empty.emplace_back(name);
  }
  // An empty value can leave two spaces side by side, so spacing is tidied after all replacements.
  out.text = detail::collapse_space(text);
  return out;
}

// Each character becomes one ASCII letter, digit or dash, and the dashes are squeezed at the end:
// "Crème brûlée 2" gives creme-brulee-2. Accented letters outside the list, and bytes that do not
// decode, become dashes.
std::string slugify(std::string_view text) {
  const std::string lower = detail::to_lower_full(text);
  std::string mapped;
  mapped.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const auto cp = base::utf8_next(lower, pos);
    char c = '-';
    if (cp && ((*cp >= U'a' && *cp <= U'z') || (*cp >= U'0' && *cp <= U'9'))) {
      c = static_cast<char>(*cp);
    } else if (cp) {
      switch (*cp) {
        case U'à': case U'á': case U'â': case U'ä': c = 'a'; break;
        case U'ç': c = 'c'; break;
        case U'è': case U'é': case U'ê': case U'ë': c = 'e'; break;
        case U'í': case U'î': case U'ï': c = 'i'; break;
        case U'ñ': c = 'n'; break;
        case U'ó': case U'ô': case U'ö': c = 'o'; break;
        case U'ù': case U'ú': case U'û': case U'ü': c = 'u'; break;
        default: break;
      }
    }
    mapped += c;
  }
  return detail::squeeze_separator(mapped, '-');
}

std::optional<TextChange> plan_texts(TextField field, std::string_view current, const TextOp& op,
                                     const TemplateValues& values) {
  TextChange change;
  if (op.mode == records::TextMode::Replace) {
    auto replaced = replace_text(current, op.search, op.replace, op.case_sensitive);
    if (!replaced) return std::nullopt;
    change.text = std::move(*replaced);
  } else {
    const std::pair<TextField, std::string>* chosen = nullptr;
    // The first template for the field wins; a field without one is left unchanged.
    for (const auto& pair : op.templates) {
      if (pair.first == field) {
        chosen = &pair;
        break;
      }
    }
    if (!chosen) return std::nullopt;
    Expanded expanded = expand_placeholders(chosen->second, values);
    change.text = std::move(expanded.text);
    for (const auto& name : expanded.empty) change.alerts.push_back("{" + name + "} vide");
  }
  // Done before the checks, so that alerts and the comparison with the current text apply to the
  // slug.
  if (field == TextField::LinkRewrite) change.text = slugify(change.text);

  const std::string_view label = text_field_label(field);
  // A name or URL may not end up empty: the change is returned with an alert and no text, so the
  // caller can show why the row is skipped. Other fields may be emptied.
  if (trim_space(change.text).empty() && (field == TextField::Name || field == TextField::LinkRewrite)) {
    change.alerts.push_back(std::string(label) + " vide : ligne ignorée");
    change.text.clear();
    return change;
  }
  if (const auto limit = text_field_limit(field)) {
    const std::size_t n = char_count(change.text);
    // Too long is just an alert; the text is not cut.
    if (n > *limit)
      change.alerts.push_back(std::string(label) + " trop long (" + std::to_string(n) + " / " +
                              std::to_string(*limit) + ")");
  }
  // An unchanged text gives nothing, even if it raised alerts above.
  if (change.text == current) return std::nullopt;
  return change;
}

}  // namespace vrk::core
