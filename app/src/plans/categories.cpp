/*
 * Turns a change to the shop's category tree, texts or image into a stored plan of before and
 * after texts; nothing is written to the shop here. A tree edit copies the cached nodes, then goes
 * through build_category_edit_preview, which picks one builder per kind of edit and gives a label
 * and lines. Texts, image and deletion first ask for the module capability, and texts and deletion
 * then read the shop's current texts through the connector. Each preview ends in stored(), so an
 * edit that changes nothing still gets a plan, with no lines. The image helpers at the end shorten
 * and recognise what a journal line holds.
 */
#include "plans/categories.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/wording.hpp"
#include "profiles/portable.hpp"
#include "vrk/base/clock.hpp"
#include "vrk/base/sha256.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::records::CategoryNode;

namespace {

constexpr std::string_view category_module_capability = "categories.more";

// An id that is not among the nodes gives "#42" instead of failing, so a label can still be
// written for a category the cache does not hold.
std::string name_in(std::span<const CategoryNode> nodes, std::uint64_t id) {
  for (const auto& n : nodes)
    if (n.id == id) return n.name;
  return "#" + std::to_string(id);
}

Result<std::string> cached_name(ShopSession& shop, std::uint64_t id) {
  VRK_TRY(nodes, category_nodes(shop));
  return name_in(nodes, id);
}

PlanSummary stored(ShopSession& shop, std::string_view kind, std::string label,
                   std::vector<PlanChange> lines) {
  // Counted before the lines are moved into the plan; afterwards the vector could no longer be
  // relied on for its size.
  const std::uint64_t n = lines.size();
  const std::uint64_t id = store_plan(shop, kind, label, std::move(lines));
  return PlanSummary{id, std::move(label), n};
}

// "c65f1a2b3-12": the letter, the seconds in lower-case hexadecimal, the id.
std::string client_key(char letter, std::uint64_t now, std::uint64_t id) {
  // A 64-bit number takes at most 16 hexadecimal digits, plus the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(now));
  return std::string(1, letter) + hex + "-" + std::to_string(id);
}

// ASCII only: an accented letter is several UTF-8 bytes, none of them in these ranges, so it is
// refused. Empty text is refused too, which means a simplified URL cannot be cleared through the
// texts preview.
bool valid_link_rewrite(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string flag_text(bool b) {
  return b ? "true" : "false";
}

// The cached tree indexed by id.
class Tree {
 public:
  // Keeps the span without copying, so the nodes must outlive the tree and every pointer it gives.
  // The map holds indexes into that span, and emplace keeps the first node when an id comes twice.
  explicit Tree(std::span<const CategoryNode> nodes) : nodes_(nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) by_id_.emplace(nodes[i].id, i);
  }
  const CategoryNode* find(std::uint64_t id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &nodes_[it->second];
  }
  // The form of find for ids that come from a request: an id absent from the cache becomes a
  // validation error that asks for a synchronisation.
  Result<const CategoryNode*> look_up(std::uint64_t id) const {
    if (const auto* n = find(id)) return n;
    return fail(
        AppError::validation("catégorie #" + std::to_string(id) + " absente du cache : synchronisez"));
  }
  // Counts direct children only, by a scan of all nodes. The move passes the moved category as
  // leaving_out, so that it is not counted among its own future siblings; 0 leaves nobody out.
  std::size_t children(std::uint64_t parent_id, std::uint64_t leaving_out = 0) const {
    return static_cast<std::size_t>(std::count_if(nodes_.begin(), nodes_.end(), [&](const CategoryNode& n) {
      return n.parent_id == parent_id && (leaving_out == 0 || n.id != leaving_out);
    }));
  }
  // Whether `id` is `from` or one of its ancestors; a cycle in the cached links ends the walk.
  bool at_or_above(std::uint64_t id, const CategoryNode& from) const {
    // Ids already visited. The walk ends at a parent that is not in the cache, such as 0, or as
    // soon as an id comes back, so links that form a loop cannot hold it forever.
    std::unordered_set<std::uint64_t> met;
    for (const CategoryNode* n = &from; n && met.insert(n->id).second; n = find(n->parent_id))
      if (n->id == id) return true;
    return false;
  }

 private:
  std::span<const CategoryNode> nodes_;
  std::unordered_map<std::uint64_t, std::size_t> by_id_;
};

// Either mark is enough: no parent, or the flag the cached node carries.
bool is_root(const CategoryNode& n) {
  return n.parent_id == 0 || n.is_root;
}

// The new category has no id yet, so its line borrows the parent's with 2^62 added: under parent 3
// the line's id is 4611686018427387907. The name is checked before the parent, so a bad name is
// the error reported when both are wrong. The old side is empty, as nothing existed before.
Result<CategoryEditPlan> create(const Tree& tree, const vrk::records::CategoryCreate& e, std::uint64_t now) {
  VRK_TRY(name, check_category_name(e.name));
  VRK_TRY(parent, tree.look_up(e.parent_id));
  const Json entry = {{"active", e.active},
                      {"clientKey", client_key('c', now, e.parent_id)},
                      {"name", name},
                      {"parentId", e.parent_id}};
  return CategoryEditPlan{
      "Nouvelle catégorie " + guillemets(name) + " dans " + guillemets(parent->name),
      "category_create",
      {{e.parent_id + made_up_id_base, "categoryCreate", "", vrk::base::write_json_value(entry)}}};
}

Result<CategoryEditPlan> rename(const Tree& tree, const vrk::records::CategoryRename& e) {
  VRK_TRY(node, tree.look_up(e.id));
  VRK_TRY(name, check_category_name(e.name));
  CategoryEditPlan plan{
      "Renommer " + guillemets(node->name) + " en " + guillemets(name), "category_rename", {}};
  // The trimmed name is compared with the cached one, so adding spaces around the current name
  // plans nothing.
  if (name != node->name) plan.lines.push_back({e.id, "categoryName", node->name, name});
  return plan;
}

// One unknown id, or one root category to be switched off, refuses the whole edit. Switching a
// root on is allowed.
Result<CategoryEditPlan> activate(const Tree& tree, const vrk::records::CategoryActive& e) {
  CategoryEditPlan plan{"", "category_active", {}};
  for (const auto id : e.ids) {
    VRK_TRY(node, tree.look_up(id));
    if (!e.active && is_root(*node))
      return fail(
          AppError::validation(guillemets(node->name) + " est une catégorie racine : elle reste active"));
    // Already in the wanted state: no line, though the id still counts in the label.
    if (node->active == e.active) continue;
    plan.lines.push_back({id, "categoryActive", flag_text(node->active), flag_text(e.active)});
  }
  // An id given twice would give two identical lines, which the journal refuses.
  later_line_wins(plan.lines);
  // The label counts the ids as given, repeated and unchanged ones included. The find cannot give
  // null here, as the loop has already looked this id up.
  const std::string object = e.ids.size() == 1 ? guillemets(tree.find(e.ids[0])->name)
                                               : std::to_string(e.ids.size()) + " catégories";
  plan.label = std::string(e.active ? "Activer " : "Désactiver ") + object;
  return plan;
}

// Checks that the category may go where it is asked to, then compares its place now with its place
// afterwards. A drop on the same place gives a plan without lines.
Result<CategoryEditPlan> move(std::span<const CategoryNode> nodes, const Tree& tree,
                              const vrk::records::CategoryMove& e) {
  VRK_TRY(node, tree.look_up(e.id));
  VRK_TRY(target, tree.look_up(e.parent_id));
  const CategoryNode& category = *node;
  if (is_root(category))
    return fail(AppError::validation(guillemets(category.name) +
                                     " est une catégorie racine : elle ne se déplace pas"));
  // Walks up from the target: meeting the moved category there means the target is that category
  // or lies below it, and the move would cut the branch off from the tree.
  if (tree.at_or_above(e.id, *target))
    return fail(
        AppError::validation("impossible de déplacer une catégorie dans elle-même ou une sous-catégorie"));
  // A rank among the siblings, not the cached position, since positions may have gaps or ties.
  const std::size_t old_index = sibling_index(nodes, category);
  // Capped at the end of the list. Under a parent with four children, the moved one included,
  // three others remain, so an asked position of 9 becomes 3.
  const std::size_t new_index = std::min<std::size_t>(e.position, tree.children(e.parent_id, e.id));
  const bool other_parent = e.parent_id != category.parent_id;
  CategoryEditPlan plan{other_parent
                            ? "Déplacer " + guillemets(category.name) + " dans " + guillemets(target->name)
                            : "Réordonner " + guillemets(category.name),
                        "category_move",
                        {}};
  if (other_parent)
    plan.lines.push_back(
        {e.id, "categoryParent", std::to_string(category.parent_id), std::to_string(e.parent_id)});
  // A change of parent writes the position even when the number is the same: index 2 under the old
  // parent and index 2 under the new one are places in different lists.
  if (other_parent || new_index != old_index)
    plan.lines.push_back({e.id, "categoryPosition", std::to_string(old_index), std::to_string(new_index)});
  return plan;
}

// Only an empty category below the home level can be deleted. Its line reuses the field of a
// creation: the old side holds the members create() writes plus the texts, the new side holds the
// deletion order.
Result<CategoryEditPlan> remove(const Tree& tree, const vrk::records::CategoryDelete& e, std::uint64_t now,
                                const Json& texts) {
  VRK_TRY(node, tree.look_up(e.id));
  const CategoryNode& category = *node;
  if (is_root(category) || category.depth < 2)
    return fail(AppError::validation(guillemets(category.name) +
                                     " est une catégorie racine ou d'accueil : elle reste"));
  // Both counts come from the cache, and the refusal names both so the user sees what is left to
  // empty.
  const std::uint64_t subcategories = tree.children(e.id);
  if (subcategories > 0 || category.products > 0)
    return fail(AppError::validation(guillemets(category.name) + " n'est pas vide (" +
                                     std::to_string(category.products) + " produit" +
                                     plural(category.products) + ", " + std::to_string(subcategories) +
                                     " sous-catégorie" + plural(subcategories) + ") : videz-la d'abord"));
  // One key for both sides of the line, so the snapshot and the deletion name the same operation.
  const std::string key = client_key('x', now, e.id);
  const Json snapshot = {{"active", category.active},
                         {"clientKey", key},
                         {"name", category.name},
                         {"parentId", category.parent_id},
                         {"texts", texts}};
  const Json deletion = {{"categoryId", e.id}, {"clientKey", key}, {"delete", true}};
  return CategoryEditPlan{"Supprimer la catégorie " + guillemets(category.name),
                          "category_delete",
                          {{e.id + made_up_id_base, "categoryCreate", vrk::base::write_json_value(snapshot),
                            vrk::base::write_json_value(deletion)}}};
}

}  // namespace

// The caller gets its own vector and can work on it after the lock is released.
Result<std::vector<CategoryNode>> category_nodes(ShopSession& shop) {
  std::lock_guard lock(shop.catalog_cache->lock);
  return vrk::store::category_tree_counts(shop.catalog_cache->cache, {});
}

vrk::base::Status require_category_module(ShopSession& shop) {
  return require_capability(
      shop, category_module_capability,
      "textes, image et suppression de catégorie : mettez à jour le module Kelvaro (0.20.0 ou plus)");
}

Result<Json> category_texts(ShopSession& shop, std::uint64_t id) {
  VRK_CHECK(require_category_module(shop));
  return shop.connector->get_category_texts(id);
}

// Compares with the texts the shop holds now, not with the cache. Only fields that differ are
// kept, and the old and new objects end up with the same languages and fields.
Result<PlanSummary> category_texts_preview(ShopSession& shop, std::uint64_t id, const CategoryTexts& texts) {
  VRK_CHECK(require_category_module(shop));
  VRK_TRY(current, shop.connector->get_category_texts(id));
  const Json& shop_texts = vrk::base::member_or_null(current, "texts");
  Json old_texts = Json::object(), new_texts = Json::object();
  for (const auto& [lang, fields] : texts) {
    const Json& shop_lang = vrk::base::member_or_null(shop_texts, lang);
    for (const auto& [field, text] : fields) {
      const Json& was = vrk::base::member_or_null(shop_lang, field);
      // A field the shop does not give, or gives as something other than a string, reads as empty;
      // sending empty text for it is then no change.
      const std::string before = was.is_string() ? was.get<std::string>() : std::string();
      // Checked before the comparison, so an invalid simplified URL is refused even when the shop
      // already holds the same one.
      if (field == "linkRewrite" && !valid_link_rewrite(text))
        return fail(
            AppError::validation("URL simplifiée « " + text + " » : lettres, chiffres et tirets seulement"));
      if (text == before) continue;
      // Indexing creates the language's object on first use, so languages without a change stay
      // out and an empty new_texts means there is nothing to plan.
      old_texts[lang][field] = before;
      new_texts[lang][field] = text;
    }
  }
  VRK_TRY(name, cached_name(shop, id));
  std::vector<PlanChange> lines;
  if (!new_texts.empty())
    lines.push_back({id, "categoryTexts", vrk::base::write_json_value(old_texts),
                     vrk::base::write_json_value(new_texts)});
  return stored(shop, "category_texts", "Textes et SEO de " + guillemets(name), std::move(lines));
}

Result<PlanSummary> category_image_preview(ShopSession& shop, std::uint64_t id,
                                           const std::optional<std::string>& data) {
  VRK_CHECK(require_category_module(shop));
  // Measures the base64 text as received, not the decoded bytes, which are about a quarter fewer.
  if (data && data->size() > category_image_max_bytes)
    return fail(AppError::validation("image de plus de 8 Mo"));
  VRK_TRY(name, cached_name(shop, id));
  // No data means removal. The current image is not read, so the line is always made and its old
  // side stays empty.
  const Json value = data ? Json{{"data", *data}} : Json{{"delete", true}};
  std::vector<PlanChange> lines{{id, "categoryImage", "", vrk::base::write_json_value(value)}};
  return stored(shop, "category_image",
                (data ? "Nouvelle image pour " : "Image retirée de ") + guillemets(name), std::move(lines));
}

namespace {

// 7340032 as "7 340 032".
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes before a digit when the digits left, this one included, are a multiple of
    // three: in 7340032 that happens with 6 left and with 3 left, and never before the first
    // digit.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Whatever is not an object with a string under "data" comes back untouched. That covers a
// removal, and also a text already shortened, so applying this twice changes nothing.
std::string journaled_image_value(std::string_view new_value) {
  auto value = vrk::base::parse_json_value_body(new_value);
  if (!value || !value->is_object()) return std::string(new_value);
  const Json& data = vrk::base::member_or_null(*value, "data");
  if (!data.is_string()) return std::string(new_value);
  const auto& text = data.get_ref<const std::string&>();
  // The page sends what it read; a text that is no base64 is described as it came.
  if (auto bytes = base64_decode(text))
    return "image " + grouped(bytes->size()) + " octets, sha256 " + vrk::base::sha256_hex(*bytes);
  // Here the count and the hash are those of the text itself, since there are no decoded bytes to
  // measure.
  return "image illisible (" + grouped(text.size()) + " caractères base64), sha256 " +
         vrk::base::sha256_hex(text);
}

// A shortened value begins with "image", while a removal stays a JSON object; the opening brace is
// enough to tell them apart.
bool image_value_sendable(std::string_view journaled) {
  return journaled.starts_with("{");
}

Result<std::string> check_category_name(std::string_view name) {
  // Trimmed first, so a name made only of spaces is refused as empty.
  const std::string_view trimmed = vrk::base::trim_unicode_space(name);
  if (trimmed.empty() || trimmed.find_first_of("<>;=#{}") != std::string_view::npos)
    return fail(AppError::validation("nom vide ou caractère interdit (<>;=#{})"));
  return std::string(trimmed);
}

// Counts the siblings that sort before the node, so the nodes may come in any order. With siblings
// at (position 0, id 3), (0, 5) and (4, 9), id 5 gets index 1 and id 9 gets index 2.
std::size_t sibling_index(std::span<const CategoryNode> nodes, const CategoryNode& node) {
  return static_cast<std::size_t>(std::count_if(nodes.begin(), nodes.end(), [&](const CategoryNode& n) {
    return n.parent_id == node.parent_id && n.id != node.id &&
           std::pair(n.position, n.id) < std::pair(node.position, node.id);
  }));
}

Result<CategoryEditPlan> build_category_edit_preview(std::span<const CategoryNode> nodes,
                                                     const vrk::records::CategoryEdit& edit,
                                                     std::uint64_t now, const Json& texts) {
  const Tree tree(nodes);
  // The last branch takes the one kind left, the deletion; a new kind of edit needs its own branch
  // before it.
  return std::visit(
      [&](const auto& e) -> Result<CategoryEditPlan> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, vrk::records::CategoryCreate>)
          return create(tree, e, now);
        else if constexpr (std::is_same_v<E, vrk::records::CategoryRename>)
          return rename(tree, e);
        else if constexpr (std::is_same_v<E, vrk::records::CategoryActive>)
          return activate(tree, e);
        else if constexpr (std::is_same_v<E, vrk::records::CategoryMove>)
          return move(nodes, tree, e);
        else
          return remove(tree, e, now, texts);
      },
      edit);
}

Result<PlanSummary> category_edit_preview(ShopSession& shop, const vrk::records::CategoryEdit& edit) {
  VRK_TRY(nodes, category_nodes(shop));
  // Stays null unless the edit is a deletion; the other kinds are planned from the cache alone,
  // without asking the shop.
  Json texts;
  if (const auto* d = std::get_if<vrk::records::CategoryDelete>(&edit)) {
    VRK_CHECK(require_category_module(shop));
    VRK_TRY(current, shop.connector->get_category_texts(d->id));
    texts = vrk::base::member_or_null(current, "texts");
  }
  VRK_TRY(plan, build_category_edit_preview(nodes, edit, vrk::base::unix_seconds(), texts));
  return stored(shop, plan.kind, std::move(plan.label), std::move(plan.lines));
}

}  // namespace vrk::app
