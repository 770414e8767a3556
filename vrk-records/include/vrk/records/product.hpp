#pragma once
// One product of the catalog as the module serves it, and a page of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

struct ProductRow {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::uint64_t category_id = 0;
  std::string category;
  vrk::base::Decimal price;
  vrk::base::Decimal wholesale_price;
  vrk::base::Decimal tax_rate;
  std::int64_t quantity = 0;
  std::string ean13;
  vrk::base::Decimal weight;
  bool active = false;
  std::string date_upd;
  std::uint64_t image_id = 0;  // 0: no image
  std::vector<std::uint64_t> category_ids;
  // Sent by modules from 1.5.0; 0 from older ones.
  vrk::base::Decimal ecotax;
  std::uint64_t default_combination_id = 0;  // 0: no combination
  vrk::base::Decimal default_impact;         // what the default combination adds, tax excluded
  vrk::base::Decimal default_ecotax;         // the default combination's own ecotax, 0: the product's
  friend bool operator==(const ProductRow&, const ProductRow&) = default;
};

struct ProductPage {
  std::vector<ProductRow> items;
  std::optional<std::uint64_t> next_after_id;
  std::optional<bool> has_more;
  std::optional<std::vector<std::uint64_t>> missing_ids;
  friend bool operator==(const ProductPage&, const ProductPage&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::ProductRow> {
  using R = vrk::records::ProductRow;
  static constexpr std::string_view name = "ProductRow";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("reference", &R::reference, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("categoryId", &R::category_id, vrk::base::Required),
      member("category", &R::category, vrk::base::Required),
      member("price", &R::price, vrk::base::Required),
      member("wholesalePrice", &R::wholesale_price, vrk::base::Required),
      member("taxRate", &R::tax_rate, vrk::base::Required),
      member("quantity", &R::quantity, vrk::base::Required),
      member("ean13", &R::ean13, vrk::base::Required),
      member("weight", &R::weight, vrk::base::Required),
      member("active", &R::active, vrk::base::Required),
      member("dateUpd", &R::date_upd, vrk::base::Required),
      member("imageId", &R::image_id, vrk::base::Default),
      member("categoryIds", &R::category_ids, vrk::base::Default),
      member("ecotax", &R::ecotax, vrk::base::Default),
      member("defaultCombinationId", &R::default_combination_id, vrk::base::Default),
      member("defaultImpact", &R::default_impact, vrk::base::Default),
      member("defaultEcotax", &R::default_ecotax, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::ProductPage> {
  using R = vrk::records::ProductPage;
  static constexpr std::string_view name = "ProductPage";
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required),
      member("nextAfterId", &R::next_after_id, vrk::base::Optional),
      member("hasMore", &R::has_more, vrk::base::Optional),
      member("missingIds", &R::missing_ids, vrk::base::Optional)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<ProductPage> product_page_from_value(const vrk::base::Json& value);
vrk::base::Result<ProductRow> product_row_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<ProductPage> parse_product_page_body(std::string_view body);

// From the reader's position on the body-text path; like every reader working on a
// JsonReader they throw its failure, which the body entries turn into the error.
inline void parse_product_row(vrk::base::JsonReader& reader, ProductRow& out) {
  vrk::base::Kind<ProductRow>::read_text(reader, out);
}
// Anything but an array, null included: "a sequence".
inline void parse_product_row_array(vrk::base::JsonReader& reader, std::vector<ProductRow>& out) {
  vrk::base::Kind<std::vector<ProductRow>>::read_text(reader, out);
}

}  // namespace vrk::records
