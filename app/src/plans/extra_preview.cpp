/*
 * Holds the rules of the product fields edited in bulk and builds the plan that changes one of
 * them. A static table gives each key its kind, limits and label, and parsing and comparison start
 * from it. The preview looks up the field, normalises the value, reads product names in a
 * background task while it asks the shop for current values in chunks, and keeps the products
 * whose value differs. It ends by storing the plan, or by emptying the plan slot when the value
 * was refused.
 */
#include "plans/extra_preview.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <unordered_map>
#include <utility>

#include "current.hpp"
#include "plans/plan.hpp"
#include "plans/texts_preview.hpp"
#include "vrk/base/dates.hpp"
#include "vrk/base/decimal.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

namespace {

// FieldSpec keeps a span over these arrays and not a copy, so they need static storage.
constexpr std::array<std::string_view, 3> conditions{"new", "used", "refurbished"};
constexpr std::array<std::string_view, 4> visibilities{"both", "catalog", "search", "none"};
constexpr std::array<std::string_view, 3> out_of_stock_modes{"0", "1", "2"};

struct FieldRow {
  std::string_view key;
  FieldSpec spec;
};

FieldSpec text(std::size_t n, std::string_view label) {
  return {FieldKind::Text, n, {}, label};
}
FieldSpec of(FieldKind kind, std::string_view label) {
  return {kind, 0, {}, label};
}
FieldSpec choice(std::span<const std::string_view> values, std::string_view label) {
  return {FieldKind::Choice, 0, values, label};
}

// Built once, on first use. The array size has to match the rows: with one row too few, the last
// entry would have an empty key, and an empty key would then find a field.
const std::array<FieldRow, 21>& field_table() {
  static const std::array<FieldRow, 21> table{{
      {"upc", text(12, "UPC")},
      {"isbn", text(32, "ISBN")},
      {"mpn", text(40, "MPN")},
      {"supplierReference", text(64, "Référence fournisseur")},
      {"location", text(64, "Emplacement")},
      {"width", of(FieldKind::Decimal, "Largeur")},
      {"height", of(FieldKind::Decimal, "Hauteur")},
      {"depth", of(FieldKind::Decimal, "Profondeur")},
      {"ecotax", of(FieldKind::Decimal, "Écotaxe")},
      {"minimalQuantity", of(FieldKind::Integer, "Quantité minimale")},
      {"lowStockThreshold", of(FieldKind::Integer, "Seuil de stock bas")},
      {"taxRulesGroup", of(FieldKind::Integer, "Règle de taxe")},
      {"onSale", of(FieldKind::Bool, "En solde")},
      {"showPrice", of(FieldKind::Bool, "Afficher le prix")},
      {"onlineOnly", of(FieldKind::Bool, "En ligne uniquement")},
      {"lowStockAlert", of(FieldKind::Bool, "Alerte de stock bas")},
      {"availableForOrder", of(FieldKind::Bool, "Disponible à la commande")},
      {"condition", choice(conditions, "État")},
      {"visibility", choice(visibilities, "Visibilité")},
      {"outOfStock", choice(out_of_stock_modes, "Hors stock")},
      {"availableDate", of(FieldKind::Date, "Date de disponibilité")},
  }};
  return table;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits after one optional "+", at most 2^64 - 1; the decimal text without sign or
// leading zeros.
std::optional<std::string> unsigned_text(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as n * 10 + d could wrap round. With n at 1844674407370955161, a
    // next digit 5 gives exactly 2^64 - 1 and passes; a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return std::to_string(n);
}

// Gives one spelling per number, so that values can be compared as text: spaces and no-break
// spaces dropped, commas read as points, six decimals at most, no trailing zeros. "1 234,50"
// becomes "1234.5". Negative numbers are refused.
std::optional<std::string> decimal_text(std::string_view v) {
  std::string plain;
  plain.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == ' ') continue;
    // The no-break space takes two bytes in UTF-8: one is skipped here, the other by the loop.
    if (v.substr(i).starts_with("\u00a0")) {
      ++i;
      continue;
    }
    plain += v[i] == ',' ? '.' : v[i];
  }
  const auto d = vrk::base::Decimal::parse(plain);  // plain or scientific notation
  if (!d || d->is_negative()) return std::nullopt;
  return d->round_dp(6).normalized().to_string();
}

}  // namespace

std::optional<FieldSpec> field_label(std::string_view key) {
  for (const auto& row : field_table())
    if (row.key == key) return row.spec;
  return std::nullopt;
}

// Finds the field's rule, trims the value and checks it by kind. The text returned is what the
// plan's lines carry as the new value, and same_field_value expects its third argument in this
// form.
std::expected<std::string, std::string> parse_field_value(std::string_view key, std::string_view value) {
  const auto spec = field_label(key);
  if (!spec) return std::unexpected("champ inconnu : " + std::string(key));
  const std::string_view v = vrk::base::trim_unicode_space(value);
  const std::string label(spec->label);
  switch (spec->kind) {
    case FieldKind::Text:
      // The limit counts characters, not bytes. An empty text passes, also as a UPC, and asks for
      // an empty field.
      if (vrk::base::utf8_count(v) > spec->max_chars || v.find_first_of("<>#;={}") != std::string_view::npos)
        return std::unexpected(label + " : " + std::to_string(spec->max_chars) +
                               " caractères au plus, sans < > ; = { } #");
      if (key == "upc" && !std::all_of(v.begin(), v.end(), is_digit))
        return std::unexpected("UPC : chiffres uniquement");
      return std::string(v);
    case FieldKind::Decimal:
      if (auto d = decimal_text(v)) return std::move(*d);
      return std::unexpected(label + " : nombre positif attendu");
    case FieldKind::Integer: {
      auto n = unsigned_text(v);
      if (!n) return std::unexpected(label + " : entier positif attendu");
      // unsigned_text has already dropped leading zeros, so "00" is caught too.
      if (key == "minimalQuantity" && *n == "0") return std::unexpected("quantité minimale : 1 au moins");
      return std::move(*n);
    }
    case FieldKind::Bool:
      // Nothing is refused here: a text other than exactly "true" gives "false".
      return std::string(v == "true" ? "true" : "false");
    case FieldKind::Choice:
      for (auto allowed : spec->choices)
        if (v == allowed) return std::string(v);
      return std::unexpected(label + " : valeur inconnue");
    case FieldKind::Date:
      if (v.empty() || vrk::base::is_iso_date(v)) return std::string(v);
      return std::unexpected(label + " : date AAAA-MM-JJ attendue");
  }
  // Each case above returns; this line serves a kind outside the enumeration.
  return std::unexpected("champ inconnu : " + std::string(key));
}

bool same_field_value(std::string_view key, std::string_view current, std::string_view normalised) {
  if (current == normalised) return true;
  const auto field = field_label(key);
  if (!field || field->kind != FieldKind::Decimal) return false;
  // The shop writes its decimals with six places: "12.500000" is the 12.5 asked.
  const auto read = decimal_text(vrk::base::trim_unicode_space(current));
  // A current text that cannot be read as a number counts as different, so the product may still
  // get a line.
  return read && *read == normalised;
}

// "true" and "false" are worded for any key. The table also matches the key, since "0" has a
// wording for outOfStock but must stay "0" as a width.
std::string field_value_text(std::string_view key, std::string_view value) {
  struct Wording {
    std::string_view key, value, text;
  };
  static constexpr std::array<Wording, 10> wordings{{
      {"condition", "new", "Neuf"},
      {"condition", "used", "Occasion"},
      {"condition", "refurbished", "Reconditionné"},
      {"visibility", "both", "Partout"},
      {"visibility", "catalog", "Catalogue uniquement"},
      {"visibility", "search", "Recherche uniquement"},
      {"visibility", "none", "Nulle part"},
      {"outOfStock", "0", "Refuser les commandes"},
      {"outOfStock", "1", "Accepter les commandes"},
      {"outOfStock", "2", "Selon la configuration"},
  }};
  if (value == "true") return "Oui";
  if (value == "false") return "Non";
  for (const auto& w : wordings)
    if (w.key == key && w.value == value) return std::string(w.text);
  if (value.empty()) return "vide";
  return std::string(value);
}

Result<ExtraFieldsResult> extra_fields(ShopSession& shop) {
  const std::array<std::string, 1> keys{"upc"};
  VRK_TRY(got, shop.connector->get_product_fields({}, keys));
  return ExtraFieldsResult{std::move(got.fields), std::move(got.tax_rules_groups), std::move(got.items)};
}

std::string extra_fields_to_json(const ExtraFieldsResult& result) {
  return vrk::base::write_json(result);
}

// A refused value does not stop the preview: the shop is still read, so the answer can give counts
// along with the reason. An unknown field fails at once, before the task starts.
Result<FieldPreview> extra_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                   const std::string& field, const std::string& value, bool only_if_empty) {
  const auto spec = field_label(field);
  if (!spec) return fail(AppError::validation("champ inconnu : " + field));
  const auto parsed = parse_field_value(field, value);

  // A repeated id would be asked, and its line made, twice.
  const std::vector<std::uint64_t> asked = unique_ids(ids);
  // The products' names are read from the cache while the shop is asked; a failure of the
  // cache is the one reported, as it was met first. (The task's last answer waits for its read
  // on every way out.)
  using Names = std::unordered_map<std::uint64_t, std::pair<std::string, std::string>>;
  auto reading = vrk::base::start_task_once([&shop, &asked]() -> Result<Names> {
    VRK_TRY(products, read_selection(shop, asked));
    Names names;
    names.reserve(products.size());
    for (auto& p : products)
      names.emplace(static_cast<std::uint64_t>(p.id), std::pair{std::move(p.reference), std::move(p.name)});
    return names;
  });
  // The error exits of the loop go through here, while the normal path calls get after the loop,
  // so each path collects the names once.
  const auto failed = [&reading](AppError error) {
    auto names = reading.get();
    return fail(names ? std::move(error) : std::move(names.error()));
  };

  FieldPreview out;
  out.selected = ids.size();
  std::vector<PlanChange> changes;
  std::vector<FieldLine> lines;
  std::uint64_t returned = 0;
  const std::array<std::string, 1> keys{field};
  // 1,200 ids are asked as 500, 500 and 200; with no ids the shop is not asked at all.
  for (std::size_t at = 0; at < asked.size(); at += extra_fields_chunk) {
    const std::span<const std::uint64_t> chunk(asked.data() + at,
                                               std::min(extra_fields_chunk, asked.size() - at));
    auto got = shop.connector->get_product_fields(chunk, keys);
    if (!got) return failed(std::move(got.error()));
    if (std::find(got->fields.begin(), got->fields.end(), field) == got->fields.end())
      return failed(
          AppError::validation(std::string(spec->label) + " : champ absent de cette version de PrestaShop"));
    for (auto& item : got->items) {
      // Counted before any skip, so items without a value for the field end up in unchanged. Ids
      // the shop does not return count in selected but in neither of the other two.
      ++returned;
      const auto it = item.values.find(field);
      if (it == item.values.end() || !parsed) continue;
      const std::string& current = it->second;
      // With only_if_empty, a current "0" is not empty and keeps its product out.
      if (same_field_value(field, current, *parsed) || (only_if_empty && !current.empty())) continue;
      changes.push_back({item.id, field, current, *parsed});
    }
  }
  VRK_TRY(names, reading.get());
  // Must run before the counts and the displayed lines, so that both describe what the plan
  // stores.
  later_line_wins(changes);
  for (const auto& c : changes) {
    // The cut applies to the displayed lines; the plan keeps the full list of changes.
    if (lines.size() == preview_display_lines) break;
    const auto name = names.find(c.id);
    lines.push_back(name == names.end()
                        ? FieldLine{c.id, {}, {}, c.old, c.new_}
                        : FieldLine{c.id, name->second.first, name->second.second, c.old, c.new_});
  }
  out.changed = changes.size();
  // Each change comes from one returned item, so this does not go below zero: 9 returned and 4
  // changed leave 5.
  out.unchanged = returned - out.changed;
  // Uses the value as typed, only trimmed, so a refused one can be named too. "12,50" reads so in
  // the label while the lines hold "12.5".
  out.label = std::string(spec->label) + " = « " +
              field_value_text(field, vrk::base::trim_unicode_space(value)) + " » · " +
              std::to_string(out.changed) + " produit" + (out.changed >= 2 ? "s" : "");
  out.lines = std::move(lines);

  if (!parsed) {
    // Refused as a whole: the answered id matches no plan, so applying it is refused.
    out.blocked_reason = parsed.error();
    out.plan_id = new_plan_id();
    // Empties the slot of an earlier plan as well, so that it does not stay stored behind an
    // answer that refused the value.
    shop.plan_slot.clear();
    return out;
  }
  StoredPlan plan;
  plan.kind = "extra";
  plan.label = out.label;
  plan.params = vrk::base::write_json_value(vrk::base::Json{{"field", field}});
  plan.lines = std::move(changes);
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

}  // namespace vrk::app
