#pragma once
// Catalog edit operations the page sends: cell edits, category and text operations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk::records {

struct CellEdit {
  std::uint64_t id = 0;
  std::string column;
  std::string value;
  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

enum class CategoryMode : std::uint8_t { Add, Remove, Replace };
inline constexpr std::array<std::string_view, 3> category_mode_texts{"add", "remove", "replace"};

struct CategoryOp {
  CategoryMode mode = CategoryMode::Add;
  std::vector<std::uint64_t> categories;  // page order, repetitions kept
  std::optional<std::uint64_t> default_category;
  friend bool operator==(const CategoryOp&, const CategoryOp&) = default;
};

enum class TextMode : std::uint8_t { Template, Replace };
inline constexpr std::array<std::string_view, 2> text_mode_texts{"template", "replace"};

enum class TextField : std::uint8_t { Name, DescriptionShort, MetaTitle, MetaDescription, LinkRewrite };
inline constexpr std::array<std::string_view, 5> text_field_texts{
    "name", "descriptionShort", "metaTitle", "metaDescription", "linkRewrite"};

struct TextOp {
  TextMode mode = TextMode::Template;
  std::vector<TextField> fields;
  std::vector<std::uint64_t> langs;
  std::vector<std::pair<TextField, std::string>> templates;
  std::string search;
  std::string replace;
  bool case_sensitive = false;
  friend bool operator==(const TextOp&, const TextOp&) = default;
};

}  // namespace vrk::records
