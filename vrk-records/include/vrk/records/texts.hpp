#pragma once
// The texts of products in each shop language.

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::records {

struct Language {
  std::uint64_t id = 0;
  std::string iso;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};

// The texts are shop data, HTML included: kept as sent, never interpreted here.
struct ProductTexts {
  std::uint64_t id = 0;
  std::uint64_t lang_id = 0;
  std::string reference;
  std::string manufacturer;
  std::string category;
  std::string name;
  std::string description_short;
  std::string meta_title;
  std::string meta_description;
  std::string link_rewrite;
  friend bool operator==(const ProductTexts&, const ProductTexts&) = default;
};

struct TextsData {
  std::vector<Language> languages;
  std::vector<ProductTexts> items;
  friend bool operator==(const TextsData&, const TextsData&) = default;
};

}  // namespace vrk::records
