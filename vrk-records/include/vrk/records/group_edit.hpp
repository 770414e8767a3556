#pragma once
// One edit of a customer group (argument `edit` of group_edit_preview), tagged by `kind`.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct GroupCreate {
  std::string name;
  std::string reduction;  // percent as decimal text, checked by the preview
  bool tax_included = false;
  bool show_prices = false;
  friend bool operator==(const GroupCreate&, const GroupCreate&) = default;
};
struct GroupUpdate {
  std::uint64_t id = 0;
  std::string name;
  std::string reduction;
  bool tax_included = false;
  bool show_prices = false;
  friend bool operator==(const GroupUpdate&, const GroupUpdate&) = default;
};
struct GroupDelete {
  std::uint64_t id = 0;
  std::uint64_t replacement = 0;  // receives the deleted group's customers
  friend bool operator==(const GroupDelete&, const GroupDelete&) = default;
};
// Kinds "create", "update", "delete", in this order.
using GroupEdit = std::variant<GroupCreate, GroupUpdate, GroupDelete>;

// An object with "kind" beside the kind's members (others ignored), or [kind, members in
// order…]; the error text is the reader's message. No value is checked here.
base::Result<GroupEdit> group_edit_arg(const base::Json& value);

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::GroupCreate> {
  using T = vrk::records::GroupCreate;
  static constexpr std::string_view name = "variant GroupEdit::Create";
  static constexpr auto list =
      std::tuple{member("name", &T::name), member("reduction", &T::reduction),
                 member("taxIncluded", &T::tax_included), member("showPrices", &T::show_prices)};
};

template <>
struct vrk::base::Members<vrk::records::GroupUpdate> {
  using T = vrk::records::GroupUpdate;
  static constexpr std::string_view name = "variant GroupEdit::Update";
  static constexpr auto list =
      std::tuple{member("id", &T::id), member("name", &T::name), member("reduction", &T::reduction),
                 member("taxIncluded", &T::tax_included), member("showPrices", &T::show_prices)};
};

template <>
struct vrk::base::Members<vrk::records::GroupDelete> {
  using T = vrk::records::GroupDelete;
  static constexpr std::string_view name = "variant GroupEdit::Delete";
  static constexpr auto list = std::tuple{member("id", &T::id), member("replacement", &T::replacement)};
};
