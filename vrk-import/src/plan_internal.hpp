#pragma once
// What the product rows and the combination rows of the import plan share.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader_internal.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/plan.hpp"

namespace vrk::import::detail {

std::string_view field_label(Field f);
// "{label} « {written} » hors limites": a result beyond the Decimal's range.
std::string out_of_range(Field f, std::string_view written);
// A failed decimal_text as the row's error.
std::expected<std::string, std::string> row_decimal_text(Field f, const Decimal& value,
                                                         std::string_view written);
// six_places, its failure as the row's error.
std::expected<SixPlaces, std::string> row_six_places(Field f, const Decimal& value, std::string_view written);
// ht_from_ttc of a row's priceTtc, its failure as the row's error.
std::expected<Decimal, std::string> row_ht_from_ttc(const Decimal& ttc, const Decimal& rate,
                                                    std::string_view written);

// price × (100 + rate) / 100, exact; none beyond the Decimal's range.
std::optional<Decimal> price_with_tax(const Decimal& price, const Decimal& rate);
// A row's price with tax says the same as its price without tax at this rate: both round
// to the same cents, or it is the price with tax to six places as the catalog keeps it.
bool prices_agree(const Decimal& price, const Decimal& ttc, const Decimal& rate);

// The stock of a new product or combination: "Stock (fixer)", else "Stock (ajouter)", else 0.
std::int64_t creation_quantity(const RowValues& values);
// A text field's value, empty when the row has none.
std::string text_value(const RowValues& values, Field f);

// Not empty, and only the digits 0 to 9.
inline bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// f(piece) for the pieces cut at any of `separators`, trimmed, empty ones dropped, until
// an f answers false: the pieces of a row's cell without a list to hold them.
template <class F>
void for_each_piece(std::string_view text, std::string_view separators, F&& f) {
  // The few separators compared in place: find_first_of searches them once per character.
  auto separates = [&](char c) {
    for (const char s : separators)
      if (c == s) return true;
    return false;
  };
  for (std::size_t start = 0, at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !separates(text[at])) continue;
    const std::string_view piece = vrk::base::trim_unicode_space(text.substr(start, at - start));
    if (!piece.empty() && !f(piece)) return;
    start = at + 1;
  }
}
// The pieces of for_each_piece.
std::vector<std::string_view> split_pieces(std::string_view text, std::string_view separators);

// A hash of a short text, eight bytes at a time folded through a 128-bit product: keys and
// category texts are a few dozen bytes, where the standard hash costs more than the probe.
// In steps, for a text hashed as its words are written: start, each whole word in order,
// then the last `n` bytes (n < 8) as a word of their own, then finish.
struct TextHash {
  static constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  static std::uint64_t fold(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  }
  static std::uint64_t start(std::size_t size) { return k ^ size; }
  static std::uint64_t word(std::uint64_t h, std::uint64_t w) { return fold(h ^ w, k); }
  static std::size_t finish(std::uint64_t h) { return fold(h, 0xC2B2AE3D27D4EB4Full); }
};

inline std::size_t text_hash(std::string_view text) {
  auto load = [](const char* at, std::size_t bytes) {
    std::uint64_t w = 0;
    std::memcpy(&w, at, bytes);
    return w;
  };
  const char* p = text.data();
  const std::size_t size = text.size();
  std::uint64_t h = TextHash::start(size);
  std::size_t n = size;
  for (; n >= 8; p += 8, n -= 8) h = TextHash::word(h, load(p, 8));
  // The last bytes read in whole words, never one by one: the last eight of the text
  // shifted, or two overlapping words of four, or the first, middle and last byte.
  std::uint64_t w = 0;
  if (n > 0 && size >= 8)
    w = load(p + n - 8, 8) >> (8 * (8 - n));
  else if (n >= 4)
    w = load(p, 4) | load(p + n - 4, 4) << 32;
  else if (n > 0)
    w = std::uint64_t{static_cast<unsigned char>(p[0])} |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  if (n > 0) h = TextHash::word(h, w);
  return TextHash::finish(h);
}

// Lists by text, each in the order its entries were added; an entry is one of a few kinds
// (products, combinations and file rows share one table, so that a row finds all three with
// the one lookup made when the file's keys are indexed). The texts sit in one buffer and the
// table is open-addressed, so that a lookup costs no allocation and few cache misses:
// hundreds of thousands of keys are looked up per plan.
class MultiIndex {
 public:
  using List = std::uint32_t;  // a list's number, in the order of first addition
  static constexpr List none = UINT32_MAX;
  static constexpr std::size_t kinds = 3;

  // Room for n entries; a large index is tens of megabytes, asked in huge pages.
  void reserve(std::size_t n) {
    heads_.reserve(n);
    prefer_huge_pages(heads_.data(), heads_.capacity() * sizeof(Head));
    items_.reserve(n);
    prefer_huge_pages(items_.data(), items_.capacity() * sizeof(std::uint32_t));
    next_.reserve(n);
    prefer_huge_pages(next_.data(), next_.capacity() * sizeof(std::uint32_t));
    kind_.reserve(n);
    keys_.reserve(n * 12);
    prefer_huge_pages(keys_.data(), keys_.capacity());
    grow(n);
  }
  // Appends `item` of `kind` to the list of `key`; answers that list.
  List add(std::string_view key, std::uint32_t item, std::uint8_t kind = 0) {
    return add_hashed(key, hash_of(key), item, kind);
  }
  // The same with the key's hash_of, once `prefetch` of that hash has had time to fetch
  // the slot: the table is far larger than the caches.
  List add_hashed(std::string_view key, std::size_t hash, std::uint32_t item, std::uint8_t kind);
  static std::size_t hash_of(std::string_view key) { return text_hash(key); }
  void prefetch(std::size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  void prefetch_head(List list) const {
    if (list != none) __builtin_prefetch(&heads_[list]);
  }
  // The head of the list in the key's first slot, if any.
  void prefetch_list(std::size_t hash) const {
    if (!slots_.empty()) prefetch_head(slots_[hash & (slots_.size() - 1)].list);
  }
  List find(std::string_view key) const;
  std::size_t count(List list, std::uint8_t kind = 0) const {
    return list == none ? 0 : heads_[list].count[kind];
  }
  // f(item) for each item of that kind in the list, in order.
  template <class F>
  void for_each(List list, F&& f, std::uint8_t kind = 0) const {
    if (list == none) return;
    for (std::uint32_t at = heads_[list].first; at != none; at = next_[at])
      if (kind_[at] == kind) f(items_[at]);
  }

 private:
  struct Head {
    std::uint32_t first, last;
    std::array<std::uint32_t, kinds> count;
    std::uint32_t key_size;
    std::size_t key_at;  // in keys_
  };
  // Half of the key's hash beside its list: eight bytes, so that more slots share a line.
  struct Slot {
    std::uint32_t hash = 0;
    List list = none;
  };
  std::string_view key_of(List list) const {
    return std::string_view(keys_).substr(heads_[list].key_at, heads_[list].key_size);
  }
  // The slot of `key`, or the empty one where it would go.
  std::size_t slot_of(std::string_view key, std::size_t hash) const;
  // Room for `lists` lists with the table at most half full.
  void grow(std::size_t lists);

  std::vector<Slot> slots_;  // a power of two in size
  std::string keys_;
  std::vector<Head> heads_;
  std::vector<std::uint32_t> items_, next_;
  std::vector<std::uint8_t> kind_;
};

// The kinds of entries of the keys index.
inline constexpr std::uint8_t product_entry = 0, combination_entry = 1, file_row_entry = 2;

// lookup_text into a buffer kept from call to call: no allocation once it has grown. Answers
// its text_hash.
std::size_t lookup_text_into(std::string& out, MatchKey key, std::string_view text);

// A UPC-A (12 ASCII digits, GS1 check digit right) as its EAN-13: "0" and the same digits.
// A spreadsheet that reads an EAN13 column as numbers drops that leading zero.
std::optional<std::string> ean13_of_upc_a(std::string_view text);
// Any 12 ASCII digits as "0" and the same digits: the EAN13 a product holds, whatever its
// check digit, once the spreadsheet dropped its zero.
std::optional<std::string> ean13_of_twelve_digits(std::string_view text);
// A cell read that way only when it names the EAN13 the matched product or combination
// already holds (its check digit fails, so it is no UPC-A): the refusal otherwise.
bool ean13_needs_holder(std::string_view cell);
std::string twelve_digits_refusal(std::string_view cell);
// The key cell as the row's key: trimmed, and for the EAN13 key 12 digits as its EAN-13.
std::string row_key_text(MatchKey key, std::string_view cell);

// The shop's attribute groups and values by trimmed lower-cased name (the first of a name
// wins), and its combinations by product and attribute ids; built at the first creation.
struct AttributeIndex {
  std::unordered_map<std::string, std::uint32_t> groups;
  std::vector<std::unordered_map<std::string, std::uint32_t>> values;  // per group
  std::set<std::pair<std::uint64_t, std::vector<std::uint64_t>>> existing;
};

// What every stretch of rows of one build_product_plan call reads, built before the rows.
struct PlanIndexes {
  // (id, position in the products) by ascending id; of one id the later position is kept.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> products_by_id;
  // By the key's lookup text: the products, the combinations (product_entry and
  // combination_entry), and the rows of the file by their key trimmed and lower-cased
  // (file_row_entry).
  MultiIndex keys;
  MultiIndex references;  // with the EAN13 as key: the products by reference
  // Built at the first creation of a combination, by whichever stretch asks first.
  std::once_flag attributes_made;
  std::optional<AttributeIndex> attribute_index;
};

// The state of one stretch of rows of a build_product_plan call, that the row procedures
// read and fill.
struct PlanState {
  const Options& options;
  const ImportContext& context;
  PlanIndexes& indexes;
  ProductImportPlan plan;
  // (product id, ascending attribute ids) to the line that creates that combination.
  std::map<std::pair<std::uint64_t, std::vector<std::uint64_t>>, std::uint64_t> planned_combinations;
  // Whether the row being planned shows its texts when it is not an error.
  bool texts = true;

  const AttributeIndex& attributes();
  const std::vector<AttributeGroupLookup>& attribute_groups() const {
    static const std::vector<AttributeGroupLookup> none;
    return context.combinations ? context.combinations->attribute_groups : none;
  }

  // Trimmed lower-cased reference to products (product_entry), whatever the key.
  const MultiIndex& products_by_reference() const {
    return options.key == MatchKey::Reference ? indexes.keys : indexes.references;
  }
  const ProductLookup* product_by_id(std::uint64_t id) const {
    const auto& by_id = indexes.products_by_id;
    const auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                     [](const auto& entry, std::uint64_t v) { return entry.first < v; });
    return it == by_id.end() || it->first != id ? nullptr : &context.products[it->second];
  }
};

// How many stretches the rows of a file of that many rows are planned in, at once.
std::size_t plan_stretches(std::size_t rows);
// build_product_plan with its rows cut in that many stretches, planned at once.
ProductImportPlan build_product_plan(const ImportFile& file, const Options& options,
                                     const ImportContext& context, std::size_t kept_others,
                                     std::size_t stretches);

// The combination rows.
void update_combination(PlanState& state, ImportPlanRow& row, const RowValues& values,
                        const CombinationLookup& combination);
void create_combination(PlanState& state, ImportPlanRow& row, const RowValues& values,
                        std::string_view key_text);
// After the last row: creations under a product whose combinations the file also changes
// are taken out of the plan and answered, in file order. Their rows become errors.
std::vector<CombinationCreation> finish_combinations(ProductImportPlan& plan);
inline constexpr std::string_view changed_and_created_text =
    "Ce produit a aussi des déclinaisons modifiées dans ce fichier : importez les créations dans un "
    "second temps";
// The name a row matched with a combination shows.
std::string declination_name(const ProductLookup& parent);

}  // namespace vrk::import::detail
