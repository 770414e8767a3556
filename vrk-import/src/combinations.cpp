// The rows of a product file that address combinations: changes of an existing one,
// creations under a parent product, and the last pass that keeps one product from getting
// both in one plan.

#include <algorithm>

#include "plan_internal.hpp"
#include "vrk/base/plan_integer.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import::detail {

namespace {

using vrk::base::trim_unicode_space;

std::string guillemets(std::string_view value) {
  return "« " + std::string(value) + " »";
}

std::string joined(const std::vector<std::string_view>& labels) {
  std::string out;
  for (const auto label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

// The column a row's asked price comes from, for its messages.
Field price_field(const RowValues& values) {
  // Falls back to the price with tax even when the row has neither column, which
  // create_combination relies on to format the impact of a row without a price.
  return values.has(Field::Price) ? Field::Price : Field::PriceTtc;
}

// The impact that gives the asked price: asked − the parent's price, to six places.
std::expected<Decimal, std::string> impact_for(const RowValues& values, const Decimal& asked,
                                               const ProductLookup& parent) {
  // With a parent at 20, an asked price of 25 gives an impact of 5 and one of 18 gives -2. A
  // difference that Decimal cannot hold is reported against the cell the price came from.
  auto impact = asked.sub(parent.price);
  if (!impact) return std::unexpected(out_of_range(price_field(values), values.cell(price_field(values))));
  return impact->round_dp(6);
}

}  // namespace

std::string declination_name(const ProductLookup& parent) {
  return parent.name + " (déclinaison)";
}

// Built once, on first use, under call_once, so later callers share the same index. Names are
// trimmed and lower-cased, and lookups must do the same to match. The index maps them to positions
// in attribute_groups(), not to ids, with values[g] belonging to group g. Without combinations in
// the context it stays empty.
const AttributeIndex& PlanState::attributes() {
  std::call_once(indexes.attributes_made, [this] {
    AttributeIndex& index = indexes.attribute_index.emplace();
    if (!context.combinations) return;
    const auto& groups = attribute_groups();
    index.values.resize(groups.size());
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
      // try_emplace keeps the first entry, so when two groups share a name after lower-casing, the
      // earlier one answers for it. The same goes for values within a group.
      index.groups.try_emplace(lower_unicode(trim_unicode_space(groups[g].name)), g);
      const auto& values = groups[g].values;
      for (std::uint32_t v = 0; v < values.size(); ++v)
        index.values[g].try_emplace(lower_unicode(trim_unicode_space(values[v].name)), v);
    }
    for (const CombinationLookup& c : context.combinations->combinations)
      index.existing.emplace(c.product_id, c.attribute_ids);
  });
  return *indexes.attribute_index;
}

// Compares the row with the existing combination and plans one change per differing member. The
// row's action is set only once everything has succeeded; a failure leaves it as the caller set it
// and puts the reason in the detail.
void update_combination(PlanState& state, ImportPlanRow& row, const RowValues& values,
                        const CombinationLookup& combination) {
  const ProductLookup* parent = state.product_by_id(combination.product_id);
  if (!parent) {
    row.detail = "déclinaison d'un produit absent du cache : synchronisez";
    return;
  }
  row.product_id = parent->id;
  // An error always shows its row; another row only when the plan keeps its texts.
  if (state.texts) row.name = declination_name(*parent);

  // The row's changes go straight to the plan's, and are taken back if the row fails.
  auto& planned = state.plan.combination_changes;
  // Marks where this row's changes start: a failure erases from here on, and the count in the
  // detail is taken from here. It is an index because push_back may reallocate the vector.
  const std::size_t first_change = planned.size();
  std::vector<RowDiff> diffs;
  auto change = [&](std::string_view member, Json before, Json after, RowDiff diff) {
    planned.push_back(CombinationChange{parent->id, combination.id, std::string(member), std::move(before),
                                        std::move(after)});
    if (state.texts) diffs.push_back(std::move(diff));
  };
  auto fail = [&](std::string detail) {
    // The name was skipped above when the plan keeps no texts, but a failed row is shown all the
    // same, so it is filled in here.
    if (!state.texts) row.name = declination_name(*parent);
    row.detail = std::move(detail);
    planned.erase(planned.begin() + static_cast<std::ptrdiff_t>(first_change), planned.end());
  };

  // The member the rows are matched on is not changed itself: matching by EAN-13 allows a new
  // reference, and matching by reference allows a new EAN-13.
  const MatchKey key = state.options.key;
  const std::string* reference = values.get<std::string>(Field::Reference);
  if (key == MatchKey::Ean13 && reference && *reference != combination.reference)
    change("reference", combination.reference, *reference,
           RowDiff{Field::Reference, combination.reference, *reference});
  const std::string* ean13 = values.get<std::string>(Field::Ean13);
  // Tested only when the code differs from the stored one, so a row that repeats the current
  // EAN-13 is not refused for how its cell is written.
  if (key == MatchKey::Reference && ean13 && *ean13 != combination.ean13 &&
      detail::ean13_needs_holder(values.cell(Field::Ean13)))
    return fail(detail::twelve_digits_refusal(values.cell(Field::Ean13)));
  if (key == MatchKey::Reference && ean13 && *ean13 != combination.ean13)
    change("ean13", combination.ean13, *ean13, RowDiff{Field::Ean13, combination.ean13, *ean13});

  std::optional<std::int64_t> quantity;
  Field quantity_field = Field::Quantity;
  // A stock to set wins over a stock to add when the row has both. An addition is resolved against
  // the current stock, so 7 with 5 to add plans 12, and an addition of 0 plans nothing.
  if (const auto* set = values.get<std::int64_t>(Field::Quantity)) {
    quantity = *set;
  } else if (const auto* add = values.get<std::int64_t>(Field::QuantityAdd); add && *add != 0) {
    const auto sum = vrk::base::plan_sum(combination.quantity, *add);
    if (!sum) return fail("stock hors limites");
    quantity = *sum;
    quantity_field = Field::QuantityAdd;
  }
  if (quantity && *quantity != combination.quantity)
    change("quantity", combination.quantity, *quantity,
           RowDiff{quantity_field, std::to_string(combination.quantity), std::to_string(*quantity)});

  // Two levels to unwrap: an error fails the row, while an empty result means that the row asks
  // for no price and the impact stays untouched.
  auto asked = price_ht_of_row(values, parent->tax_rate);
  if (!asked) return fail(std::move(asked.error()));
  if (*asked) {
    auto impact = impact_for(values, **asked, *parent);
    if (!impact) return fail(std::move(impact.error()));
    // Compared at two decimals so that the rounding of a stored impact does not count as a change.
    // With a parent at 20, a stored impact of 4.166667 and an asked price of 24.17 both give 4.17,
    // and nothing is planned.
    if (impact->round_dp(2) != combination.price_impact.round_dp(2)) {
      const Field f = price_field(values);
      auto text = [&](const Decimal& v) { return row_decimal_text(f, v, values.cell(f)); };
      auto before = text(combination.price_impact);
      if (!before) return fail(std::move(before.error()));
      auto after = text(*impact);
      if (!after) return fail(std::move(after.error()));
      // The plan carries impacts, but the diff shows whole prices: with a parent at 20, an impact
      // going from 5 to 7.5 is shown as 25 becoming 27.5. It is filed under Price even if the row
      // gave the price with tax.
      auto full = parent->price.add(combination.price_impact);
      if (!full) return fail(out_of_range(f, values.cell(f)));
      auto shown_before = text(*full);
      if (!shown_before) return fail(std::move(shown_before.error()));
      auto shown_after = text(**asked);
      if (!shown_after) return fail(std::move(shown_after.error()));
      change("priceImpact", *before, *after,
             RowDiff{Field::Price, std::move(*shown_before), std::move(*shown_after)});
    }
  }

  const std::size_t changes = planned.size() - first_change;
  row.action = changes == 0 ? RowAction::Unchanged : RowAction::Update;
  if (state.texts) {
    // Columns that only make sense for a product do not fail the row; they are named in the detail
    // so that the user knows they had no effect.
    const auto ignored = product_only_labels(values);
    const std::string suffix = ignored.empty() ? "" : " ; ignoré pour une déclinaison : " + joined(ignored);
    if (changes == 0)
      row.detail = "Déclinaison inchangée" + suffix;
    else
      row.detail = "Déclinaison, " + std::to_string(changes) + " champ" + (changes == 1 ? "" : "s") + suffix;
    row.diffs = std::move(diffs);
  }
}

// Plans a new combination under the parent the row names. Each check comes before the first write
// to the plan, so a refused row only gets its detail and has nothing to take back. key_text
// supplies the member the rows are matched on, reference or EAN-13.
void create_combination(PlanState& state, ImportPlanRow& row, const RowValues& values,
                        std::string_view key_text) {
  auto fail = [&](std::string detail) { row.detail = std::move(detail); };
  const std::string* parent_text = values.get<std::string>(Field::ParentReference);
  if (!parent_text || parent_text->empty())
    return fail("Déclinaison à créer : référence du produit parent vide");
  const MultiIndex& references = state.products_by_reference();
  // The parent's reference goes through the same lookup_text as a reference key, and it must lead
  // to exactly one product: with several, there is no telling which one should receive the
  // combination.
  const auto parents = references.find(lookup_text(MatchKey::Reference, *parent_text));
  if (references.count(parents) == 0)
    return fail("Produit parent " + guillemets(*parent_text) + " absent de la boutique");
  if (references.count(parents) > 1)
    return fail("Produit parent " + guillemets(*parent_text) + " : plusieurs produits ont cette référence");
  const ProductLookup* parent = nullptr;
  // The count is exactly 1 here, so the callback runs once and parent is not null afterwards.
  references.for_each(parents, [&](std::uint32_t i) { parent = &state.context.products[i]; });

  const std::string* attributes_text = values.get<std::string>(Field::Attributes);
  if (!attributes_text || attributes_text->empty())
    return fail("Déclinaison à créer : colonne Attributs vide");
  const AttributeIndex& index = state.attributes();
  const auto& groups = state.attribute_groups();
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> used;
  // "Taille: M, Couleur: Bleu" gives two pieces. As commas and bars separate pieces, a value
  // containing one cannot be named here.
  for (const std::string_view piece : split_pieces(*attributes_text, "|,\n")) {
    // Only the first colon splits, so "Format: 16:9" reads as the group "Format" and the value
    // "16:9".
    const std::size_t colon = piece.find(':');
    const std::string_view group_text =
        colon == std::string_view::npos ? std::string_view() : trim_unicode_space(piece.substr(0, colon));
    const std::string_view value_text =
        colon == std::string_view::npos ? std::string_view() : trim_unicode_space(piece.substr(colon + 1));
    if (group_text.empty() || value_text.empty())
      return fail("attribut " + guillemets(piece) + " : écrivez Groupe: Valeur (ex. Taille: M)");
    const auto group = index.groups.find(lower_unicode(group_text));
    if (group == index.groups.end()) return fail("groupe d'attributs " + guillemets(group_text) + " inconnu");
    // A combination takes one value per group. Groups are compared by position, so "Taille" and
    // "taille" count as the same one.
    if (std::find(used.begin(), used.end(), group->second) != used.end())
      return fail("groupe " + guillemets(group_text) + " cité deux fois");
    const auto& values_of = index.values[group->second];
    const auto value = values_of.find(lower_unicode(value_text));
    if (value == values_of.end())
      return fail("valeur " + guillemets(value_text) + " absente du groupe " + groups[group->second].name +
                  " (créez-la dans PrestaShop)");
    ids.push_back(groups[group->second].values[value->second].id);
    used.push_back(group->second);
  }
  // Catches a text that splits into no pieces at all, which would otherwise plan a combination
  // without attributes.
  if (ids.empty()) return fail("attributs vides");
  // Sorted so that the order of the pieces does not matter: "Taille: M | Couleur: Bleu" and
  // "Couleur: Bleu | Taille: M" must give the same key in the lookups that follow.
  std::sort(ids.begin(), ids.end());
  if (index.existing.contains({parent->id, ids}))
    return fail(*parent_text + " a déjà la déclinaison " + *attributes_text);
  // Takes a copy of the ids, since the originals are moved into the creation before this key is
  // recorded.
  auto planned_key = std::make_pair(parent->id, ids);
  if (const auto earlier = state.planned_combinations.find(planned_key);
      earlier != state.planned_combinations.end())
    return fail("déclinaison " + *attributes_text + " de " + *parent_text + " déjà prévue ligne " +
                std::to_string(earlier->second));

  // Keeps its default value when the row asks for no price, and is still written out as text for
  // the creation.
  Decimal impact;
  auto asked = price_ht_of_row(values, parent->tax_rate);
  if (!asked) return fail(std::move(asked.error()));
  if (*asked) {
    auto found = impact_for(values, **asked, *parent);
    if (!found) return fail(std::move(found.error()));
    impact = *found;
  }
  const Field f = price_field(values);
  auto impact_text = row_decimal_text(f, impact, values.cell(f));
  if (!impact_text) return fail(std::move(impact_text.error()));
  const std::int64_t quantity = creation_quantity(values);
  const MatchKey key = state.options.key;

  CombinationCreation creation;
  creation.line = row.line;
  creation.product_id = parent->id;
  creation.attribute_ids = std::move(ids);
  creation.ean13 = key == MatchKey::Ean13 ? std::string(key_text) : text_value(values, Field::Ean13);
  creation.price_impact = std::move(*impact_text);
  creation.quantity = quantity;
  creation.reference =
      key == MatchKey::Reference ? std::string(key_text) : text_value(values, Field::Reference);

  row.product_id = parent->id;
  row.action = RowAction::Create;
  if (state.texts) {
    const auto ignored = product_only_labels(values);
    row.name = declination_name(*parent);
    row.detail = "Déclinaison créée sous " + *parent_text + " : " + *attributes_text +
                 (ignored.empty() ? "" : " ; ignoré : " + joined(ignored));
    row.diffs = {RowDiff{Field::Quantity, "", std::to_string(quantity)}};
  }
  // Recorded only once the row has passed every check, so a refused row does not block a later one
  // with the same attributes. The line number is what the later duplicate's message quotes.
  state.planned_combinations.emplace(std::move(planned_key), row.line);
  state.plan.combination_creations.push_back(std::move(creation));
}

// Takes out of the plan the creations whose product also has combination changes, and returns
// them; the changes stay. With changes on products 7, 7 and 9, creations for 7, 8, 9 and 8 leave
// the two for 8 in the plan and return those for 7 and 9. Each one returned still has its line,
// which leads back to its row.
std::vector<CombinationCreation> finish_combinations(ProductImportPlan& plan) {
  if (plan.combination_changes.empty()) return {};
  auto& creations = plan.combination_creations;
  // The products whose combinations change, sorted for the lookups.
  std::vector<std::uint64_t> changed;
  changed.reserve(plan.combination_changes.size());
  for (const CombinationChange& c : plan.combination_changes) changed.push_back(c.product_id);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  // The stable form keeps both the kept and the refused creations in the order they were planned.
  const auto kept =
      std::stable_partition(creations.begin(), creations.end(), [&](const CombinationCreation& c) {
        return !std::binary_search(changed.begin(), changed.end(), c.product_id);
      });
  // The refused ones are moved out before the erase, which then only drops emptied elements.
  std::vector<CombinationCreation> refused(std::make_move_iterator(kept),
                                           std::make_move_iterator(creations.end()));
  creations.erase(kept, creations.end());
  return refused;
}

}  // namespace vrk::import::detail
