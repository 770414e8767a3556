/*
 * Plans a product import from the open file and stores it for the shop. prepare_product_import
 * checks the mapping, gathers the catalog, category, manufacturer, image and combination lookups
 * the planner needs, and returns the plan with the file it came from. import_preview then splits
 * that plan: its counts and shown rows go to the answer, its changes become stored lines in the
 * shop's plan slot. Data that costs a call to the shop is fetched only when the mapping or the
 * file's keys require it, and the combination snapshot is kept in the session between plans.
 */
#include "import/product_preview.hpp"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <utility>

#include "activity.hpp"
#include "import/open_file.hpp"
#include "journal_state.hpp"
#include "plans/combos.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/import/text.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/import_lookups.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::import::Field;
using vrk::import::ImportContext;
using vrk::import::ImportPlanRow;
using vrk::import::MatchKey;
using vrk::import::Options;
using vrk::import::ProductLookup;

namespace {

// Made-up ids of the product creations' lines: never product ids.
constexpr std::uint64_t creation_line_base = std::uint64_t{1} << 62;

Field key_field(MatchKey key) {
  return key == MatchKey::Reference ? Field::Reference : Field::Ean13;
}

// Entries are optional, and a column left unmapped is an empty one, which equals no field.
bool mapped(const Options& options, Field f) {
  return std::find(options.mapping.begin(), options.mapping.end(), std::optional(f)) != options.mapping.end();
}

// The snapshot the open shop keeps, fetched when there is none.
Result<std::shared_ptr<const vrk::import::CombinationSnapshot>> combination_snapshot(
    ShopSession& shop, const std::vector<ProductLookup>& products) {
  // A kept snapshot is returned whatever `products` holds; the list matters only for the fetch.
  // import_open clears the snapshot when a new file is opened.
  if (auto kept = shop.import_combinations_cache.get()) return kept;
  std::vector<std::uint64_t> ids;
  ids.reserve(products.size());
  for (const auto& p : products) ids.push_back(p.id);
  auto snapshot = std::make_shared<vrk::import::CombinationSnapshot>();
  bool first = true;
  VRK_CHECK(fetch_combinations_chunks(shop, ids, [&](vrk::records::Combinations&& answer) {
    add_to_snapshot(*snapshot, std::move(answer), first);
    first = false;
    return true;
  }));
  // Kept only once the whole fetch has succeeded, so a failure part way leaves no partial snapshot
  // for the next plan.
  std::shared_ptr<const vrk::import::CombinationSnapshot> shared = std::move(snapshot);
  shop.import_combinations_cache.set(shared);
  return shared;
}

// [{"clientKey","url"}] for a JSON array of texts, "[]" for anything else.
std::string image_additions(std::string_view urls, std::string_view stamp, std::uint64_t product_id) {
  Json out = Json::array();
  auto list = vrk::base::parse_json_value_body(urls);
  if (list && list->is_array() &&
      std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_string(); })) {
    // Each key is made of the stamp, the product and the position, so it is unique within the
    // plan: stamp 5 and product 12 with two URLs give "m5-12-0" and "m5-12-1".
    const std::string prefix = "m" + std::string(stamp) + "-" + std::to_string(product_id) + "-";
    for (std::size_t i = 0; i < list->size(); ++i)
      out.push_back(Json{{"clientKey", prefix + std::to_string(i)}, {"url", (*list)[i]}});
  }
  return vrk::base::write_json_value(out);
}

// The URLs of a text that is a JSON array of texts or of {url} objects.
std::vector<std::string> urls_of(const Json& list) {
  // Both shapes are read because image_additions writes {url} objects while other texts may hold
  // plain URLs. An element of another shape is skipped alone, whereas in image_additions it
  // empties the whole list.
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_string())
      out.push_back(e.get<std::string>());
    else if (e.is_object() && e.contains("url") && e["url"].is_string())
      out.push_back(e["url"].get<std::string>());
  }
  return out;
}

}  // namespace

vrk::import::CategoryIndex import_category_index(const std::vector<vrk::records::CategoryNode>& tree) {
  std::vector<vrk::import::CategoryNode> nodes;
  nodes.reserve(tree.size());
  for (const auto& c : tree) nodes.push_back({c.id, c.name, c.parent_id, c.is_root});
  return vrk::import::build_category_index(std::move(nodes));
}

// Replays the applied lines in the order given, adding URLs and taking them off again on an undo.
// The order decides the result: an image added and then undone ends up absent, but with the two
// lines swapped it would remain.
std::unordered_map<std::uint64_t, std::unordered_set<std::string>> imported_images(
    std::span<const vrk::store::PlanChange> applied, std::span<const ProductLookup> products) {
  // A created product is known by the reference, else the EAN13, it was created with.
  std::unordered_map<std::string, std::vector<std::uint64_t>> by_reference, by_ean13;
  // Every id is kept under its key, not just the last, so that a key shared by several products
  // can be told from one that names a single product.
  for (const auto& p : products) {
    if (auto t = vrk::import::lookup_text(MatchKey::Reference, p.reference); !t.empty())
      by_reference[std::move(t)].push_back(p.id);
    if (auto t = vrk::import::lookup_text(MatchKey::Ean13, p.ean13); !t.empty())
      by_ean13[std::move(t)].push_back(p.id);
  }
  auto created = [&](const Json& payload) -> std::optional<std::uint64_t> {
    // The EAN13 is tried only when the payload has no usable reference. A reference found on no
    // product, or on two, ends the search without an id, so the images are not credited to a
    // product picked by guess.
    for (const auto& [member, key, index] : {std::tuple{"reference", MatchKey::Reference, &by_reference},
                                             {"ean13", MatchKey::Ean13, &by_ean13}}) {
      if (!payload.contains(member) || !payload[member].is_string()) continue;
      const std::string text = vrk::import::lookup_text(key, payload[member].get<std::string>());
      if (text.empty()) continue;
      const auto it = index->find(text);
      if (it == index->end() || it->second.size() != 1) return std::nullopt;
      return it->second.front();
    }
    return std::nullopt;
  };
  std::unordered_map<std::uint64_t, std::unordered_set<std::string>> out;
  for (const auto& line : applied) {
    // An undo holds the added images as its old text and removes them.
    const bool added = !line.new_.empty();
    auto doc = vrk::base::parse_json_value_body(added ? line.new_ : line.old);
    if (!doc) continue;
    // An "images" line carries the product's own id. The id of a creation line is made up, so it
    // is replaced below by the product found through the payload's keys.
    std::optional<std::uint64_t> id = line.id;
    std::vector<std::string> urls;
    if (line.field == "images") {
      urls = urls_of(*doc);
    } else {
      if (!doc->is_object() || !doc->contains("images")) continue;
      id = created(*doc);
      urls = urls_of((*doc)["images"]);
    }
    // Leaving before out[*id] avoids an empty entry for a product whose line brings no URL.
    if (!id || urls.empty()) continue;
    auto& known = out[*id];
    for (auto& url : urls) {
      if (added)
        known.insert(std::move(url));
      else
        known.erase(url);
    }
  }
  return out;
}

std::vector<ProductLookup> product_lookups(std::vector<vrk::store::SelectedProduct> rows) {
  std::vector<ProductLookup> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    ProductLookup p;
    p.id = static_cast<std::uint64_t>(r.id);
    p.reference = std::move(r.reference);
    p.ean13 = std::move(r.ean13);
    p.name = std::move(r.name);
    p.category_ids = std::move(r.category_ids);
    p.default_category_id = static_cast<std::uint64_t>(r.category_id);
    p.price = r.price;
    p.wholesale_price = r.wholesale_price;
    p.tax_rate = r.tax_rate;
    p.weight = vrk::store::decimal_or_zero(r.weight);
    p.quantity = r.quantity;
    p.active = r.active;
    out.push_back(std::move(p));
  }
  return out;
}

// Picks the rate most products have. The map goes from the lowest rate up and only a strictly
// higher count replaces the best, so a tie goes to the lower rate: 5.5 twice and 20 twice give
// 5.5. Without products the result is a default Decimal.
Decimal default_tax_rate(std::span<const ProductLookup> products) {
  std::map<Decimal, std::uint64_t> counts;  // equal values share one entry: 20 and 20.000 alike
  for (const auto& p : products) ++counts[p.tax_rate];
  Decimal best;
  std::uint64_t most = 0;
  for (const auto& [rate, n] : counts)
    if (n > most) {
      best = rate;
      most = n;
    }
  return best.normalized();
}

// Keys take the same lookup_text form as the file's cells in needs_combinations; without that,
// equal keys written differently would look unknown. Products with an empty key are left out.
std::unordered_set<std::string> catalog_keys(std::span<const ProductLookup> products, MatchKey key) {
  std::unordered_set<std::string> keys;
  keys.reserve(products.size());
  for (const auto& p : products)
    if (auto text = vrk::import::lookup_text(key, key == MatchKey::Reference ? p.reference : p.ean13);
        !text.empty())
      keys.insert(std::move(text));
  return keys;
}

// Answers true at the first filled key that no product has, since it may belong to a combination.
// With products A and B, a file of A, B and an empty key needs no fetch, while one with A and C
// does.
bool needs_combinations(const vrk::import::ImportFile& file, const Options& options,
                        const std::unordered_set<std::string>& keys) {
  const auto column =
      std::find(options.mapping.begin(), options.mapping.end(), std::optional(key_field(options.key)));
  if (column == options.mapping.end()) return false;
  const auto c = static_cast<std::size_t>(column - options.mapping.begin());
  for (std::size_t r = 0; r < file.rows.size(); ++r) {
    const auto row = file.rows[r];
    // A row may end before the key column; it then has no key to look up.
    if (row.size() <= c) continue;
    const std::string text = vrk::import::lookup_text(options.key, row[c]);
    if (!text.empty() && !keys.contains(text)) return true;
  }
  return false;
}

// Appends one answer to the snapshot and empties it by moving its texts. `first` must be true for
// exactly one answer of a fetch: the attribute groups are taken from that one, and a second true
// would list them twice.
void add_to_snapshot(vrk::import::CombinationSnapshot& snapshot, vrk::records::Combinations&& answer,
                     bool first) {
  if (first) {
    snapshot.attribute_groups.reserve(answer.groups.size());
    for (auto& g : answer.groups) {
      vrk::import::AttributeGroupLookup group{std::move(g.name), {}};
      group.values.reserve(g.values.size());
      for (auto& v : g.values) group.values.push_back({v.id, std::move(v.name)});
      snapshot.attribute_groups.push_back(std::move(group));
    }
  }
  snapshot.combinations.reserve(snapshot.combinations.size() + answer.combinations.size());
  for (auto& c : answer.combinations) {
    vrk::import::CombinationLookup lookup;
    lookup.id = c.id;
    lookup.product_id = c.product_id;
    lookup.reference = std::move(c.reference);
    lookup.ean13 = std::move(c.ean13);
    lookup.attribute_ids = std::move(c.attribute_ids);
    // Sorted so that the same attributes compare equal whatever order the shop lists them in: 9, 4
    // and 4, 9 both become 4, 9.
    std::sort(lookup.attribute_ids.begin(), lookup.attribute_ids.end());
    lookup.price_impact = vrk::store::decimal_or_zero(c.price_impact);
    lookup.quantity = c.quantity;
    snapshot.combinations.push_back(std::move(lookup));
  }
}

// The mapping is checked before any call to the shop or read of the cache, so an incomplete one
// fails at once. Without a journal, or with a closed one, the context holds no earlier imported
// images and planning goes on.
Result<PreparedImport> prepare_product_import(ShopSession& shop, const Options& options,
                                              JournalState* journal) {
  VRK_TRY(open, open_import_file(shop));
  const auto& file = open->file;
  if (options.mapping.size() != file.headers.size()) return fail(AppError::validation("mapping incomplet"));
  if (!mapped(options, key_field(options.key)))
    return fail(AppError::validation(std::string("choisissez la colonne « ") +
                                     (options.key == MatchKey::Reference ? "Référence" : "EAN13") +
                                     " » (clé de rapprochement)"));
  ImportContext context;
  if (mapped(options, Field::Manufacturer)) {
    VRK_TRY(makers, shop.connector->get_manufacturers());
    // Names are keyed in lower case; when two manufacturers differ only by case, the later one in
    // the shop's list wins.
    for (const auto& m : makers)
      context.manufacturers.insert_or_assign(vrk::import::lower_unicode(m.name), m.id);
  }
  if (mapped(options, Field::Images) || mapped(options, Field::Categories) ||
      mapped(options, Field::DefaultCategory)) {
    VRK_TRY(meta, shop.connector->get_meta());
    const auto& caps = meta.capabilities;
    // Asked only when an image or category column is mapped, so that a shop with an older module
    // can still import the other fields.
    if (std::find(caps.begin(), caps.end(), "import.media") == caps.end())
      return fail(
          AppError::validation("catégories et images à l'import : mettez à jour le module Kelvaro (0.18.0 ou "
                               "plus) sur la boutique"));
  }
  std::vector<vrk::records::CategoryNode> tree;
  std::vector<vrk::store::SelectedProduct> rows;
  {
    // One lock covers both reads, so the category tree and the products come from the same state
    // of the cache. It is released before the combinations are fetched, which keeps other users of
    // the cache from waiting on the network.
    std::lock_guard lock(shop.catalog_cache->lock);
    auto& cache = shop.catalog_cache->cache;
    VRK_TRY(categories, vrk::store::category_tree_counts(cache, {}));
    tree = std::move(categories);
    VRK_TRY(selected, vrk::store::all_selected_products(cache));
    rows = std::move(selected);
  }
  context.categories = import_category_index(tree);
  // Must be filled before the steps below: the default tax rate, the imported images, the known
  // keys and the combination fetch all read it.
  context.products = product_lookups(std::move(rows));
  context.default_tax_rate = default_tax_rate(context.products);
  if (journal && journal->is_open() && mapped(options, Field::Images)) {
    VRK_TRY(applied, journal->with([&](vrk::store::Journal& j) {
      return vrk::store::applied_image_changes(j, shop.profile.id);
    }));
    context.imported_images = imported_images(applied, context.products);
  }
  if (needs_combinations(file, options, catalog_keys(context.products, options.key))) {
    VRK_TRY(snapshot, combination_snapshot(shop, context.products));
    context.combinations = std::move(snapshot);
  }
  auto plan = vrk::import::build_product_plan(file, options, context, kPreviewRows);
  // The file travels with its plan, so the caller names and reads the file that was planned even
  // if another one is opened meanwhile.
  return PreparedImport{std::move(open), std::move(plan)};
}

// Makes the stored lines in a fixed order: field changes, then combinations, then product
// creations. The plan is consumed, so its counts and rows must be taken beforehand.
std::vector<PlanChange> import_plan_lines(vrk::import::ProductImportPlan&& plan, std::string_view stamp) {
  // Built first, while the plan is still whole; the loop below moves the texts out of its changes.
  auto entries = vrk::import::import_plan_json(plan, stamp);
  std::vector<PlanChange> lines;
  lines.reserve(plan.changes.size() + entries.size() + plan.product_creations.size());
  for (auto& c : plan.changes) {
    if (c.field == "images") c.new_ = image_additions(c.new_, stamp, c.id);
    lines.push_back(PlanChange{c.id, std::move(c.field), std::move(c.old), std::move(c.new_)});
  }
  for (auto& e : entries)
    lines.push_back(PlanChange{e.product_id, "combinations", std::move(e.old), std::move(e.new_)});
  // "i{stamp}-{line}", the stamp written once.
  std::string key = "i" + std::string(stamp) + "-";
  const std::size_t key_prefix = key.size();
  for (const auto& c : plan.product_creations) {
    key.resize(key_prefix);
    key += std::to_string(c.line);
    lines.push_back(
        PlanChange{creation_line_base + c.line, "create", "", vrk::import::product_creation_json(c, key)});
  }
  // Frees what is left of the plan here instead of when the caller's copy goes out of scope.
  plan = vrk::import::ProductImportPlan();
  return lines;
}

// Follows the French plural, which starts at two, and leaves creations out when there are none: 1
// update and 2 creations of a.csv give "Import a.csv : 1 mise à jour, 2 créations"; 0 updates give
// "0 mise à jour".
std::string import_label(std::string_view file_name, const vrk::import::ImportCounts& counts) {
  std::string label = "Import " + std::string(file_name) + " : " + std::to_string(counts.update) + " mise" +
                      (counts.update >= 2 ? "s" : "") + " à jour";
  if (counts.create > 0)
    label += ", " + std::to_string(counts.create) + " création" + (counts.create == 1 ? "" : "s");
  return label;
}

Result<vrk::import::ImportPlanSummary> import_preview(ShopSession& shop, JournalState& journal,
                                                      const Options& options) {
  VRK_TRY(prepared, prepare_product_import(shop, options, &journal));
  auto& plan = prepared.plan;
  // Taken once and shared by all lines, so every client key of this plan carries the same stamp.
  const std::string stamp = unix_now_nanos_text();
  StoredPlan stored;
  stored.kind = "import";
  stored.label = import_label(prepared.open->name, plan.counts);
  stored.params =
      vrk::base::write_json_value(Json{{"create", options.create},
                                       {"file", prepared.open->name},
                                       {"key", options.key == MatchKey::Reference ? "reference" : "ean13"}});
  vrk::import::ImportPlanSummary out;
  out.counts = plan.counts;
  out.sent = plan.counts.update + plan.counts.create;
  // The rows not shown are released before the stored lines are written.
  out.lines = shown_preview_rows(std::move(plan.rows));
  stored.lines = import_plan_lines(std::move(plan), stamp);
  stored.plan_id = new_plan_id();
  out.plan_id = stored.plan_id;
  out.label = stored.label;
  // Comes after all that can fail, so a refused preview leaves the waiting plan in the slot. The
  // id and label were copied to the answer before this move.
  shop.plan_slot.put(std::move(stored));
  // The plan it replaced and the rows not shown were freed on this worker's heap: handed
  // back now, they do not add up with the next preview's, which may run on another worker.
  malloc_trim(0);
  return out;
}

}  // namespace vrk::app
