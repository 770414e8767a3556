/*
 * Works out what a bulk edit would change on the selected products, without sending anything to
 * the shop. Each preview reads the products from the catalog cache under its lock, runs the
 * operation on them one by one, and builds two lists: display lines for the page, cut at a limit,
 * and plan changes, kept in full. The changes go into the shop's plan slot, and the id answered is
 * the one to apply them with. A field preview may be refused as a whole and then leaves the slot
 * empty; a category preview leaves out only the blocked products.
 */
#include "plans/previews.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "plans/plan.hpp"
#include "plans/stretch_pipeline.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/values.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using vrk::records::ActiveOp;
using vrk::records::CategoryMode;
using vrk::records::SetValueOp;
using vrk::records::StockMode;
using vrk::records::StockOp;
using vrk::records::ValueField;
using vrk::store::SelectedProduct;

Result<std::vector<SelectedProduct>> read_selection(ShopSession& shop, std::span<const std::uint64_t> ids) {
  std::lock_guard lock(shop.catalog_cache->lock);
  return vrk::store::selected_products(shop.catalog_cache->cache, ids);
}

vrk::base::Status read_selection_each(ShopSession& shop, std::span<const std::uint64_t> ids,
                                      const std::function<void(std::vector<SelectedProduct>)>& take) {
  // The lock is held through every call of take, so slow work there keeps other users of the cache
  // waiting.
  std::lock_guard lock(shop.catalog_cache->lock);
  return vrk::store::selected_products_each(shop.catalog_cache->cache, ids, products_per_stretch, take,
                                            false);
}

// Parts compare as numbers, so "1.10" passes where a text comparison with "1.5" would fail.
// Reading stops at the first character that is neither a digit nor a dot: "1.5-beta" counts as
// 1.5, while an empty text or "v1.5" gives 0 and is refused.
bool module_serves_prices(std::string_view version) {
  int parts[3] = {0, 0, 0};
  std::size_t k = 0;
  for (char ch : version) {
    if (ch == '.') {
      // Stops at the third dot, before k could index past the three parts.
      if (++k == 3) break;
    } else if (ch >= '0' && ch <= '9') {
      parts[k] = parts[k] * 10 + (ch - '0');
    } else {
      break;
    }
  }
  return parts[0] > 1 || (parts[0] == 1 && parts[1] >= 5);
}

vrk::base::Status require_capability(ShopSession& shop, std::string_view capability,
                                     std::string_view refusal) {
  // The meta is asked for on every call, so the answer follows the module as it is now; a failure
  // to read it returns here, before the refusal is considered.
  VRK_TRY(meta, shop.connector->get_meta());
  const auto& caps = meta.capabilities;
  if (std::find(caps.begin(), caps.end(), capability) == caps.end())
    return fail(vrk::base::AppError::validation(refusal));
  return {};
}

namespace {

std::string_view value_field_label(ValueField f) {
  switch (f) {
    case ValueField::Reference:
      return "Référence";
    case ValueField::Ean13:
      return "EAN13";
    case ValueField::Weight:
      return "Poids";
    case ValueField::WholesalePrice:
      return "Prix d'achat HT";
  }
  return "";
}

// These keys go into the plan's lines as the field name, unlike the French labels above, which are
// only for display.
std::string_view value_field_key(ValueField f) {
  switch (f) {
    case ValueField::Reference:
      return "reference";
    case ValueField::Ean13:
      return "ean13";
    case ValueField::Weight:
      return "weight";
    case ValueField::WholesalePrice:
      return "wholesalePrice";
  }
  return "";
}

// The text serves both as the "before" of the plan line and as the value the new one is compared
// with, so its form matters for deciding whether anything changes.
std::string cached_value(const SelectedProduct& p, ValueField f) {
  switch (f) {
    case ValueField::Reference:
      return p.reference;
    case ValueField::Ean13:
      return p.ean13;
    case ValueField::Weight:
      return p.weight;
    case ValueField::WholesalePrice:
      return p.wholesale_price.to_string();
  }
  return {};
}

std::string_view flag_word(bool b) {
  return b ? "true" : "false";
}

std::string field_op_description(const vrk::records::FieldOp& op, std::uint64_t n) {
  const std::string count = std::to_string(n);
  if (const auto* a = std::get_if<ActiveOp>(&op))
    return std::string(a->active ? "Activer " : "Désactiver ") + count + " produits";
  if (const auto* s = std::get_if<StockOp>(&op)) {
    if (s->mode == StockMode::Set) return "Stock = " + std::to_string(s->value);
    // Only the plus sign is added by hand, since to_string already writes the minus: 5 gives
    // "Stock +5" and -3 gives "Stock -3".
    return std::string("Stock ") + (s->value >= 0 ? "+" : "") + std::to_string(s->value) +
           (s->floor_zero ? " · plancher 0" : "");
  }
  const auto& v = std::get<SetValueOp>(op);
  // Quotes the value as typed, trimmed, and not the validated one, so a label exists even when
  // validation refused the value.
  return std::string(value_field_label(v.field)) + " = « " +
         std::string(vrk::base::trim_unicode_space(v.value)) + " »" + (v.only_if_empty ? " (si vide)" : "") +
         " · " + count + " produits";
}

// The EAN13 a value edit would give several products, or one another product holds.
Result<std::optional<std::string>> ean_in_use_check(ShopSession& shop, const std::string& ean13,
                                                    std::span<const std::uint64_t> changed_ids) {
  std::vector<vrk::store::EanMatch> found;
  {
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(r, vrk::store::find_by_ean13(shop.catalog_cache->cache, ean13, changed_ids));
    found = std::move(r);
  }
  // Several targets are reported ahead of an existing holder, because the edit would break
  // uniqueness by itself.
  if (changed_ids.size() > 1)
    return ean13 + " serait posé sur " + std::to_string(changed_ids.size()) +
           " produits : un EAN doit être unique";
  if (found.empty()) return std::nullopt;
  // Naming the holder with the lowest id keeps the message the same whatever order the matches
  // come in.
  const auto lowest =
      std::min_element(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return ean13 + " est déjà utilisé par " + lowest->reference;
}

}  // namespace

Result<FieldPreview> field_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                   const vrk::records::FieldOp& op) {
  VRK_TRY(products, read_selection(shop, ids));

  FieldPreview out;
  out.selected = ids.size();
  const auto* value_op = std::get_if<SetValueOp>(&op);
  std::string new_value;
  if (value_op) {
    // A value that fails validation only records the reason here. The function still goes on to
    // fill the counts and the label, and the plan is withheld at the end.
    auto checked = vrk::core::validate_value(value_op->field, value_op->value);
    if (checked)
      new_value = std::move(*checked);
    else
      out.blocked_reason = std::move(checked.error());
  }
  const std::string_view kind = std::holds_alternative<ActiveOp>(op)  ? "active"
                                : std::holds_alternative<StockOp>(op) ? "stock"
                                                                      : "value";
  // The kind names the action and plan_field the field written in each line; they differ for
  // stock, whose lines carry "quantity".
  const std::string_view plan_field = value_op                              ? value_field_key(value_op->field)
                                      : std::holds_alternative<StockOp>(op) ? "quantity"
                                                                            : "active";

  std::vector<PlanChange> changes;
  std::vector<std::uint64_t> changed_ids;
  for (const SelectedProduct& p : products) {
    std::string before, after;
    if (const auto* a = std::get_if<ActiveOp>(&op)) {
      if (p.active == a->active) continue;
      before = flag_word(p.active);
      after = flag_word(a->active);
    } else if (const auto* s = std::get_if<StockOp>(&op)) {
      const auto stocked = vrk::core::apply_stock_op(p.quantity, *s);
      // The first such error blocks the whole preview and later ones do not replace its text.
      if (!stocked) {
        // A quantity the shop could store but never give back readably: nothing is planned.
        if (!out.blocked_reason) out.blocked_reason = stocked.error().text();
        continue;
      }
      const auto& r = *stocked;
      if (!r.changed) continue;
      before = std::to_string(p.quantity);
      after = std::to_string(r.quantity);
      if (r.quantity < 0) ++out.negative;
    } else {
      before = cached_value(p, value_op->field);
      auto next = vrk::core::set_value_change(value_op->field, before, new_value, value_op->only_if_empty);
      if (!next) continue;
      after = std::move(*next);
    }
    const auto id = static_cast<std::uint64_t>(p.id);
    changed_ids.push_back(id);
    // Copies before and after for display; the plan line below then moves them away, so this must
    // come first. With 2,500 changes the page gets 2,000 lines and the plan all 2,500.
    if (out.lines.size() < preview_display_lines)
      out.lines.push_back({id, p.reference, p.name, before, after});
    changes.push_back({id, std::string(plan_field), std::move(before), std::move(after)});
  }
  // Done before counting, so that the number shown equals the number of lines put will store.
  later_line_wins(changes);
  out.changed = changes.size();
  // Counted from the products found, not from the ids asked for: 10 ids with 9 products in the
  // cache and 4 changes give selected 10, changed 4, unchanged 5.
  out.unchanged = products.size() - out.changed;

  // An empty value skips the check, since clearing the EAN13 of many products creates no
  // duplicate.
  if (value_op && value_op->field == ValueField::Ean13 && !out.blocked_reason && !new_value.empty()) {
    VRK_TRY(in_use, ean_in_use_check(shop, new_value, changed_ids));
    out.blocked_reason = std::move(in_use);
  }

  out.label = field_op_description(op, out.changed);
  if (out.blocked_reason) {
    // Refused as a whole: the answered id matches no plan, so applying it is refused.
    out.plan_id = new_plan_id();
    // Also drops the plan of an earlier preview, which would otherwise still wait under its own
    // id.
    shop.plan_slot.clear();
    return out;
  }
  StoredPlan plan;
  plan.kind = std::string(kind);
  plan.label = out.label;
  plan.params = vrk::records::field_op_text(op);
  plan.lines = std::move(changes);
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

// The JSON keys come from the Members tables in the header, so a key is renamed there and not
// here.
std::string field_plan_to_json(const FieldPreview& preview) {
  return vrk::base::write_json(preview);
}

Result<CategoryPreview> category_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                         const vrk::records::CategoryOp& op) {
  std::vector<SelectedProduct> products;
  std::unordered_map<std::uint64_t, std::string> category_names;
  {
    // One lock covers both reads, so the products and the category names come from the same state
    // of the cache.
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(rows, vrk::store::selected_products(shop.catalog_cache->cache, ids));
    products = std::move(rows);
    VRK_TRY(tree, vrk::store::category_tree_counts(shop.catalog_cache->cache, {}));
    for (auto& node : tree) category_names.emplace(node.id, std::move(node.name));
  }

  CategoryPreview out;
  out.selected = ids.size();
  std::vector<PlanChange> changes;
  std::vector<CategoryLine> lines;
  for (const SelectedProduct& p : products) {
    const auto change =
        vrk::core::apply_category_op(p.category_ids, static_cast<std::uint64_t>(p.category_id), op);
    // No change means no line; the product is then counted as unchanged.
    if (!change) continue;
    const auto id = static_cast<std::uint64_t>(p.id);
    CategoryLine line{id,
                      p.reference,
                      p.name,
                      change->before,
                      change->after,
                      change->default_before,
                      change->default_after,
                      std::nullopt};
    // A blocked product is shown with its reason but adds nothing to the plan or to the added and
    // removed totals.
    if (change->blocked) {
      ++out.blocked;
      line.blocked = std::string(vrk::core::category_block_texts[static_cast<std::size_t>(*change->blocked)]);
    } else {
      // Both searches need the id lists in ascending order. From {2, 5} to {5, 9}, 9 counts as
      // added and 2 as removed.
      for (auto c : change->after)
        if (!std::binary_search(change->before.begin(), change->before.end(), c)) ++out.added;
      for (auto c : change->before)
        if (!std::binary_search(change->after.begin(), change->after.end(), c)) ++out.removed;
      // Membership and default category are separate lines under the same id, each written only if
      // it differs. Their field names differ too, so later_line_wins keeps both.
      if (change->before != change->after)
        changes.push_back(
            {id, "categories", vrk::core::join_ids(change->before), vrk::core::join_ids(change->after)});
      if (change->default_before != change->default_after)
        changes.push_back({id, "defaultCategory", std::to_string(change->default_before),
                           std::to_string(change->default_after)});
    }
    lines.push_back(std::move(line));
  }
  // Taken before the cut below, and blocked products are included: with 10 products, 6 lines and 2
  // of them blocked, changed is 6 and unchanged 4, while the plan covers 4 products.
  out.changed = lines.size();
  out.unchanged = products.size() - out.changed;
  // Blocked lines move to the front so that the cut drops them last; within each group the product
  // order stays.
  std::stable_partition(lines.begin(), lines.end(),
                        [](const CategoryLine& l) { return l.blocked.has_value(); });
  if (lines.size() > preview_display_lines) lines.resize(preview_display_lines);
  out.lines = std::move(lines);

  auto name_of = [&](std::uint64_t id) {
    const auto it = category_names.find(id);
    // A category missing from the cached tree still gets a readable mark: adding to 12, named
    // "Chaises", and to an unknown 15 gives "Catégories : Ajouter à Chaises, #15".
    return it == category_names.end() ? "#" + std::to_string(id) : it->second;
  };
  out.label = "Catégories : ";
  out.label += op.mode == CategoryMode::Add      ? "Ajouter à"
               : op.mode == CategoryMode::Remove ? "Retirer de"
                                                 : "Remplacer par";
  out.label += ' ';
  for (std::size_t i = 0; i < op.categories.size(); ++i) {
    if (i) out.label += ", ";
    out.label += name_of(op.categories[i]);
  }
  if (op.default_category) out.label += " · défaut " + name_of(*op.default_category);

  StoredPlan plan;
  plan.kind = "categories";
  plan.label = out.label;
  plan.params = vrk::records::category_op_to_json(op);
  later_line_wins(changes);
  plan.lines = std::move(changes);
  // The plan is stored even when some products are blocked, or when no change is left and its
  // lines are empty.
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

std::string category_plan_to_json(const CategoryPreview& preview) {
  return vrk::base::write_json(preview);
}

}  // namespace vrk::app
