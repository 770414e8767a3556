/*
 * Turns the ids and raw values of rows that did not succeed into the words the screens show.
 * label_problems first maps each problem to the id of the entity it is about, then fills one
 * id-to-name map from the catalog or sales cache, depending on the entity kind, and last copies
 * the names found into the labels. Each cache is read under its own lock. A failed read only
 * leaves the map without those names, so nothing here returns an error. screen_value works on text
 * alone and needs no cache.
 */
#include "plans/problem_labels.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "current.hpp"
#include "vrk/base/french_numbers.hpp"
#include "vrk/engine/payloads.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

namespace {

using Names = std::unordered_map<std::uint64_t, std::string>;

bool listed(std::string_view field, std::span<const std::string_view> fields) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

constexpr std::array<std::string_view, 2> money_fields{"price", "wholesalePrice"};
constexpr std::array<std::string_view, 5> plain_number_fields{"quantity", "weight", "width", "height",
                                                              "depth"};
// Only for these fields do "1" and "0" read as yes and no; "true" and "false" do so for every
// field.
constexpr std::array<std::string_view, 5> yes_no_fields{"active", "categoryActive", "newsletter",
                                                        "groupTaxIncluded", "groupShowPrices"};

// The ids as json_each reads them: "[5,7,…]".
std::string id_array(const std::vector<std::uint64_t>& ids) {
  // No ids give "[]", for which json_each yields no row.
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// One row of (id, text) per id found by `sql`, whose one parameter is the ids' JSON array.
void read_names(vrk::store::Database& db, std::string_view sql, const std::vector<std::uint64_t>& ids,
                Names& names) {
  auto st = db.prepare(sql);
  // The ids go in as one parameter, so the statement stays the same however many there are.
  if (!st || !st->bind(id_array(ids))) return;
  auto rows =
      st->rows([](vrk::store::Row& r) { return std::pair(r.get<std::int64_t>(0), r.get<std::string>(1)); });
  if (!rows) return;
  for (auto& [id, text] : *rows) names[static_cast<std::uint64_t>(id)] = std::move(text);
}

void product_names(ShopSession& shop, const std::vector<std::uint64_t>& ids, Names& names) {
  std::lock_guard lock(shop.catalog_cache->lock);
  auto products = vrk::store::selected_products(shop.catalog_cache->cache, ids);
  if (!products) return;
  for (const auto& p : *products)
    names[static_cast<std::uint64_t>(p.id)] = product_label(p.reference, p.name);
}

// Reads the whole tree without looking at ids; label_problems then picks the names it needs.
void category_names(ShopSession& shop, Names& names) {
  std::lock_guard lock(shop.catalog_cache->lock);
  auto tree = vrk::store::category_tree_counts(shop.catalog_cache->cache, {});
  if (!tree) return;
  for (const auto& node : *tree) names[node.id] = node.name;
}

void sales_names(ShopSession& shop, std::string_view entity, const std::vector<std::uint64_t>& ids,
                 Names& names) {
  if (!shop.sales_cache) return;
  std::lock_guard lock(shop.sales_cache->lock);
  auto& cache = shop.sales_cache->cache;
  if (entity == "order") {
    read_names(cache.db(),
               "SELECT id, coalesce(json_extract(row, '$.reference'), '') FROM orders"
               " WHERE id IN (SELECT value FROM json_each(?1))",
               ids, names);
  } else if (entity == "customer") {
    // trim drops the joining space when one of the two names is missing.
    read_names(cache.db(),
               "SELECT id, trim(coalesce(json_extract(row, '$.firstname'), '') || ' ' ||"
               " coalesce(json_extract(row, '$.lastname'), '')) FROM customers"
               " WHERE id IN (SELECT value FROM json_each(?1))",
               ids, names);
  } else if (entity == "group") {
    auto groups = vrk::store::sales_state_list_refs(cache, "groups");
    if (!groups) return;
    for (const auto& g : *groups) names[g.id] = g.name;
  }
}

}  // namespace

std::string product_label(std::string_view reference, std::string_view name) {
  if (reference.empty()) return std::string(name);
  if (name.empty()) return std::string(reference);
  return std::string(reference) + " \u00B7 " + std::string(name);
}

std::string screen_value(std::string_view field, std::string_view text) {
  // A "1" becomes "Oui" for active, but for quantity it goes on to the number formats below.
  if (text == "true" || (text == "1" && listed(field, yes_no_fields))) return "Oui";
  if (text == "false" || (text == "0" && listed(field, yes_no_fields))) return "Non";
  const bool number = vrk::base::detail::plain_decimal(text);
  // A price text that is not a plain decimal passes all the tests and is returned unchanged.
  if (listed(field, money_fields) && number) return vrk::base::french_decimal(text, 2) + " \u20AC";
  if (listed(field, plain_number_fields)) return vrk::base::french_decimal(text, 0);
  if (field == "groupReduction" && number) return vrk::base::french_decimal(text, 0) + " %";
  return std::string(text);
}

void label_problems(ShopSession& shop, std::string_view entity, std::span<const PlanChange> lines,
                    std::vector<BulkProblem>& problems) {
  if (problems.empty()) return;
  // A specific price's line has an id of its own; its product is the one its texts name.
  std::unordered_map<std::uint64_t, std::uint64_t> price_products;
  // Each price line starts at product 0, meaning unknown, until its plan line is found below.
  for (const auto& p : problems)
    if (p.id >= vrk::engine::price_line_base) price_products.emplace(p.id, 0);
  if (!price_products.empty())
    for (const auto& line : lines)
      if (auto it = price_products.find(line.id); it != price_products.end() && line.field == "specificPrice")
        it->second = vrk::engine::price_line_product(line.old, line.new_).value_or(0);

  // The id to look up for a problem: its own, or for a price line the product behind it, 0 when
  // that is unknown.
  auto named = [&](const BulkProblem& p) -> std::uint64_t {
    if (p.id < vrk::engine::price_line_base) return p.id;
    const auto it = price_products.find(p.id);
    return it == price_products.end() ? 0 : it->second;
  };
  std::vector<std::uint64_t> ids;
  for (const auto& p : problems)
    if (const auto id = named(p); id != 0) ids.push_back(id);
  // Several problems can be about one product: 7, 5, 7 becomes 5, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Without a known id, no cache is locked or read.
  if (ids.empty()) return;

  Names names;
  if (entity == "product")
    product_names(shop, ids, names);
  else if (entity == "category")
    category_names(shop, names);
  else
    sales_names(shop, entity, ids, names);
  for (auto& p : problems)
    if (const auto it = names.find(named(p)); it != names.end()) p.label = it->second;
}

}  // namespace vrk::app
