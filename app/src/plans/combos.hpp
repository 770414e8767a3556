#pragma once
// Combinations read live from the shop: one product's, the grid of many products', and
// the bulk edits of their values and of their own images, which leave plans of kinds
// "combos_bulk" and "combinations_images" (one line per product, field "combinations").

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"
#include "vrk/core/combos.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/records/combo_op.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

struct ShopSession;

// Products asked per get_combinations call.
inline constexpr std::size_t combinations_chunk = 500;

// get_combinations for all `product_ids`, 500 products at a time in list order, each
// answer handed to `take` as it comes; the first failure ends it, and so does `take`
// answering false (no failure then). No id, no request.
vrk::base::Status fetch_combinations_chunks(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                            const std::function<bool(vrk::records::Combinations&&)>& take);

// The combinations and images of all `product_ids`, asked 500 products at a time in list
// order; the groups are the last answer's. No id, no request.
vrk::base::Result<vrk::records::Combinations> fetch_product_combinations(
    ShopSession& shop, std::span<const std::uint64_t> product_ids);

struct CombinationsInfo {
  std::string reference;  // empty when the product is not cached
  std::string name;
  std::vector<vrk::records::AttributeGroup> groups;
  std::vector<vrk::records::CombinationRow> combinations;
  std::vector<vrk::records::ProductImage> images;
};

vrk::base::Result<CombinationsInfo> combinations_info(ShopSession& shop, std::uint64_t product_id);
std::string combinations_info_to_json(const CombinationsInfo& info);

struct ComboGridRow {
  std::uint64_t id = 0;
  std::uint64_t product_id = 0;
  std::string product_reference;
  std::string product_name;
  std::string label;
  std::vector<std::uint64_t> attribute_ids;
  std::string reference;
  std::string ean13;
  std::string price_impact;  // the shop's text
  std::string final_ttc;     // empty when the product is not cached
  std::int64_t quantity = 0;
  bool is_default = false;
  std::vector<std::uint64_t> image_ids;
  friend bool operator==(const ComboGridRow&, const ComboGridRow&) = default;
};

struct CombosGrid {
  std::vector<vrk::records::AttributeGroup> groups;
  std::vector<ComboGridRow> rows;
  std::uint64_t simple = 0;  // entries of the list without any combination, repeats included
  std::vector<vrk::records::ProductImage> images;
};

using ProductsById = std::unordered_map<std::uint64_t, vrk::store::SelectedProduct>;

vrk::base::Result<ComboGridRow> combo_grid_row(const vrk::records::CombinationRow& row,
                                               const ProductsById& products,
                                               std::span<const vrk::records::AttributeGroup> groups);
vrk::base::Result<CombosGrid> combos_grid(ShopSession& shop, std::span<const std::uint64_t> product_ids);
std::string combos_grid_to_json(const CombosGrid& grid);

// What an edit touches, which decides its display texts and its label.
enum class TouchedField : std::uint8_t { Stock, Impact, Reference, Ean13, Default };

vrk::core::ComboValues combo_values_from_row(const vrk::records::CombinationRow& row);
// One product's before and after arrays of objects as compact JSON texts, left open: "[{…},{…}"
// (empty before the first object).
using ComboTexts = std::pair<std::string, std::string>;
// Appends the before and after objects of one changed combination: "id" and the members
// whose JSON values differ, keys in byte order.
void append_combo_change(ComboTexts& texts, const vrk::core::ComboValues& before,
                         const vrk::core::ComboValues& after);
std::string combo_line_text(TouchedField field, const vrk::core::ComboValues& values);

// Product id -> its before and after arrays, objects in the order they were added.
using ComboProductMap = std::map<std::uint64_t, ComboTexts>;
std::vector<PlanChange> combination_plan_changes(ComboProductMap&& products);

// Below this many fetched combinations (or lines of an answer) one thread does it all.
inline constexpr std::size_t combos_per_stretch = 16384;

struct ComboPreviewLine {
  std::uint64_t id = 0;
  std::string product_reference;
  std::string label;
  std::string before;
  std::string after;
  friend bool operator==(const ComboPreviewLine&, const ComboPreviewLine&) = default;
};

struct CombosPlanAnswer {
  std::uint64_t plan_id = 0;
  std::string label;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t products = 0;
  std::uint64_t negative = 0;
  std::optional<std::string> blocked_reason;  // no plan stored, the slot untouched
  std::vector<ComboPreviewLine> lines;        // never cut
  // The lines' texts as the walk wrote them, in order, each ",{…}" per line, and how many
  // lines they hold: the answer's text takes them as they are while that is still the
  // number of lines (not written to the page as a member).
  std::vector<std::string> lines_text = {};
  std::size_t lines_in_text = 0;
};
// The lines written in `parts` stretches at once (0: as for the walk), or taken from
// `lines_text` when it holds them all.
std::string combos_plan_to_json(const CombosPlanAnswer& answer, std::size_t parts = 0);

// Each answer of the shop is walked in `parts` stretches (0: one per combos_per_stretch /
// 4, at most as many as the threads), on at most stretch_threads() threads, while the next
// answers are read; the stretches are joined in order. The default edit, which reads each
// product's first ticked combination, is walked on one thread once everything is read.
vrk::base::Result<CombosPlanAnswer> combos_preview(ShopSession& shop,
                                                   std::span<const std::uint64_t> product_ids,
                                                   std::span<const std::uint64_t> combo_ids,
                                                   const vrk::records::ComboOp& op, std::size_t parts = 0);

// Picked image ids per product (argument `images`).
using PickedImages = std::map<std::uint64_t, std::vector<std::uint64_t>>;
vrk::base::Result<PickedImages> picked_images_arg(const vrk::base::Json& value);

// The fetched images by id (the first of an id counts).
using ImageIndex = std::unordered_map<std::uint64_t, const vrk::records::ProductImage*>;
ImageIndex image_index(std::span<const vrk::records::ProductImage> images);

// The picked ids that are images of `product_id`, ascending, each once.
std::vector<std::uint64_t> product_image_filter(std::span<const std::uint64_t> picked,
                                                std::uint64_t product_id, const ImageIndex& images);
// "image 1, image 3" by position among the fetched images (whatever their product), "#{}"
// for an id the shop did not return, "aucune" for none.
std::string image_list_text(std::span<const std::uint64_t> ids, const ImageIndex& images);

vrk::base::Result<CombosPlanAnswer> combos_images_preview(ShopSession& shop,
                                                          std::span<const std::uint64_t> product_ids,
                                                          std::span<const std::uint64_t> combo_ids,
                                                          const PickedImages& images);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::CombinationsInfo> {
  using T = vrk::app::CombinationsInfo;
  static constexpr std::string_view name = "CombinationsInfo";
  static constexpr auto list =
      std::tuple{member("reference", &T::reference), member("name", &T::name), member("groups", &T::groups),
                 member("combinations", &T::combinations), member("images", &T::images)};
};

template <>
struct vrk::base::Members<vrk::app::ComboGridRow> {
  using T = vrk::app::ComboGridRow;
  static constexpr std::string_view name = "ComboGridRow";
  static constexpr auto list = std::tuple{member("id", &T::id),
                                          member("productId", &T::product_id),
                                          member("productReference", &T::product_reference),
                                          member("productName", &T::product_name),
                                          member("label", &T::label),
                                          member("attributeIds", &T::attribute_ids),
                                          member("reference", &T::reference),
                                          member("ean13", &T::ean13),
                                          member("priceImpact", &T::price_impact),
                                          member("finalTtc", &T::final_ttc),
                                          member("quantity", &T::quantity),
                                          member("default", &T::is_default),
                                          member("imageIds", &T::image_ids)};
};

template <>
struct vrk::base::Members<vrk::app::CombosGrid> {
  using T = vrk::app::CombosGrid;
  static constexpr std::string_view name = "CombosGrid";
  static constexpr auto list = std::tuple{member("groups", &T::groups), member("rows", &T::rows),
                                          member("simple", &T::simple), member("images", &T::images)};
};

template <>
struct vrk::base::Members<vrk::app::ComboPreviewLine> {
  using T = vrk::app::ComboPreviewLine;
  static constexpr std::string_view name = "ComboPreviewLine";
  static constexpr auto list =
      std::tuple{member("id", &T::id), member("productReference", &T::product_reference),
                 member("label", &T::label), member("before", &T::before), member("after", &T::after)};
};

template <>
struct vrk::base::Members<vrk::app::CombosPlanAnswer> {
  using T = vrk::app::CombosPlanAnswer;
  static constexpr std::string_view name = "CombosPlanAnswer";
  static constexpr auto list = std::tuple{member("planId", &T::plan_id),
                                          member("label", &T::label),
                                          member("changed", &T::changed),
                                          member("unchanged", &T::unchanged),
                                          member("products", &T::products),
                                          member("negative", &T::negative),
                                          member("blockedReason", &T::blocked_reason),
                                          member("lines", &T::lines)};
};
