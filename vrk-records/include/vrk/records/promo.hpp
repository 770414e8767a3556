#pragma once
// Campaigns of specific prices, the groups and countries they may target, and the prices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrk/records/named_ref.hpp"

namespace vrk::records {

struct Campaign {
  std::string label;
  std::uint64_t count = 0;
  std::string from;
  std::string to;
  std::vector<std::uint64_t> group_ids;
  std::vector<std::uint64_t> country_ids;
  friend bool operator==(const Campaign&, const Campaign&) = default;
};

struct SpecificPriceRow {
  std::uint64_t id = 0;
  std::uint64_t product_id = 0;
  std::string reduction;  // decimal text, kept as sent
  std::string reduction_type;
  bool reduction_tax = false;
  std::string fixed_price;  // decimal text, kept as sent
  std::string from;
  std::string to;
  std::uint64_t group_id = 0;
  std::uint64_t country_id = 0;
  std::uint64_t from_quantity = 0;
  std::optional<std::string> campaign;
  std::optional<std::string> client_key;
  std::optional<std::string> spec;  // JSON text, never parsed here
  friend bool operator==(const SpecificPriceRow&, const SpecificPriceRow&) = default;
};

struct Promos {
  std::vector<Campaign> campaigns;
  std::vector<NamedRef> groups;
  std::vector<NamedRef> countries;
  std::vector<SpecificPriceRow> prices;
  friend bool operator==(const Promos&, const Promos&) = default;
};

}  // namespace vrk::records
