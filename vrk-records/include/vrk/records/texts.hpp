/*
 * Carries product texts together with the languages they are written in. TextsData holds both
 * lists, and an item names its language by lang_id, so a consumer looks that id up in languages.
 * The readers at the end check a parsed JSON value against the member tables and return a Result.
 */
#pragma once
// The texts of products in each shop language.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// The id is what ProductTexts::lang_id refers to; iso and name are there to describe the language.
struct Language {
  std::uint64_t id = 0;
  std::string iso;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};

// The texts are shop data, HTML included: kept as sent, never interpreted here.
struct ProductTexts {
  // The product's id, not an id of the text entry: a product with texts in 2 languages gives 2
  // items with the same id, so a lookup needs id and lang_id together.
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

// The types do not check that an item's lang_id occurs in languages; a consumer must cope with an
// id it cannot find.
struct TextsData {
  std::vector<Language> languages;
  std::vector<ProductTexts> items;
  friend bool operator==(const TextsData&, const TextsData&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::Members<vrk::records::Language> {
  using R = vrk::records::Language;
  static constexpr std::string_view name = "Language";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("iso", &R::iso, vrk::base::Required),
      member("name", &R::name, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::ProductTexts> {
  using R = vrk::records::ProductTexts;
  static constexpr std::string_view name = "ProductTexts";
  // A product without, say, a meta title still has to send the key, with an empty text, since the
  // whole table is marked Required.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("langId", &R::lang_id, vrk::base::Required),
      member("reference", &R::reference, vrk::base::Required),
      member("manufacturer", &R::manufacturer, vrk::base::Required),
      member("category", &R::category, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("descriptionShort", &R::description_short, vrk::base::Required),
      member("metaTitle", &R::meta_title, vrk::base::Required),
      member("metaDescription", &R::meta_description, vrk::base::Required),
      member("linkRewrite", &R::link_rewrite, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::TextsData> {
  using R = vrk::records::TextsData;
  static constexpr std::string_view name = "TextsData";
  static constexpr auto list = std::tuple{
      member("languages", &R::languages, vrk::base::Required),
      member("items", &R::items, vrk::base::Required)};
};

namespace vrk::records {

// Value path on both transports.
vrk::base::Result<TextsData> texts_data_from_value(const vrk::base::Json& value);
// Reads one language by itself, by the same table as the entries of TextsData.
vrk::base::Result<Language> language_from_value(const vrk::base::Json& value);
vrk::base::Result<ProductTexts> product_texts_from_value(const vrk::base::Json& value);

}  // namespace vrk::records
