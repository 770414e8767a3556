#pragma once
// The product import plan: every data row of an open file read by its mapping, matched
// with the cached catalog by reference or EAN13, and turned into an update with its
// before/after texts, the creation of an inactive product or combination, a missing row or
// an error with its French reason. Pure: the caller copies the catalog out of its caches.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/json.hpp"
#include "vrk/import/columns.hpp"
#include "vrk/import/reader.hpp"
#include "vrk/import/records.hpp"

namespace vrk::import {

using vrk::base::Decimal;
using vrk::base::Json;

// A cached product as the import sees it.
struct ProductLookup {
  std::uint64_t id = 0;
  std::string reference, ean13, name;
  std::vector<std::uint64_t> category_ids;
  std::uint64_t default_category_id = 0;
  Decimal price, wholesale_price, tax_rate, weight;  // price without tax; rate in percent
  std::int64_t quantity = 0;
  bool active = false;
};

struct CombinationLookup {
  std::uint64_t id = 0, product_id = 0;
  std::string reference, ean13;
  std::vector<std::uint64_t> attribute_ids;  // ascending
  Decimal price_impact;                      // added to the product's price
  std::int64_t quantity = 0;
};

struct AttributeValueLookup {
  std::uint64_t id = 0;
  std::string name;
};
struct AttributeGroupLookup {
  std::string name;
  std::vector<AttributeValueLookup> values;
};

// The shop's combinations of the cached products, with its attribute groups.
struct CombinationSnapshot {
  std::vector<CombinationLookup> combinations;
  std::vector<AttributeGroupLookup> attribute_groups;
};

// One category of the cached tree.
struct CategoryNode {
  std::uint64_t id = 0;
  std::string name;  // as the shop writes it
  std::uint64_t parent_id = 0;
  bool is_root = false;
};

// The category tree in the cache's order (depth, position, id), with every path computed
// once: a path holds the names from the highest ancestor reached down to the category,
// trimmed and lower-cased; a root category has none.
struct CategoryIndex {
  std::vector<CategoryNode> nodes;
  std::vector<std::string> lower_names;           // per node
  std::vector<std::vector<std::uint32_t>> paths;  // per node, node positions, top first
  // Per node, the root category its chain of parents ended at; no_top when it ended
  // otherwise (an unknown parent, a loop, the length limit) and for the roots.
  static constexpr std::uint32_t no_top = UINT32_MAX;
  std::vector<std::uint32_t> tops;
  std::unordered_map<std::uint64_t, std::uint32_t> by_id;  // the first node of each id
  // Non-root nodes by their own lower-cased name, in index order.
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_name;
  // Lower-cased name to the stored name of its first node.
  std::unordered_map<std::string, std::uint32_t> spelling;
};

CategoryIndex build_category_index(std::vector<CategoryNode> categories);
// An id of ASCII digits or a path of names cut at ">", to a non-root category's id; else
// the French reason ("catégorie n° 45 inconnue", "catégorie « x » : chemin incomplet", …).
// A path names the categories whose path ends with it, or, when it starts with the name of
// the root category above them, whose whole path follows that name.
std::expected<std::uint64_t, std::string> resolve_category(const CategoryIndex& index, std::string_view text);
// The shortest path, in the shop's spelling, that resolve_category gives this category
// alone for: its last names, else its whole path after its root's name; none when no path
// does (two sisters of one name) or for a root or an unknown id.
std::optional<std::string> unique_category_path(const CategoryIndex& index, std::uint64_t id);
// The category's name, or "n° {id}" when the index does not hold it.
std::string category_label(const CategoryIndex& index, std::uint64_t id);
// The stored name of a category whose name, trimmed and lower-cased, is `lower_name`; the
// given text when none is.
std::string respell_category_name(const CategoryIndex& index, std::string_view lower_name);

// What the preview hands over besides the file and the options.
struct ImportContext {
  std::vector<ProductLookup> products;
  std::shared_ptr<const CombinationSnapshot> combinations;       // null: none fetched
  std::unordered_map<std::string, std::uint64_t> manufacturers;  // lower-cased name to id
  CategoryIndex categories;
  Decimal default_tax_rate;  // for new products
  // Per product, the image URLs already added to it by an earlier import: not sent again.
  std::unordered_map<std::uint64_t, std::unordered_set<std::string>> imported_images;
};

// The parsed value of one mapped field of a row.
struct NamedId {
  std::string text;  // as written
  std::uint64_t id = 0;
};
struct IdList {
  std::vector<std::uint64_t> ids;  // distinct, in the order written
};
struct UrlList {
  std::vector<std::string> urls;
};
using RowValue = std::variant<std::string, Decimal, std::int64_t, bool, NamedId, IdList, UrlList>;

// A row's values by field, with the trimmed cell each was read from (for the messages).
// A value cleared keeps its room: one RowValues read row after row allocates for a text or
// a list only when it outgrows the earlier rows'.
struct RowValues {
  std::array<RowValue, field_infos.size()> values;  // meaningful where `present` says
  std::array<std::string_view, field_infos.size()> written;
  std::uint32_t present = 0;  // a bit per field
  static_assert(field_infos.size() <= 32);

  void set(Field f, RowValue value, std::string_view cell) {
    values[static_cast<std::size_t>(f)] = std::move(value);
    mark(f, cell);
  }
  // A text value, written into the room of the one before.
  void set_text(Field f, std::string_view text, std::string_view cell) {
    auto& v = values[static_cast<std::size_t>(f)];
    if (auto* s = std::get_if<std::string>(&v))
      s->assign(text);
    else
      v.emplace<std::string>(text);
    mark(f, cell);
  }
  // The field's list of ids, emptied, to be filled and then marked by `mark`.
  IdList& reuse_ids(Field f) {
    auto& v = values[static_cast<std::size_t>(f)];
    auto* list = std::get_if<IdList>(&v);
    if (!list) list = &v.emplace<IdList>();
    list->ids.clear();
    return *list;
  }
  void mark(Field f, std::string_view cell) {
    present |= std::uint32_t{1} << static_cast<std::size_t>(f);
    written[static_cast<std::size_t>(f)] = cell;
  }
  void clear(Field f) { present &= ~(std::uint32_t{1} << static_cast<std::size_t>(f)); }
  // As a new RowValues, the values' room kept.
  void clear_all() {
    present = 0;
    written.fill({});
  }
  bool has(Field f) const { return (present >> static_cast<std::size_t>(f)) & 1; }
  template <class T>
  const T* get(Field f) const {
    return has(f) ? std::get_if<T>(&values[static_cast<std::size_t>(f)]) : nullptr;
  }
  std::string_view cell(Field f) const { return written[static_cast<std::size_t>(f)]; }
};

// A change of a product field, as the shop's bulk write names its member.
struct PlanChange {
  std::uint64_t id = 0;
  std::string field;
  std::string old;
  std::string new_;
  friend bool operator==(const PlanChange&, const PlanChange&) = default;
};

struct CategorySet {
  std::vector<std::uint64_t> ids;  // ascending, no repeats
  std::uint64_t default_id = 0;
};

// A value rounded half to even to six places, as its magnitude in millionths (96 bits at
// most): a plan holds a hundred thousand creations, each with three such values.
struct SixPlaces {
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  bool negative = false;
  bool has_value = false;  // none: written as an empty text
  // Written with exactly six places ("12.500000").
  std::string text() const;
  friend bool operator==(const SixPlaces&, const SixPlaces&) = default;
};

// A CategorySet or none, the usual one or two ids held in place rather than on the heap.
class CreationCategories {
 public:
  CreationCategories() = default;
  CreationCategories(std::span<const std::uint64_t> ids, std::uint64_t default_id);
  CreationCategories(const CategorySet& set)  // NOLINT(google-explicit-constructor)
      : CreationCategories(set.ids, set.default_id) {}
  CreationCategories(const std::optional<CategorySet>& set);  // NOLINT(google-explicit-constructor)
  CreationCategories(const CreationCategories& other);
  CreationCategories(CreationCategories&& other) noexcept;
  CreationCategories& operator=(const CreationCategories& other);
  CreationCategories& operator=(CreationCategories&& other) noexcept;
  ~CreationCategories() { release(); }

  bool has_value() const { return present_; }
  explicit operator bool() const { return present_; }
  std::span<const std::uint64_t> ids() const { return {size_ > in_place ? more_ : first_, size_}; }
  std::uint64_t default_id() const { return default_id_; }

 private:
  static constexpr std::uint32_t in_place = 2;
  void release() {
    if (size_ > in_place) delete[] more_;
    size_ = 0;
    present_ = false;
  }
  union {
    std::uint64_t first_[in_place] = {};
    std::uint64_t* more_;  // every id, when there are more than in_place
  };
  std::uint64_t default_id_ = 0;
  std::uint32_t size_ = 0;
  bool present_ = false;
};

// A product to create, kept as plain values until its plan line is written.
struct ProductCreation {
  std::uint64_t line = 0;
  CreationCategories categories;  // none: the shop's home category
  std::string ean13;
  std::vector<std::string> images;
  std::uint64_t manufacturer = 0;
  std::string name;
  SixPlaces price;
  std::int64_t quantity = 0;
  std::string reference;
  SixPlaces weight, wholesale_price;
};
// The inactive product the shop's bulk write creates: a compact JSON object, members in
// name order, `clientKey` among them unless empty.
std::string product_creation_json(const ProductCreation& creation, std::string_view client_key = {});

// One changed member of an existing combination.
struct CombinationChange {
  std::uint64_t product_id = 0, combination_id = 0;
  std::string member;  // reference, ean13, quantity or priceImpact
  Json before, after;
};

struct CombinationCreation {
  std::uint64_t line = 0, product_id = 0;
  std::vector<std::uint64_t> attribute_ids;  // ascending
  std::string ean13, price_impact;
  std::int64_t quantity = 0;
  std::string reference;
};
// attributeIds, clientKey (unless empty), ean13, priceImpact, quantity, reference; compact.
std::string combination_creation_json(const CombinationCreation& creation, std::string_view client_key = {});

struct ProductImportPlan {
  // In file order: one per data row, or, when the plan was asked to keep fewer, every
  // error and missing row and the first others.
  std::vector<ImportPlanRow> rows;
  std::vector<PlanChange> changes;
  std::vector<ProductCreation> product_creations;
  std::vector<CombinationChange> combination_changes;
  std::vector<CombinationCreation> combination_creations;
  ImportCounts counts;
};

// Never fails as a whole: every problem is one row's error. With `kept_others`, only that
// many rows that are neither errors nor missing keep their line (the first by line, the
// texts of the others are never made); the counts and the changes cover every row.
ProductImportPlan build_product_plan(const ImportFile& file, const Options& options,
                                     const ImportContext& context, std::size_t kept_others = SIZE_MAX);

// One product's "combinations" line: the before and after arrays of its changed
// combinations (each element with its `id`), or, with an empty old text, the array of the
// combinations to create under it.
struct CombinationEntry {
  std::uint64_t product_id = 0;
  std::string old;
  std::string new_;
  friend bool operator==(const CombinationEntry&, const CombinationEntry&) = default;
};
// Changes before creations, each by ascending product id; created combinations get the
// client key "c{prefix}-{line}". Members sorted, compact.
std::vector<CombinationEntry> import_plan_json(const ProductImportPlan& plan, std::string_view prefix);

// The text a cell key is looked up by: an EAN13 trimmed, a reference trimmed and
// lower-cased. Empty texts are never indexed.
std::string lookup_text(MatchKey key, std::string_view text);

// ttc × 100 / (100 + rate), rounded half to even to six places; the Decimal's own errors.
vrk::base::Result<Decimal> ht_from_ttc(const Decimal& ttc, const Decimal& rate);
// Rounded half to even to six places, written with exactly six ("12.500000").
vrk::base::Result<std::string> decimal_text(const Decimal& value);
// The value decimal_text writes; its errors.
vrk::base::Result<SixPlaces> six_places(const Decimal& value);

// The row's price without tax: its price, else its priceTtc through `ht_from_ttc`, else
// none; a failed operation is the row's French error.
std::expected<std::optional<Decimal>, std::string> price_ht_of_row(const RowValues& values,
                                                                   const Decimal& rate);

// A candidate change of a row, before it becomes a diff and a plan change.
struct RowChange {
  Field field;
  std::string_view key;  // the bulk write's member
  std::string old, new_;
};
// Appends the change unless both texts are equal byte for byte.
void push_change(std::vector<RowChange>& changes, Field field, std::string_view key, std::string before,
                 std::string after);

struct DisplayContext {
  const CategoryIndex& categories;
  const RowValues& values;
};
// What the preview shows for a change's value text.
std::string change_display_text(std::string_view key, std::string_view value, const DisplayContext& context);

// The categories a row asks for, or none when it has neither categories nor a default.
std::optional<CategorySet> row_category_set(const RowValues& values,
                                            std::span<const std::uint64_t> current_ids,
                                            std::uint64_t current_default);
// The labels of the product-only columns the row fills.
std::vector<std::string_view> product_only_labels(const RowValues& values);

// Turns an unmatched row into the creation of an inactive product, or into an error when
// it has no name (or when its arithmetic fails). Without `texts`, a creation leaves the
// row's diffs and detail as they were.
void plan_product_creation(ImportPlanRow& row, std::vector<ProductCreation>& creations, MatchKey key,
                           std::string_view key_text, const RowValues& values, const Decimal& rate,
                           const CategoryIndex& categories, bool texts = true);

}  // namespace vrk::import
