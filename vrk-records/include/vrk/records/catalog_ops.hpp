/*
 * Describes the edits the page can ask for on the catalog: single cells, the categories of
 * products, texts by template or by search and replace, and changes to the category tree. Each
 * argument reader turns a JSON value into one of these plain structs, or into an error, guided by
 * the Members and EnumTexts tables below. Category and text operations can also be written back as
 * JSON to serve as plan parameters. The order of members in the tables matters, both for that text
 * and for the array form of a tree edit.
 */
#pragma once
// Catalog edit operations the page sends: cell edits, category and text operations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// The new value is text whatever the column holds, and the column is a free string. The type alone
// therefore does not show that the column exists or that the value suits it.
struct CellEdit {
  std::uint64_t id = 0;
  std::string column;
  std::string value;
  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

enum class CategoryMode : std::uint8_t { Add, Remove, Replace };

// Since repetitions are kept, categories may be [3, 3, 5]: code that needs distinct ids has to
// remove the doubles itself. Equality follows order too, so [3, 5] and [5, 3] are different
// operations.
struct CategoryOp {
  CategoryMode mode = CategoryMode::Add;
  std::vector<std::uint64_t> categories;  // page order, repetitions kept
  // Empty means that no default category was given, which stays distinct from a given id, even 0.
  std::optional<std::uint64_t> default_category;
  friend bool operator==(const CategoryOp&, const CategoryOp&) = default;
};

enum class TextMode : std::uint8_t { Template, Replace };

enum class TextField : std::uint8_t { Name, DescriptionShort, MetaTitle, MetaDescription, LinkRewrite };

// One struct serves both modes, and nothing in it ties a member to the mode: templates, search and
// replace can all be filled at once. Code that uses it must look at mode first.
struct TextOp {
  TextMode mode = TextMode::Template;
  std::vector<TextField> fields;
  std::vector<std::uint64_t> langs;
  // Pairs in a vector keep the order of arrival and can hold the same field twice, which a map
  // would not.
  std::vector<std::pair<TextField, std::string>> templates;
  std::string search;
  std::string replace;
  bool case_sensitive = false;
  // Leaves out the texts whose template left a variable empty.
  bool skip_empty_variable = false;
  friend bool operator==(const TextOp&, const TextOp&) = default;
};

// One edit of the category tree, tagged by `kind`.
struct CategoryCreate {
  std::string name;
  std::uint64_t parent_id = 0;
  bool active = false;
  friend bool operator==(const CategoryCreate&, const CategoryCreate&) = default;
};
struct CategoryRename {
  std::uint64_t id = 0;
  std::string name;
  friend bool operator==(const CategoryRename&, const CategoryRename&) = default;
};
struct CategoryActive {
  std::vector<std::uint64_t> ids;
  bool active = false;
  friend bool operator==(const CategoryActive&, const CategoryActive&) = default;
};
struct CategoryMove {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::uint32_t position = 0;
  friend bool operator==(const CategoryMove&, const CategoryMove&) = default;
};
struct CategoryDelete {
  std::uint64_t id = 0;
  friend bool operator==(const CategoryDelete&, const CategoryDelete&) = default;
};
// Kinds "create", "rename", "active", "move", "delete", in this order.
using CategoryEdit =
    std::variant<CategoryCreate, CategoryRename, CategoryActive, CategoryMove, CategoryDelete>;

// Readers of the command arguments; the error text is the reader's message.
base::Result<std::vector<CellEdit>> cell_edits_arg(const base::Json& value);
base::Result<CategoryOp> category_op_arg(const base::Json& value);
base::Result<TextOp> text_op_arg(const base::Json& value);
// An object with "kind" beside the variant's members, or [kind, members in order…].
base::Result<CategoryEdit> category_edit_arg(const base::Json& value);
// Compact, every member present in member order; the plans' parameters.
std::string category_op_to_json(const CategoryOp& op);
std::string text_op_to_json(const TextOp& op);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::CategoryMode> {
  using E = vrk::records::CategoryMode;
  // The element type of the array is deduced from the entries, so they must all have one type. The
  // explicit std::string_view keeps each pair the same; a bare literal in one entry would stop the
  // deduction.
  static constexpr std::array list = {std::pair{E::Add, std::string_view("add")},
                                      std::pair{E::Remove, std::string_view("remove")},
                                      std::pair{E::Replace, std::string_view("replace")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::TextMode> {
  using E = vrk::records::TextMode;
  // "replace" is also a text of CategoryMode. The two do not clash, because each enum has its own
  // table.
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
  // Default lets a request leave out "defaultCategory", which then stays empty. On the way out
  // category_op_to_json still writes the member.
  static constexpr auto list = std::tuple{member("mode", &T::mode), member("categories", &T::categories),
                                          member("defaultCategory", &T::default_category, Default)};
};

template <>
struct vrk::base::Members<vrk::records::TextOp> {
  using T = vrk::records::TextOp;
  static constexpr std::string_view name = "TextOp";
  // Only mode, fields and langs have no Default mark.
  // {"mode":"template","fields":["name"],"langs":[1]} is read with no templates, empty search and
  // replace and both flags false, and text_op_to_json then writes all eight members.
  static constexpr auto list = std::tuple{member("mode", &T::mode),
                                          member("fields", &T::fields),
                                          member("langs", &T::langs),
                                          member("templates", &T::templates, Default),
                                          member("search", &T::search, Default),
                                          member("replace", &T::replace, Default),
                                          member("caseSensitive", &T::case_sensitive, Default),
                                          member("skipEmptyVariable", &T::skip_empty_variable, Default)};
};

// This is the first alternative of CategoryEdit, so a default-constructed edit is a create with an
// empty name and parent 0. The name below is not the kind: the kind on the wire is "create".
template <>
struct vrk::base::Members<vrk::records::CategoryCreate> {
  using T = vrk::records::CategoryCreate;
  static constexpr std::string_view name = "variant CategoryEdit::Create";
  static constexpr auto list =
      std::tuple{member("name", &T::name), member("parentId", &T::parent_id), member("active", &T::active)};
};

template <>
struct vrk::base::Members<vrk::records::CategoryRename> {
  using T = vrk::records::CategoryRename;
  static constexpr std::string_view name = "variant CategoryEdit::Rename";
  static constexpr auto list = std::tuple{member("id", &T::id), member("name", &T::name)};
};

// One flag goes to a whole list of ids: ["active", [4, 7], false] gives ids 4 and 7 with active
// false.
template <>
struct vrk::base::Members<vrk::records::CategoryActive> {
  using T = vrk::records::CategoryActive;
  static constexpr std::string_view name = "variant CategoryEdit::Active";
  static constexpr auto list = std::tuple{member("ids", &T::ids), member("active", &T::active)};
};

// In the array form the values are matched by place: ["move", 5, 2, 0] gives id 5, parent_id 2 and
// position 0. Swapping "id" and "parentId" in this list would still compile and would exchange the
// two numbers without an error, as both are plain integers.
template <>
struct vrk::base::Members<vrk::records::CategoryMove> {
  using T = vrk::records::CategoryMove;
  static constexpr std::string_view name = "variant CategoryEdit::Move";
  static constexpr auto list =
      std::tuple{member("id", &T::id), member("parentId", &T::parent_id), member("position", &T::position)};
};

template <>
struct vrk::base::Members<vrk::records::CategoryDelete> {
  using T = vrk::records::CategoryDelete;
  static constexpr std::string_view name = "variant CategoryEdit::Delete";
  static constexpr auto list = std::tuple{member("id", &T::id)};
};
