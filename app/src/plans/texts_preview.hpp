#pragma once
// The products' texts read live from the shop: the shop's languages, and the bulk text
// edit (templates or search and replace) that leaves a plan of kind "texts".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/texts.hpp"

namespace vrk::app {

struct ShopSession;

// Display lines of the text preview; the plan keeps every change.
inline constexpr std::size_t text_display_lines = 1500;
// Products asked per get_texts call.
inline constexpr std::size_t texts_chunk = 500;

struct TextDiff {
  vrk::records::TextField field = vrk::records::TextField::Name;
  std::string before;
  std::string after;
  std::uint64_t length = 0;  // characters of `after`
  std::optional<std::uint64_t> limit;
  friend bool operator==(const TextDiff&, const TextDiff&) = default;
};

// One product in one language.
struct TextLine {
  std::uint64_t id = 0;
  std::string reference;
  std::string name;
  std::string lang;  // the language's iso, empty when the shop did not list it
  std::vector<TextDiff> diffs;
  std::vector<std::string> alerts;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

// The texts one chosen language gets.
struct LangTexts {
  std::string lang;  // the language's iso
  std::uint64_t texts = 0;
  friend bool operator==(const LangTexts&, const LangTexts&) = default;
};

struct TextsPreview {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t texts = 0;
  std::uint64_t products = 0;
  std::uint64_t too_long_title = 0;
  std::uint64_t too_long_description = 0;
  std::uint64_t empty_variable = 0;
  std::uint64_t blocked = 0;
  std::vector<LangTexts> by_lang;  // the chosen languages, in the shop's order
  std::vector<TextLine> lines;
};

// The ids once each, in the order of their first occurrence.
std::vector<std::uint64_t> unique_ids(std::span<const std::uint64_t> ids);

// The shop's languages, in the shop's order.
vrk::base::Result<std::vector<vrk::records::Language>> texts_languages(ShopSession& shop);

// "12,00 €": the price with tax, rounded half to even to the cent.
vrk::base::Result<std::string> price_with_tax_text(const vrk::base::Decimal& price,
                                                   const vrk::base::Decimal& tax_rate);

// Fetches the texts, computes the new ones, stores the plan and answers.
vrk::base::Result<TextsPreview> texts_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                              vrk::records::TextOp op);
std::string texts_plan_to_json(const TextsPreview& preview);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::TextDiff> {
  using T = vrk::app::TextDiff;
  static constexpr std::string_view name = "TextDiff";
  static constexpr auto list =
      std::tuple{member("field", &T::field), member("before", &T::before), member("after", &T::after),
                 member("length", &T::length), member("limit", &T::limit)};
};

template <>
struct vrk::base::Members<vrk::app::TextLine> {
  using T = vrk::app::TextLine;
  static constexpr std::string_view name = "TextLine";
  static constexpr auto list =
      std::tuple{member("id", &T::id),     member("reference", &T::reference), member("name", &T::name),
                 member("lang", &T::lang), member("diffs", &T::diffs),         member("alerts", &T::alerts)};
};

template <>
struct vrk::base::Members<vrk::app::LangTexts> {
  using T = vrk::app::LangTexts;
  static constexpr std::string_view name = "LangTexts";
  static constexpr auto list = std::tuple{member("lang", &T::lang), member("texts", &T::texts)};
};

template <>
struct vrk::base::Members<vrk::app::TextsPreview> {
  using T = vrk::app::TextsPreview;
  static constexpr std::string_view name = "TextsPreview";
  static constexpr auto list = std::tuple{member("planId", &T::plan_id),
                                          member("label", &T::label),
                                          member("texts", &T::texts),
                                          member("products", &T::products),
                                          member("tooLongTitle", &T::too_long_title),
                                          member("tooLongDescription", &T::too_long_description),
                                          member("emptyVariable", &T::empty_variable),
                                          member("blocked", &T::blocked),
                                          member("byLang", &T::by_lang),
                                          member("lines", &T::lines)};
};
