/*
 * Brings together what is needed to show the combinations of products: the attribute groups with
 * their values, the combinations, and the images. The three lists stand side by side in
 * Combinations, and a combination refers to attributes and images by id number instead of holding
 * copies. Readers exist for the whole answer and for each kind of row, on the same Members tables.
 */
#pragma once
// Combinations of products with their attribute groups and the products' images.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct AttributeValue {
  std::uint64_t id = 0;
  std::string name;
  std::string color;  // shop data, shown as a swatch colour; never interpreted here
  friend bool operator==(const AttributeValue&, const AttributeValue&) = default;
};

// The values are nested in their group and have no group id of their own, so a value taken out of
// the vector no longer tells which group it came from.
struct AttributeGroup {
  std::uint64_t id = 0;
  std::string name;
  bool is_color = false;
  std::vector<AttributeValue> values;
  friend bool operator==(const AttributeGroup&, const AttributeGroup&) = default;
};

struct CombinationRow {
  std::uint64_t id = 0;
  std::uint64_t product_id = 0;
  std::string reference;
  // Kept as text, so leading zeros survive; a number would lose them.
  std::string ean13;
  // Equality works on the text: "1.5" and "1.500000" make two rows unequal although the amounts
  // agree.
  std::string price_impact;  // decimal text, kept as sent
  // Signed, unlike the ids, so a stock below zero such as -2 is kept as it is.
  std::int64_t quantity = 0;
  bool is_default = false;  // "default" on the wire
  std::vector<std::uint64_t> attribute_ids;
  std::vector<std::uint64_t> image_ids;
  friend bool operator==(const CombinationRow&, const CombinationRow&) = default;
};

struct ProductImage {
  std::uint64_t id = 0;
  std::uint64_t product_id = 0;
  std::uint32_t position = 0;
  bool cover = false;
  friend bool operator==(const ProductImage&, const ProductImage&) = default;
};

struct Combinations {
  std::vector<AttributeGroup> groups;
  std::vector<CombinationRow> combinations;
  std::vector<ProductImage> images;
  friend bool operator==(const Combinations&, const Combinations&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::AttributeValue> {
  using R = vrk::records::AttributeValue;
  static constexpr std::string_view name = "AttributeValue";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("color", &R::color, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::AttributeGroup> {
  using R = vrk::records::AttributeGroup;
  static constexpr std::string_view name = "AttributeGroup";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("isColor", &R::is_color, vrk::base::Required),
      member("values", &R::values, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::CombinationRow> {
  using R = vrk::records::CombinationRow;
  static constexpr std::string_view name = "CombinationRow";
  // "productId" and "imageIds" may be left out and then read as 0 and an empty list. A product_id
  // of 0 can therefore mean that none was sent. "default" is a reserved word in C++, hence the
  // different member name.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("productId", &R::product_id, vrk::base::Default),
      member("reference", &R::reference, vrk::base::Required),
      member("ean13", &R::ean13, vrk::base::Required),
      member("priceImpact", &R::price_impact, vrk::base::Required),
      member("quantity", &R::quantity, vrk::base::Required),
      member("default", &R::is_default, vrk::base::Required),
      member("attributeIds", &R::attribute_ids, vrk::base::Required),
      member("imageIds", &R::image_ids, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::ProductImage> {
  using R = vrk::records::ProductImage;
  static constexpr std::string_view name = "ProductImage";
  // Here "productId" is marked Required, unlike in a combination row, so an image does not fall
  // back to product 0.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("productId", &R::product_id, vrk::base::Required),
      member("position", &R::position, vrk::base::Required),
      member("cover", &R::cover, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::Combinations> {
  using R = vrk::records::Combinations;
  static constexpr std::string_view name = "Combinations";
  // An answer without "images" is accepted and gives an empty list, while "groups" and
  // "combinations" are expected even when they are empty.
  static constexpr auto list = std::tuple{
      member("groups", &R::groups, vrk::base::Required),
      member("combinations", &R::combinations, vrk::base::Required),
      member("images", &R::images, vrk::base::Default)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<Combinations> combinations_from_value(const vrk::base::Json& value);
vrk::base::Result<AttributeGroup> attribute_group_from_value(const vrk::base::Json& value);
vrk::base::Result<AttributeValue> attribute_value_from_value(const vrk::base::Json& value);
vrk::base::Result<CombinationRow> combination_row_from_value(const vrk::base::Json& value);
vrk::base::Result<ProductImage> product_image_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<Combinations> parse_combinations_body(std::string_view body);

}  // namespace vrk::records
