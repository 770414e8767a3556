#include "plans/combos.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/wording.hpp"
#include "vrk/core/values.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::core::ComboValues;
using vrk::records::CombinationRow;
using vrk::records::Combinations;
using vrk::records::ComboOp;
using vrk::records::ProductImage;
using vrk::records::SetValueOp;
using vrk::records::ValueField;

namespace {

// A shop impact that does not read as a decimal counts as 0.
Decimal impact_of(const std::string& text) {
  return Decimal::parse(text).value_or(Decimal());
}

ProductsById products_by_id(std::vector<vrk::store::SelectedProduct> rows) {
  ProductsById out;
  out.reserve(rows.size());
  for (auto& p : rows) out.insert_or_assign(static_cast<std::uint64_t>(p.id), std::move(p));
  return out;
}

std::string_view touched_word(TouchedField f) {
  switch (f) {
    case TouchedField::Stock:
      return "stock";
    case TouchedField::Impact:
      return "impact prix";
    case TouchedField::Reference:
      return "référence";
    case TouchedField::Ean13:
      return "EAN13";
    case TouchedField::Default:
      return "par défaut";
  }
  return "";
}

}  // namespace

vrk::base::Status fetch_combinations_chunks(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                            const std::function<void(Combinations&&)>& take) {
  for (std::size_t at = 0; at < product_ids.size(); at += combinations_chunk) {
    const auto chunk = product_ids.subspan(at, std::min(combinations_chunk, product_ids.size() - at));
    auto answer = shop.connector->get_combinations(chunk);
    if (!answer) return fail(answer.error());
    take(std::move(*answer));
  }
  return {};
}

Result<Combinations> fetch_product_combinations(ShopSession& shop,
                                                std::span<const std::uint64_t> product_ids) {
  Combinations out;
  auto fetched = fetch_combinations_chunks(shop, product_ids, [&](Combinations&& answer) {
    std::move(answer.combinations.begin(), answer.combinations.end(), std::back_inserter(out.combinations));
    std::move(answer.images.begin(), answer.images.end(), std::back_inserter(out.images));
    out.groups = std::move(answer.groups);
  });
  if (!fetched) return fail(fetched.error());
  return out;
}

Result<CombinationsInfo> combinations_info(ShopSession& shop, std::uint64_t product_id) {
  CombinationsInfo out;
  {
    const std::uint64_t one[] = {product_id};
    auto rows = read_selection(shop, one);
    if (!rows) return fail(rows.error());
    if (!rows->empty()) {
      out.reference = std::move(rows->back().reference);
      out.name = std::move(rows->back().name);
    }
  }
  const std::uint64_t one[] = {product_id};
  auto data = shop.connector->get_combinations(one);
  if (!data) return fail(data.error());
  out.groups = std::move(data->groups);
  out.combinations = std::move(data->combinations);
  out.images = std::move(data->images);
  return out;
}

std::string combinations_info_to_json(const CombinationsInfo& info) {
  return vrk::base::write_json(info);
}

Result<ComboGridRow> combo_grid_row(const CombinationRow& row, const ProductsById& products,
                                    std::span<const vrk::records::AttributeGroup> groups) {
  ComboGridRow out;
  out.id = row.id;
  out.product_id = row.product_id;
  const auto found = products.find(row.product_id);
  if (found == products.end()) {
    out.product_name = "Produit #" + std::to_string(row.product_id);
  } else {
    const auto& p = found->second;
    out.product_reference = p.reference;
    out.product_name = p.name;
    const Decimal hundred = Decimal::from_int(100);
    auto price = p.price.add(impact_of(row.price_impact));
    if (!price) return fail(price.error());
    auto factor = hundred.add(p.tax_rate);
    if (!factor) return fail(factor.error());
    auto gross = price->mul(*factor);
    if (!gross) return fail(gross.error());
    auto with_tax = gross->div(hundred);
    if (!with_tax) return fail(with_tax.error());
    out.final_ttc = with_tax->round_dp(2).to_string();
  }
  out.label = vrk::core::join_with_dot(groups, row.attribute_ids);
  out.attribute_ids = row.attribute_ids;
  out.reference = row.reference;
  out.ean13 = row.ean13;
  out.price_impact = row.price_impact;
  out.quantity = row.quantity;
  out.is_default = row.is_default;
  out.image_ids = row.image_ids;
  return out;
}

Result<CombosGrid> combos_grid(ShopSession& shop, std::span<const std::uint64_t> product_ids) {
  auto data = fetch_product_combinations(shop, product_ids);
  if (!data) return fail(data.error());
  auto rows = read_selection(shop, product_ids);
  if (!rows) return fail(rows.error());
  const ProductsById products = products_by_id(std::move(*rows));

  CombosGrid out;
  out.rows.reserve(data->combinations.size());
  std::unordered_set<std::uint64_t> with_rows;
  for (const auto& c : data->combinations) {
    auto row = combo_grid_row(c, products, data->groups);
    if (!row) return fail(row.error());
    with_rows.insert(c.product_id);
    out.rows.push_back(std::move(*row));
  }
  for (const auto id : product_ids)
    if (!with_rows.contains(id)) ++out.simple;
  out.groups = std::move(data->groups);
  out.images = std::move(data->images);
  return out;
}

std::string combos_grid_to_json(const CombosGrid& grid) {
  return vrk::base::write_json(grid);
}

ComboValues combo_values_from_row(const CombinationRow& row) {
  return ComboValues{row.reference, row.ean13,     row.id, impact_of(row.price_impact),
                     row.quantity,  row.is_default};
}

std::pair<Json, Json> combo_change_objects(const ComboValues& before, const ComboValues& after) {
  std::pair<Json, Json> out{Json::object(), Json::object()};
  auto& [b, a] = out;
  b["id"] = before.id;
  a["id"] = after.id;
  if (before.is_default != after.is_default) {
    b["default"] = before.is_default;
    a["default"] = after.is_default;
  }
  if (before.ean13 != after.ean13) {
    b["ean13"] = before.ean13;
    a["ean13"] = after.ean13;
  }
  // Texts compare, not values: an impact edit held with six decimals always differs from
  // the shop's text, any other edit keeps that text as it was.
  std::string impact_before = before.price_impact.to_string();
  std::string impact_after = after.price_impact.to_string();
  if (impact_before != impact_after) {
    b["priceImpact"] = std::move(impact_before);
    a["priceImpact"] = std::move(impact_after);
  }
  if (before.quantity != after.quantity) {
    b["quantity"] = before.quantity;
    a["quantity"] = after.quantity;
  }
  if (before.reference != after.reference) {
    b["reference"] = before.reference;
    a["reference"] = after.reference;
  }
  return out;
}

std::string combo_line_text(TouchedField field, const ComboValues& values) {
  switch (field) {
    case TouchedField::Impact:
      return values.price_impact.normalized().to_string() + " €";
    case TouchedField::Stock:
      return std::to_string(values.quantity);
    case TouchedField::Ean13:
      return values.ean13;
    case TouchedField::Reference:
      return values.reference;
    case TouchedField::Default:
      return values.is_default ? "par défaut" : "\u2014";
  }
  return {};
}

std::vector<PlanChange> combination_plan_changes(const ComboProductMap& products) {
  std::vector<PlanChange> out;
  out.reserve(products.size());
  const auto array_text = [](const std::vector<Json>& objects) {
    std::string text = "[";
    for (const auto& o : objects) {
      if (text.size() > 1) text += ',';
      text += vrk::base::write_json_value(o);
    }
    return text + "]";
  };
  for (const auto& [id, lists] : products)
    out.push_back({id, "combinations", array_text(lists.first), array_text(lists.second)});
  return out;
}

std::string combos_plan_to_json(const CombosPlanAnswer& answer) {
  return vrk::base::write_json(answer);
}

Result<CombosPlanAnswer> combos_preview(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                        std::span<const std::uint64_t> combo_ids, const ComboOp& op) {
  auto data = fetch_product_combinations(shop, product_ids);
  if (!data) return fail(data.error());
  std::unordered_map<std::uint64_t, Decimal> price_of;
  {
    auto rows = read_selection(shop, product_ids);
    if (!rows) return fail(rows.error());
    price_of.reserve(rows->size());
    for (const auto& p : *rows) price_of.insert_or_assign(static_cast<std::uint64_t>(p.id), p.price);
  }

  CombosPlanAnswer out;
  TouchedField touched = TouchedField::Default;
  std::string value_text;
  if (std::holds_alternative<vrk::records::StockOp>(op)) touched = TouchedField::Stock;
  if (std::holds_alternative<vrk::records::ImpactOp>(op)) touched = TouchedField::Impact;
  if (const auto* value = std::get_if<SetValueOp>(&op)) {
    if (value->field == ValueField::Weight || value->field == ValueField::WholesalePrice)
      return fail(AppError::validation("champ non disponible pour les déclinaisons"));
    auto checked = vrk::core::validate_value(value->field, value->value);
    if (checked) {
      value_text = std::move(*checked);
      touched = value->field == ValueField::Ean13 ? TouchedField::Ean13 : TouchedField::Reference;
    } else {
      out.blocked_reason = std::move(checked.error());
      touched = TouchedField::Reference;
    }
  }
  const bool default_op = std::holds_alternative<vrk::records::DefaultOp>(op);

  ComboProductMap products;
  if (!combo_ids.empty()) {
    const std::unordered_set<std::uint64_t> ticked(combo_ids.begin(), combo_ids.end());
    // Each product's current default, for the demotion a new default brings.
    std::unordered_map<std::uint64_t, std::uint64_t> default_of;
    if (default_op)
      for (const auto& c : data->combinations)
        if (c.is_default) default_of.try_emplace(c.product_id, c.id);
    std::unordered_set<std::uint64_t> met;
    const Decimal zero;
    for (const auto& c : data->combinations) {
      if (!ticked.contains(c.id)) continue;
      const ComboValues before = combo_values_from_row(c);
      const bool first = met.insert(c.product_id).second;
      const auto price = price_of.find(c.product_id);
      auto after = vrk::core::apply_combo_op(before, price == price_of.end() ? zero : price->second, op,
                                             first, value_text);
      if (!after) {
        // A value the shop could not hold: nothing of this edit is planned.
        if (!out.blocked_reason) out.blocked_reason = after.error().text();
        continue;
      }
      if (!*after) {
        ++out.unchanged;
        continue;
      }
      ++out.changed;
      if ((*after)->quantity < 0) ++out.negative;
      auto [b, a] = combo_change_objects(before, **after);
      auto& lists = products[c.product_id];
      lists.first.push_back(std::move(b));
      lists.second.push_back(std::move(a));
      if (default_op) {
        const auto current = default_of.find(c.product_id);
        if (current != default_of.end() && current->second != c.id) {
          lists.first.push_back(Json{{"default", true}, {"id", current->second}});
          lists.second.push_back(Json{{"default", false}, {"id", current->second}});
        }
      }
      out.lines.push_back({c.id, c.reference, vrk::core::join_with_dot(data->groups, c.attribute_ids),
                           combo_line_text(touched, before), combo_line_text(touched, **after)});
    }
  }

  if (touched == TouchedField::Ean13 && !value_text.empty() && out.changed >= 2 && !out.blocked_reason)
    out.blocked_reason = value_text + " serait posé sur " + std::to_string(out.changed) +
                         " déclinaisons : un EAN doit être unique";
  out.label = "Déclinaisons : " + std::string(touched_word(touched)) + " (" + std::to_string(out.changed) +
              " modifiée" + plural(out.changed) + ")";
  out.products = products.size();

  StoredPlan plan;
  plan.plan_id = new_plan_id();
  out.plan_id = plan.plan_id;
  if (out.blocked_reason) return out;
  plan.kind = "combos_bulk";
  plan.label = out.label;
  plan.params = vrk::records::combo_op_to_json(op);
  plan.lines = combination_plan_changes(products);
  shop.plan_slot.put(std::move(plan));
  return out;
}

Result<PickedImages> picked_images_arg(const Json& value) {
  if (!value.is_object())
    return fail(
        AppError::validation(vrk::base::invalid_type_message(vrk::base::describe_json(value), "a map")));
  PickedImages out;
  for (const auto& [key, ids] : value.items()) {
    std::uint64_t id = 0;
    const bool digits = !key.empty() && key.size() <= 20 &&
                        std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    auto parsed = digits ? Decimal::parse(key) : std::nullopt;
    if (!parsed || parsed->mantissa() > std::numeric_limits<std::uint64_t>::max())
      return fail(AppError::validation("invalid value: string \"" + key + "\", expected a product id"));
    id = static_cast<std::uint64_t>(parsed->mantissa());
    auto list = vrk::base::read_record<std::vector<std::uint64_t>>(ids);
    if (!list) return fail(list.error());
    out.insert_or_assign(id, std::move(*list));
  }
  return out;
}

ImageIndex image_index(std::span<const ProductImage> images) {
  ImageIndex out;
  out.reserve(images.size());
  for (const auto& im : images) out.try_emplace(im.id, &im);
  return out;
}

std::vector<std::uint64_t> product_image_filter(std::span<const std::uint64_t> picked,
                                                std::uint64_t product_id, const ImageIndex& images) {
  std::vector<std::uint64_t> out;
  for (const auto id : picked) {
    const auto found = images.find(id);
    if (found != images.end() && found->second->product_id == product_id) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string image_list_text(std::span<const std::uint64_t> ids, const ImageIndex& images) {
  if (ids.empty()) return "aucune";
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ", ";
    const auto found = images.find(id);
    out +=
        found == images.end() ? "#" + std::to_string(id) : "image " + std::to_string(found->second->position);
  }
  return out;
}

Result<CombosPlanAnswer> combos_images_preview(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                               std::span<const std::uint64_t> combo_ids,
                                               const PickedImages& images) {
  if (auto gate =
          require_capability(shop, "products.duplicate",
                             "images des déclinaisons : mettez à jour le module Kelvaro (0.21.0 ou plus)");
      !gate)
    return fail(gate.error());
  auto data = fetch_product_combinations(shop, product_ids);
  if (!data) return fail(data.error());
  std::unordered_map<std::uint64_t, std::string> reference_of;
  {
    auto rows = read_selection(shop, product_ids);
    if (!rows) return fail(rows.error());
    for (auto& p : *rows)
      reference_of.insert_or_assign(static_cast<std::uint64_t>(p.id), std::move(p.reference));
  }

  CombosPlanAnswer out;
  ComboProductMap products;
  if (!combo_ids.empty()) {
    const std::unordered_set<std::uint64_t> ticked(combo_ids.begin(), combo_ids.end());
    const ImageIndex index = image_index(data->images);
    for (const auto& c : data->combinations) {
      if (!ticked.contains(c.id)) continue;
      const auto picked = images.find(c.product_id);
      if (picked == images.end()) continue;
      const auto next = product_image_filter(picked->second, c.product_id, index);
      auto current = c.image_ids;
      std::sort(current.begin(), current.end());
      if (current == next) {
        ++out.unchanged;
        continue;
      }
      ++out.changed;
      auto& lists = products[c.product_id];
      lists.first.push_back(Json{{"id", c.id}, {"imageIds", current}});
      lists.second.push_back(Json{{"id", c.id}, {"imageIds", next}});
      const auto reference = reference_of.find(c.product_id);
      out.lines.push_back({c.id, reference == reference_of.end() ? std::string() : reference->second,
                           vrk::core::join_with_dot(data->groups, c.attribute_ids),
                           image_list_text(current, index), image_list_text(next, index)});
    }
  }
  out.label =
      "Déclinaisons : images (" + std::to_string(out.changed) + " modifiée" + plural(out.changed) + ")";
  out.products = products.size();

  StoredPlan plan;
  plan.kind = "combinations_images";
  plan.label = out.label;
  plan.lines = combination_plan_changes(products);
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

}  // namespace vrk::app
