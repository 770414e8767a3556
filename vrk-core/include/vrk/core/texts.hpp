#pragma once
// Bulk text edits of product fields: templates, search and replace, slugs, limits.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/records/catalog_ops.hpp"

namespace vrk::core {

using records::TextField;
using records::TextOp;

// The field's label in messages ("Nom", …) and its length limit in characters, if any.
std::string_view text_field_label(TextField field);
std::optional<std::size_t> text_field_limit(TextField field);

// The texts a template may use, for one product in one language.
struct TemplateValues {
  std::string name;
  std::string manufacturer;
  std::string category;
  std::string reference;
  std::string price;
};

// The new text of a field and the alerts raised, in order. An empty text with the
// alert "… vide : ligne ignorée" means no plan line, alerts kept.
struct TextChange {
  std::string text;
  std::vector<std::string> alerts;
  friend bool operator==(const TextChange&, const TextChange&) = default;
};

std::optional<TextChange> plan_texts(TextField field, std::string_view current, const TextOp& op,
                                     const TemplateValues& values);

std::optional<std::string> replace_text(std::string_view text, std::string_view search,
                                        std::string_view replacement, bool case_sensitive);

struct Expanded {
  std::string text;
  std::vector<std::string> empty;  // placeholder names whose value was empty
  friend bool operator==(const Expanded&, const Expanded&) = default;
};
Expanded expand_placeholders(std::string_view template_text, const TemplateValues& values);

std::string slugify(std::string_view text);

}  // namespace vrk::core
