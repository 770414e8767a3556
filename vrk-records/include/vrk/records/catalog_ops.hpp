#pragma once
// Catalog edit operations the page sends: cell edits, category and text operations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct CellEdit {
  std::uint64_t id = 0;
  std::string column;
  std::string value;
  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

enum class CategoryMode : std::uint8_t { Add, Remove, Replace };

struct CategoryOp {
  CategoryMode mode = CategoryMode::Add;
  std::vector<std::uint64_t> categories;  // page order, repetitions kept
  std::optional<std::uint64_t> default_category;
  friend bool operator==(const CategoryOp&, const CategoryOp&) = default;
};

enum class TextMode : std::uint8_t { Template, Replace };

enum class TextField : std::uint8_t { Name, DescriptionShort, MetaTitle, MetaDescription, LinkRewrite };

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

// Readers of the command arguments; the error text is the reader's message.
base::Result<std::vector<CellEdit>> cell_edits_arg(const base::Json& value);
base::Result<CategoryOp> category_op_arg(const base::Json& value);
base::Result<TextOp> text_op_arg(const base::Json& value);
// Compact, every member present in member order; the plans' parameters.
std::string category_op_to_json(const CategoryOp& op);
std::string text_op_to_json(const TextOp& op);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::CategoryMode> {
  using E = vrk::records::CategoryMode;
  static constexpr std::array list = {std::pair{E::Add, std::string_view("add")},
                                      std::pair{E::Remove, std::string_view("remove")},
                                      std::pair{E::Replace, std::string_view("replace")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::TextMode> {
  using E = vrk::records::TextMode;
  static constexpr std::array list = {std::pair{E::Template, std::string_view("template")},
                                      std::pair{E::Replace, std::string_view("replace")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::TextField> {
  using E = vrk::records::TextField;
  static constexpr std::array list = {std::pair{E::Name, std::string_view("name")},
                                      std::pair{E::DescriptionShort, std::string_view("descriptionShort")},
                                      std::pair{E::MetaTitle, std::string_view("metaTitle")},
                                      std::pair{E::MetaDescription, std::string_view("metaDescription")},
                                      std::pair{E::LinkRewrite, std::string_view("linkRewrite")}};
};

template <>
struct vrk::base::Members<vrk::records::CellEdit> {
  using T = vrk::records::CellEdit;
  static constexpr std::string_view name = "CellEdit";
  static constexpr auto list =
      std::tuple{member("id", &T::id), member("column", &T::column), member("value", &T::value)};
};

template <>
struct vrk::base::Members<vrk::records::CategoryOp> {
  using T = vrk::records::CategoryOp;
  static constexpr std::string_view name = "CategoryOp";
  static constexpr auto list = std::tuple{member("mode", &T::mode), member("categories", &T::categories),
                                          member("defaultCategory", &T::default_category, Default)};
};

template <>
struct vrk::base::Members<vrk::records::TextOp> {
  using T = vrk::records::TextOp;
  static constexpr std::string_view name = "TextOp";
  static constexpr auto list =
      std::tuple{member("mode", &T::mode),
                 member("fields", &T::fields),
                 member("langs", &T::langs),
                 member("templates", &T::templates, Default),
                 member("search", &T::search, Default),
                 member("replace", &T::replace, Default),
                 member("caseSensitive", &T::case_sensitive, Default)};
};
