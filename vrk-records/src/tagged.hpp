#pragma once
// Operations tagged by "kind": an object whose other members belong to the variant (the
// kind skipped as a foreign member), or an array whose first element is the kind and
// whose others are the variant's members in order.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vrk/base/record.hpp"

namespace vrk::records::detail {

template <class Variant, std::size_t I = 0>
base::Result<Variant> read_alternative(std::size_t kind, const base::Json& members) {
  if constexpr (I + 1 < std::variant_size_v<Variant>) {
    if (kind != I) return read_alternative<Variant, I + 1>(kind, members);
  }
  auto op = base::read_record<std::variant_alternative_t<I, Variant>>(members);
  if (!op) return base::fail(op.error());
  return Variant(std::in_place_index<I>, std::move(*op));
}

// `kinds` names the variant's alternatives in order; `name` the variant in the refusals.
template <class Variant, std::size_t N>
base::Result<Variant> read_tagged(const base::Json& value, const std::array<std::string_view, N>& kinds,
                                  std::string_view name) {
  static_assert(N == std::variant_size_v<Variant>);
  auto refusal = [](std::string m) { return base::fail(base::AppError::validation(std::move(m))); };
  const base::Json* tag = nullptr;
  base::Json rest;
  if (value.is_object()) {
    const auto it = value.find("kind");
    if (it == value.end()) return refusal("missing field `kind`");
    tag = &*it;
  } else if (value.is_array()) {
    if (value.empty()) return refusal("missing field `kind`");
    tag = &value[0];
    rest = base::Json::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
  } else {
    return refusal(base::invalid_type_message(base::describe_json(value),
                                              "internally tagged enum " + std::string(name)));
  }
  if (!tag->is_string())
    return refusal(base::invalid_type_message(base::describe_json(*tag), "variant identifier"));
  const auto& text = tag->get_ref<const std::string&>();
  std::size_t kind = N;
  for (std::size_t i = 0; i < N; ++i)
    if (kinds[i] == text) kind = i;
  if (kind == N) {
    std::string m = "unknown variant `" + text + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) m += (i ? ", `" : "`") + std::string(kinds[i]) + "`";
    return refusal(std::move(m));
  }
  return read_alternative<Variant>(kind, value.is_object() ? value : rest);
}

}  // namespace vrk::records::detail
