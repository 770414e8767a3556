/*
 * Turns the journal of past actions into what is shown and exported. One call lists a shop's
 * actions as JSON; another reads the changes of one action and gives them labels from the local
 * catalog cache. The export reuses those labelled lines, writes them as CSV and saves the file to
 * the downloads. The action's kind decides what an id stands for: a product, a category, or
 * something that gets no label.
 */
#include "plans/journal_view.hpp"

#include <span>
#include <unordered_map>
#include <utility>

#include "plans/problem_labels.hpp"
#include "platform/downloads.hpp"
#include "vrk/base/csv_export.hpp"
#include "vrk/base/try.hpp"
#include "vrk/engine/payloads.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

// Ids from here on are made up by the previews that create entities: never looked up.
constexpr std::uint64_t made_up_ids = std::uint64_t{1} << 62;

// The product whose name labels a change: its own id, or for a line of one specific price
// the product its wrapper names; nothing for the other made-up ids.
std::optional<std::uint64_t> labelled_product(const vrk::store::JournalChange& c) {
  const auto id = static_cast<std::uint64_t>(c.product_id);
  if (id < made_up_ids) return id;
  if (c.field != "specificPrice") return std::nullopt;
  return vrk::engine::price_line_product(c.old, c.new_);
}

// The words of the Journal screen for a line's field and status, in the file as on screen.
constexpr std::pair<std::string_view, std::string_view> field_words[] = {
    {"price", "Prix HT"},
    {"wholesalePrice", "Achat HT"},
    {"quantity", "Stock"},
    {"active", "Actif"},
    {"categories", "Cat\u00E9gories"},
    {"defaultCategory", "Cat\u00E9gorie par d\u00E9faut"},
    {"reference", "R\u00E9f\u00E9rence"},
    {"ean13", "EAN13"},
    {"weight", "Poids"},
    {"manufacturer", "Marque"},
    {"name", "Nom"},
    {"texts", "Textes"},
    {"specificPrice", "Prix sp\u00E9cifique"},
    {"combinations", "D\u00E9clinaisons"},
    {"create", "Cr\u00E9ation"},
    {"groups", "Groupes"},
    {"newsletter", "Newsletter"},
    {"state", "Statut"},
    {"stateQuiet", "Statut (sans e-mail)"},
    {"tracking", "Suivi"},
    {"categoryName", "Nom"},
    {"categoryActive", "Active"},
    {"categoryParent", "Parent"},
    {"categoryPosition", "Ordre"},
    {"categoryCreate", "Cr\u00E9ation"},
    {"groupName", "Nom du groupe"},
    {"groupReduction", "R\u00E9duction"},
    {"groupTaxIncluded", "Prix TTC"},
    {"groupShowPrices", "Prix visibles"},
    {"groupCreate", "Cr\u00E9ation"},
    {"groupDelete", "Suppression"},
    {"cartRuleDelete", "Suppression"},
    {"visibility", "Visibilit\u00E9"},
    {"location", "Emplacement"},
    {"width", "Largeur"},
    {"height", "Hauteur"},
    {"depth", "Profondeur"},
};
constexpr std::pair<std::string_view, std::string_view> status_words[] = {
    {"ok", "OK"}, {"conflict", "Conflit"}, {"error", "Erreur"}, {"pending", "Non envoy\u00E9e"}};

// An unknown key is returned as it is, so a field without a word still shows. The result may be a
// view of key itself, whose text must then live as long as the result is used.
std::string_view journal_word(std::span<const std::pair<std::string_view, std::string_view>> words,
                              std::string_view key) {
  for (const auto& [k, word] : words)
    if (k == key) return word;
  return key;
}

// A kind counts as naming products unless it is ruled out here. Without this test, order 12 would
// be labelled with the name of product 12.
bool kind_names_products(std::string_view kind) {
  for (std::string_view other : {"order_", "customer_", "category_", "group_", "cart_rules"})
    if (kind.starts_with(other)) return false;
  return kind != "export";
}

}  // namespace

Result<std::string> journal_list(JournalState& journal, const ShopSession& shop) {
  VRK_TRY(actions, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::list_actions(j, shop.profile.id, vrk::store::journal_list_limit);
  }));
  return vrk::base::write_json(actions);
}

// Labels come from the cache as it is now, not from the time of the action: a product renamed
// since then shows its cached name, and one the cache does not hold gets an empty label.
Result<std::vector<JournalLine>> journal_action_lines(JournalState& journal, const ShopSession& shop,
                                                      std::int64_t action_id, std::string_view kind) {
  VRK_TRY(changes, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::action_changes(j, action_id, vrk::store::journal_detail_limit);
  }));

  const bool by_product = kind_names_products(kind);
  // One entry per change at the same index, empty ones included, as the last loop reads it by
  // position. It is filled beforehand because labelled_product reads old and new_, which that loop
  // moves away.
  std::vector<std::optional<std::uint64_t>> named;
  std::vector<std::uint64_t> ids;
  if (by_product) {
    named.reserve(changes.size());
    for (const auto& c : changes) {
      named.push_back(labelled_product(c));
      if (named.back()) ids.push_back(*named.back());
    }
  }

  std::unordered_map<std::uint64_t, std::string> names;
  {
    // Held for this block alone, so the lock is free again when the category branch below takes
    // it.
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(products, vrk::store::selected_products(shop.catalog_cache->cache, ids));
    for (const auto& p : products)
      names[static_cast<std::uint64_t>(p.id)] = product_label(p.reference, p.name);
  }
  const bool categories = kind.size() >= 9 && kind.starts_with("category_");
  if (categories) {
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(tree, vrk::store::category_tree_counts(shop.catalog_cache->cache, {}));
    // A category and a product can have the same id, so the map must hold one sort at a time.
    names.clear();
    for (const auto& node : tree) names[node.id] = node.name;
  }

  std::vector<JournalLine> lines;
  lines.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto& c = (changes)[i];
    const auto id = static_cast<std::uint64_t>(c.product_id);
    // Stays empty for kinds that name neither products nor categories, and for made-up ids that
    // lead to no product; those lines get an empty label.
    std::optional<std::uint64_t> key;
    if (categories) {
      if (id < made_up_ids) key = id;
    } else if (by_product) {
      key = named[i];
    }
    const auto found = key ? names.find(*key) : names.end();
    lines.push_back({id, std::move(c.field), std::move(c.old), std::move(c.new_), std::move(c.status),
                     std::move(c.message), found == names.end() ? std::string() : found->second});
  }
  return lines;
}

// Columns are separated by semicolons and rows end in CRLF. The texts go through csv_cell, while
// the id is a plain number. Field and status are put in words; old and new values are written as
// the journal holds them.
std::string journal_csv(const std::vector<JournalLine>& lines) {
  std::string out = "Id;Produit;Champ;Avant;Apr\u00E8s;Statut;Message\r\n";
  for (const auto& l : lines) {
    out += std::to_string(l.product_id);
    // A change without a message still gets its empty cell, so the row keeps its seven columns.
    const std::string_view message = l.message ? std::string_view(*l.message) : std::string_view();
    for (std::string_view cell :
         {std::string_view(l.label), journal_word(field_words, l.field), std::string_view(l.old),
          std::string_view(l.new_), journal_word(status_words, l.status), message}) {
      out += ';';
      out += vrk::base::csv_cell(cell);
    }
    out += "\r\n";
  }
  return out;
}

// Builds the file from the same labelled lines as journal_action_lines returns, and answers the
// saved path as a JSON string. If reading the lines fails, no file is written.
Result<std::string> journal_export(const App& app, JournalState& journal, const ShopSession& shop,
                                   std::int64_t action_id, std::string_view kind) {
  VRK_TRY(lines, journal_action_lines(journal, shop, action_id, kind));
  VRK_TRY(path,
          save_to_downloads(app, "journal-action-" + std::to_string(action_id) + ".csv", journal_csv(lines)));
  return vrk::base::write_json(path.string());
}

}  // namespace vrk::app
