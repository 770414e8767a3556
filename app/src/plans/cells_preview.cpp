/*
 * Each edit goes through check_cell, which gives its plan field with the texts before and after,
 * or a refusal. EAN13 codes then get a second check that needs the other edits and the cache.
 * Shown lines and plan changes are built side by side, so a later edit of the same field can
 * withdraw both. A last pass counts, sorts the lines for display and puts the plan in the
 * session's slot. The cache lock is taken for short reads only: once for the products, then once
 * per EAN13 looked up.
 */
#include "plans/cells_preview.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "plans/plan.hpp"
#include "vrk/base/plan_integer.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/cells.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::CellEdit;
using vrk::store::SelectedProduct;

namespace {

// Checks the shape only; the check digit is not verified.
bool thirteen_digits(std::string_view v) {
  return v.size() == 13 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A negative amount is refused in the same way as a text that is not a number.
std::optional<Decimal> amount(std::string_view v) {
  auto d = vrk::import::parse_decimal_cell(v);
  if (!d || d->is_negative()) return std::nullopt;
  return d;
}

// A checked cell: the plan field with the texts before and after.
struct Checked {
  std::string field;
  std::string before;
  std::string after;
};

// The first pass of one edit: its plan field and texts, or the refusal; EAN13 duplicates
// are checked by the caller.
std::expected<Checked, std::string> check_cell(const SelectedProduct& p, const CellEdit& edit, std::string_view v) {
  const std::string value(v);
  const std::string& column = edit.column;
  if (column == "name") {
    // Length is counted with utf8_count, not in bytes, so accented letters do not shorten what is
    // allowed.
    const auto n = vrk::base::utf8_count(v);
    if (n < 1 || n > 128) return std::unexpected("nom vide ou trop long");
    return Checked{"name", p.name, value};
  }
  if (column == "reference") {
    if (vrk::base::utf8_count(v) > 64) return std::unexpected("référence trop longue");
    return Checked{"reference", p.reference, value};
  }
  if (column == "ean13") {
    // An empty text passes: it clears the code.
    if (!v.empty() && !thirteen_digits(v)) return std::unexpected("EAN13 « " + value + " » : 13 chiffres attendus");
    return Checked{"ean13", p.ean13, value};
  }
  if (column == "price" || column == "wholesalePrice" || column == "priceTtc") {
    const auto d = amount(v);
    if (!d) return std::unexpected("« " + value + " » : montant attendu");
    // Both sides go through decimal_to_text, so 12.5 and 12.500000 compare equal and plan nothing.
    if (column == "wholesalePrice") return Checked{"wholesalePrice", decimal_to_text(p.wholesale_price), decimal_to_text(*d)};
    Decimal price = *d;
    if (column == "priceTtc") {
      // The price before tax is the typed amount times 100, divided by 100 plus the tax rate: 24
      // at a rate of 20 gives 2400 / 120 = 20. Multiplying first leaves the division as the last
      // step. A step the decimal type cannot carry out is refused like an unreadable amount.
      const Decimal hundred = Decimal::from_int(100);
      const auto divisor = hundred.add(p.tax_rate);
      const auto scaled = d->mul(hundred);
      if (!divisor || !scaled) return std::unexpected("« " + value + " » : montant attendu");
      const auto quotient = scaled->div(*divisor);
      if (!quotient) return std::unexpected("« " + value + " » : montant attendu");
      price = *quotient;
    }
    // A price typed with tax is planned under the same field as one typed without, so the two
    // replace each other when both are sent for one product.
    return Checked{"price", decimal_to_text(p.price), decimal_to_text(price)};
  }
  if (column == "quantity") {
    const auto d = vrk::import::parse_decimal_cell(v);
    if (!d) return std::unexpected(vrk::base::integer_expected(value).text());
    auto quantity = vrk::base::plan_integer(*d, value);
    if (!quantity) return std::unexpected(quantity.error().text());
    return Checked{"quantity", std::to_string(p.quantity), std::to_string(*quantity)};
  }
  if (column == "active") {
    const auto yes_no = vrk::import::parse_yes_no(v);
    if (yes_no == vrk::import::YesNo::Unrecognised) return std::unexpected("« " + value + " » : oui ou non attendu");
    return Checked{"active", p.active ? "true" : "false", yes_no == vrk::import::YesNo::Yes ? "true" : "false"};
  }
  return std::unexpected("colonne « " + column + " » non modifiable ici");
}

}  // namespace

std::string decimal_to_text(const Decimal& value) {
  auto fixed = value.with_scale(6, vrk::base::RoundingStrategy::MidpointNearestEven);
  // A value that cannot be rescaled to six decimals keeps its own text.
  return fixed ? fixed->to_string() : value.to_string();
}

Result<CellsPlan> cells_preview(ShopSession& shop, std::span<const CellEdit> edits) {
  std::vector<std::uint64_t> ids;
  ids.reserve(edits.size());
  for (const auto& e : edits) ids.push_back(e.id);
  std::unordered_map<std::uint64_t, SelectedProduct> rows;
  {
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(found, vrk::store::selected_products(shop.catalog_cache->cache, ids));
    for (auto& p : found) rows.emplace(static_cast<std::uint64_t>(p.id), std::move(p));
  }

  // A valid line and its plan change share one slot, so a later edit can drop both.
  struct Entry {
    CellLine line;
    std::optional<PlanChange> change;
    bool dropped = false;
  };
  std::vector<Entry> entries;
  std::map<std::pair<std::uint64_t, std::string>, std::size_t> latest;  // (id, field) -> entry
  std::unordered_map<std::string, std::uint64_t> claimed;                // EAN13 -> product
  for (const CellEdit& edit : edits) {
    const auto row = rows.find(edit.id);
    // A product that is not in the cache gives no line at all; its edit ends up in the unchanged
    // count.
    if (row == rows.end()) continue;
    const SelectedProduct& p = row->second;
    const std::string value(vrk::base::trim_unicode_space(edit.value));
    auto checked = check_cell(p, edit, value);
    if (checked && edit.column == "ean13") {
      const auto earlier = claimed.find(value);
      const bool other = earlier != claimed.end() && earlier->second != edit.id;
      const std::uint64_t other_id = other ? earlier->second : 0;
      // The latest product to use a code is recorded even when it is refused, so a third product
      // is told of the second. Empty codes are never in conflict, as many products may have none.
      claimed[value] = edit.id;
      if (other && !value.empty()) {
        checked = std::unexpected("EAN13 " + value + " aussi collé sur le produit " + std::to_string(other_id));
      } else if (!value.empty()) {
        // Only the edited product itself is left out: a code another edited product holds
        // in the cache stays taken.
        const std::uint64_t self[] = {edit.id};
        std::lock_guard lock(shop.catalog_cache->lock);
        VRK_TRY(holders, vrk::store::find_by_ean13(shop.catalog_cache->cache, value, self));
        if (!holders.empty())
          checked = std::unexpected("EAN13 " + value + " déjà utilisé par un autre produit");
      }
    }
    if (!checked) {
      // The line shows what was typed and leaves the old text empty. It does not touch the latest
      // map, so an earlier valid edit of the same field still stands.
      entries.push_back({{edit.id, p.reference, edit.column, "", value, std::move(checked.error())}, std::nullopt});
      continue;
    }
    const auto key = std::make_pair(edit.id, checked->field);
    // Done before the comparison below, so an edit back to the cached value cancels an earlier
    // one: with 5 in the cache, 7 followed by 5 leaves no line.
    if (const auto it = latest.find(key); it != latest.end()) {
      entries[it->second].dropped = true;
      latest.erase(it);
    }
    if (checked->before == checked->after) continue;
    latest.emplace(key, entries.size());
    entries.push_back({{edit.id, p.reference, edit.column, checked->before, checked->after, std::nullopt},
                       PlanChange{edit.id, checked->field, checked->before, checked->after}});
  }

  CellsPlan out;
  std::vector<PlanChange> changes;
  for (auto& e : entries) {
    if (e.dropped) continue;
    if (e.change) changes.push_back(std::move(*e.change));
    else ++out.errors;
    out.lines.push_back(std::move(e.line));
  }
  out.changed = changes.size();
  // Whatever is neither a change nor an error: equal values, edits replaced by a later one, and
  // products not in the cache. Five edits with two changes and one error leave two.
  out.unchanged = edits.size() - out.changed - out.errors;
  // Refused lines come first, then by product id; the stable sort keeps the request's order within
  // a product. The plan's own changes are not sorted.
  std::stable_sort(out.lines.begin(), out.lines.end(), [](const CellLine& a, const CellLine& b) {
    if (a.error.has_value() != b.error.has_value()) return a.error.has_value();
    return a.id < b.id;
  });
  const bool plural = out.changed >= 2;
  out.label = "Cellules : " + std::to_string(out.changed) + " valeur" + (plural ? "s" : "") + " modifiée" +
              (plural ? "s" : "");

  StoredPlan plan;
  plan.kind = "cells";
  plan.label = out.label;
  plan.lines = std::move(changes);
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

std::string cells_plan_to_json(const CellsPlan& plan) { return vrk::base::write_json(plan); }

}  // namespace vrk::app
