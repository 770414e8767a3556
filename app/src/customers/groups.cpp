/*
 * Turns a request to create, change or delete a customer group into a stored plan of change lines.
 * group_edit_preview reads the shop's groups, build_group_edit_preview picks the path for the kind
 * of edit, and the lines it returns go to store_plan. Input is checked before a line is built from
 * it, so a refused edit stores nothing. The one state kept here between calls is the counter
 * behind the creation keys, held under a mutex.
 */
#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include "activity.hpp"
#include "customers/customers.hpp"
#include "plans/wording.hpp"
#include "vrk/base/decimal.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::records::GroupCreate;
using vrk::records::GroupDelete;
using vrk::records::GroupUpdate;

namespace {

// Applies to the trimmed name. The refusal text in check_group_name spells out the same 32, so the
// two change together.
constexpr std::size_t group_name_max = 32;

std::string group_flag_text(bool b) {
  return b ? "true" : "false";
}

// The pointer leads into the caller's groups and holds only as long as they do.
Result<const GroupRow*> find_group(std::span<const GroupRow> groups, std::uint64_t id) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const GroupRow& g) { return g.id == id; });
  if (it == groups.end()) return fail(AppError::validation("groupe #" + std::to_string(id) + " introuvable"));
  return &*it;
}

// The shop keeps two decimals ("10.00"): its text and the new one are compared by value,
// exactly; a shop text that does not read as a number is compared as text.
bool reduction_differs(std::string_view shop_text, const std::string& normalised) {
  // "10.00" against "10" gives false, so no line is made. The second parse is dereferenced without
  // a test: normalised must be text that parse_group_reduction returned.
  const auto shop_value = Decimal::parse(shop_text);
  if (!shop_value) return shop_text != normalised;
  return *shop_value != *Decimal::parse(normalised);
}

// "g{nanos}-{n}": n counts the keys already made at the same nanos, so that a clock coarser
// than a nanosecond never gives two creations one key.
std::string group_creation_key(std::string_view nanos) {
  // Shared by every caller, so comparing, counting and building the text stay under one lock. Two
  // calls at nanos 5 give g5-0 and g5-1; the next, at 6, gives g6-0.
  static std::mutex mutex;
  static std::string last;
  static std::uint64_t made = 0;
  std::lock_guard lock(mutex);
  if (nanos == last) {
    ++made;
  } else {
    last = nanos;
    made = 0;
  }
  return "g" + std::string(nanos) + "-" + std::to_string(made);
}

// A new group has no id yet, so its line carries new_group_entity_id, an empty old text and the
// whole group as JSON. The key is made after both checks: a refused creation uses up no number.
Result<GroupEditPlan> create(const GroupCreate& e, std::string_view nanos) {
  VRK_TRY(name, check_group_name(e.name));
  VRK_TRY(reduction, parse_group_reduction(e.reduction));
  // Members in name order, as the journal keeps the line's text.
  const Json entry = {{"clientKey", group_creation_key(nanos)},
                      {"name", name},
                      {"reduction", reduction},
                      {"showPrices", e.show_prices},
                      {"taxIncluded", e.tax_included}};
  return GroupEditPlan{"group_create",
                       "Nouveau groupe " + guillemets(name),
                       {{new_group_entity_id, "groupCreate", "", vrk::base::write_json_value(entry)}}};
}

// Adds one line for each field that differs; an edit that changes nothing still succeeds, with no
// lines. The label shows the name held before the edit.
Result<GroupEditPlan> update(std::span<const GroupRow> groups, const GroupUpdate& e) {
  VRK_TRY(group, find_group(groups, e.id));
  VRK_TRY(name, check_group_name(e.name));
  VRK_TRY(reduction, parse_group_reduction(e.reduction));
  GroupEditPlan plan{"group_update", "Groupe " + guillemets(group->name) + " modifié", {}};
  // The new name is already trimmed, so " VIP " typed over "VIP" makes no line.
  if (name != group->name) plan.lines.push_back({e.id, "groupName", group->name, name});
  // The old text stays the shop's own: the bulk write expects it.
  if (reduction_differs(group->reduction, reduction))
    plan.lines.push_back({e.id, "groupReduction", group->reduction, reduction});
  if (e.tax_included != group->tax_included)
    plan.lines.push_back(
        {e.id, "groupTaxIncluded", group_flag_text(group->tax_included), group_flag_text(e.tax_included)});
  if (e.show_prices != group->show_prices)
    plan.lines.push_back(
        {e.id, "groupShowPrices", group_flag_text(group->show_prices), group_flag_text(e.show_prices)});
  return plan;
}

Result<GroupEditPlan> remove(std::span<const GroupRow> groups, const GroupDelete& e) {
  VRK_TRY(group, find_group(groups, e.id));
  VRK_TRY(replacement, find_group(groups, e.replacement));
  // Both ids exist by now, but they may still be the same one, hence the comparison that follows.
  if (group->system)
    return fail(AppError::validation(guillemets(group->name) + " est un groupe système de PrestaShop"));
  if (e.replacement == e.id)
    return fail(AppError::validation("le groupe de remplacement doit être différent"));
  return GroupEditPlan{"group_delete",
                       "Suppression du groupe " + guillemets(group->name) + " (clients vers " +
                           guillemets(replacement->name) + ")",
                       {{e.id, "groupDelete", group->name, std::to_string(e.replacement)}}};
}

}  // namespace

Result<std::string> check_group_name(std::string_view name) {
  const std::string_view trimmed = vrk::base::trim_unicode_space(name);
  const std::size_t length = vrk::base::utf8_count(trimmed);
  // A name of spaces alone trims to length 0 and is refused here too.
  if (length == 0 || length > group_name_max || trimmed.find_first_of("<>={};#") != std::string_view::npos)
    return fail(AppError::validation("nom : 1 à 32 caractères, sans < > = { } ; #"));
  return std::string(trimmed);
}

Result<std::string> parse_group_reduction(std::string_view text) {
  std::string cleaned(vrk::base::trim_unicode_space(text));
  std::replace(cleaned.begin(), cleaned.end(), ',', '.');
  const auto value = Decimal::parse(cleaned);
  if (!value) return fail(AppError::validation("réduction : nombre attendu"));
  // The range is checked before rounding: 100.001 is refused although two decimals would make it
  // 100. Both 0 and 100 pass.
  if (value->is_negative() || *value > Decimal::from_int(100))
    return fail(AppError::validation("réduction entre 0 et 100 %"));
  return value->round_dp(2).normalized().to_string();
}

Result<GroupEditPlan> build_group_edit_preview(std::span<const GroupRow> groups,
                                               const vrk::records::GroupEdit& edit, std::string_view nanos) {
  if (const auto* e = std::get_if<GroupCreate>(&edit)) return create(*e, nanos);
  if (const auto* e = std::get_if<GroupUpdate>(&edit)) return update(groups, *e);
  // std::get throws on any other kind, so a new alternative of GroupEdit needs its own branch
  // above.
  return remove(groups, std::get<GroupDelete>(edit));
}

Result<PlanSummary> group_edit_preview(ShopSession& shop, const vrk::records::GroupEdit& edit) {
  // Read for every kind: the checks see the shop as it is now.
  VRK_TRY(groups, shop.connector->get_groups());
  VRK_TRY(plan, build_group_edit_preview(groups, edit, unix_now_nanos_text()));
  // Counted before the lines are moved into the store.
  const std::uint64_t lines = plan.lines.size();
  const std::uint64_t id = store_plan(shop, plan.kind, plan.label, std::move(plan.lines));
  return PlanSummary{id, std::move(plan.label), lines};
}

}  // namespace vrk::app
