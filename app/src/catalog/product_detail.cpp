/*
 * Assembles a product's detail from the catalog cache and the journal. The grid row, the product's
 * own members and the category tree are taken under the cache lock; the category paths are then
 * built from the local tree, and the history is read last. Paths come from an index of the tree by
 * id, built once and used for each category.
 */
#include "catalog/product_detail.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vrk/base/try.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::CategoryNode;

namespace {
constexpr std::string_view path_separator = " \u203A ";

using TreeIndex = std::unordered_map<std::uint64_t, const CategoryNode*>;

// The first node of each id, as the walk finds them.
TreeIndex index_tree(const std::vector<CategoryNode>& tree) {
  // The index points into the tree, so the tree must outlive it and stay unchanged.
  TreeIndex out;
  out.reserve(tree.size());
  for (const auto& node : tree) out.try_emplace(node.id, &node);
  return out;
}

const CategoryNode* find_node(const TreeIndex& index, std::uint64_t id) {
  auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// Climbs from the category to its ancestors, then joins the names in reverse. With 5 "Shirts"
// under 3 "Clothes" under 2 "Home", whose parent is 0, category 5 gives "Clothes › Shirts". A
// parent missing from the tree ends the climb, and the names found so far are kept.
std::string path_in(const TreeIndex& index, std::uint64_t id) {
  std::vector<const std::string*> names;
  std::unordered_set<std::uint64_t> seen;
  for (const CategoryNode* node = find_node(index, id); node && node->parent_id != 0;
       node = find_node(index, node->parent_id)) {
    if (!seen.insert(node->id).second) break;
    names.push_back(&node->name);
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += path_separator;
    out += **it;
  }
  return out;
}
}  // namespace

std::string category_path(const std::vector<CategoryNode>& tree, std::uint64_t id) {
  return path_in(index_tree(tree), id);
}

std::string tax_rate_text(const vrk::base::Decimal& rate) {
  return rate.normalized().to_string();
}

Result<vrk::store::ProductDetail> read_product_detail(ShopSession& shop, JournalState& journal,
                                                      std::uint64_t id) {
  vrk::store::ProductDetail detail;
  std::vector<std::uint64_t> category_ids;
  std::vector<CategoryNode> tree;
  {
    // One lock covers the three reads, so row, product and tree come from the same state of the
    // cache. What is needed later is moved out, which leaves the cache free while the paths are
    // built.
    std::lock_guard lock(shop.catalog_cache->lock);
    auto& cache = shop.catalog_cache->cache;
    vrk::records::GridQuery query;
    query.conditions.push_back({"id", "eq", std::to_string(id)});
    query.limit = 1;
    VRK_TRY(page, vrk::store::grid_page(cache, query));
    const auto absent =
        AppError::validation("produit #" + std::to_string(id) + " absent du cache : synchronisez");
    // The id filter compares as a floating-point number: a huge id could match a neighbour.
    if (page.rows.empty() || page.rows.front().id != id) return fail(absent);
    const std::uint64_t one[] = {id};
    VRK_TRY(products, vrk::store::selected_products(cache, one));
    if (products.empty()) return fail(absent);
    auto& product = products.front();
    detail.row = std::move(page.rows.front());
    detail.weight = std::move(product.weight);
    detail.tax_rate = tax_rate_text(product.tax_rate);
    detail.default_category_id = static_cast<std::uint64_t>(product.category_id);
    category_ids = std::move(product.category_ids);
    VRK_TRY(nodes, vrk::store::category_tree_counts(cache, {}));
    tree = std::move(nodes);
  }
  // Built only once the tree has its final contents, since the index keeps pointers to its nodes.
  const TreeIndex index = index_tree(tree);
  // Sorting by id gives the categories a fixed order, whatever order the cache returned.
  std::sort(category_ids.begin(), category_ids.end());
  for (const auto category : category_ids) detail.categories.emplace_back(category, path_in(index, category));

  // A closed journal fails the whole detail, so an empty history means that nothing was recorded,
  // not that it could not be read.
  if (!journal.is_open()) return fail(journal_closed());
  VRK_TRY(history, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::product_history(j, shop.profile.id, static_cast<std::int64_t>(id),
                                       vrk::store::product_history_limit);
  }));
  detail.history = std::move(history);
  return detail;
}

}  // namespace vrk::app
