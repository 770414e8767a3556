#pragma once
// One product of the catalog as the module serves it, and a page of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/decimal.hpp"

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
