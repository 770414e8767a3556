#pragma once
// Combinations of products with their attribute groups and the products' images.

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::records {

struct AttributeValue {
  std::uint64_t id = 0;
  std::string name;
  std::string color;  // shop data, shown as a swatch colour; never interpreted here
  friend bool operator==(const AttributeValue&, const AttributeValue&) = default;
};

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
  std::string ean13;
  std::string price_impact;  // decimal text, kept as sent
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
