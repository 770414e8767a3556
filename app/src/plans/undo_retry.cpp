/*
 * Turns one journal action into a new plan: its reverse, or a second try at some of its lines.
 * Both entry points read the action through the journal, refuse it when it belongs to another
 * profile or cannot be treated again, fill a StoredPlan and hand it to store(), which puts it in
 * the shop's plan slot and answers its id with a summary. A forced retry also rewrites the old
 * value of its lines first, so that its summary can say what will be overwritten.
 */
#include "plans/undo_retry.hpp"

#include <string>
#include <vector>

#include "plans/categories.hpp"
#include "plans/problem_labels.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/engine/payloads.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;

namespace {

constexpr std::string_view other_profile_refusal =
    "cette action a été faite sur une autre boutique : ouvrez-la pour annuler ou relancer l'action";

// The refusal for an action that cannot be undone, checked in this order.
std::optional<std::string> undo_refusal(const vrk::store::JournalActionEntry& action) {
  if (action.kind == "cart_rules_purge")
    return "une suppression de codes promo ne s'annule pas : recréez les codes depuis l'export si besoin";
  if (action.kind == "category_image")
    return "une image de catégorie ne s'annule pas : envoyez à nouveau l'ancienne image";
  if (action.kind == "group_delete")
    return "une suppression de groupe ne s'annule pas : recréez le groupe et rangez-y les clients";
  // A prefix test, so every kind that starts with "order_" is refused, while the kinds above are
  // matched whole.
  if (action.kind.starts_with("order_"))
    return "un changement de commande ne s'annule pas (e-mails déjà envoyés) : changez à nouveau le statut";
  if (action.undone_by) return "déjà annulée (action #" + std::to_string(*action.undone_by) + ")";
  return std::nullopt;
}

constexpr std::size_t overwrites_named = 3;

// A forced line expects the value its conflict met, and writes it down as what it replaced:
// it overwrites exactly what the keeper was shown, a value changed again since comes back as
// a new conflict, and its undo gives the shop's value back. A line whose conflict left no
// such value goes with the force mark, as before. Answers the confirmation's text.
std::string expect_conflict_values(StoredPlan& plan,
                                   const std::vector<std::optional<std::string>>& currents) {
  // The caller must pass at least one line, as front() is read below when there is just one.
  // currents goes with plan.lines by position, not by id.
  std::vector<std::string> named;
  for (std::size_t i = 0; i < plan.lines.size(); ++i) {
    PlanChange& line = plan.lines[i];
    // Stays empty when the conflict left no value, when that value does not parse as JSON, or when
    // the engine finds no text for this field; the line is then forced by its id.
    std::optional<std::string> text;
    if (i < currents.size() && currents[i])
      if (const auto value = vrk::base::parse_json_value_body(*currents[i]))
        text = vrk::engine::field_text_of_value(line.field, *value);
    if (text)
      line.old = std::move(*text);
    else
      plan.forced.push_back(line.id);
    // Runs after line.old was replaced, so the message names the value met at the conflict and not
    // the one the action first expected.
    if (named.size() < overwrites_named)
      named.push_back((text ? screen_value(line.field, line.old) : std::string("la valeur actuelle")) +
                      " remplacé par " + screen_value(line.field, line.new_));
  }
  const std::size_t n = plan.lines.size();
  if (n == 1) return named.front();
  // With five lines, three are named and the rest become an ellipsis: "5 valeurs écrasées : a ; b
  // ; c ; …", each letter standing for one "x remplacé par y".
  std::string out = std::to_string(n) + " valeurs écrasées : ";
  for (std::size_t i = 0; i < named.size(); ++i) out += (i ? " ; " : "") + named[i];
  if (n > named.size()) out += " ; …";
  return out;
}

// The lines are counted after later_line_wins has treated them and before the plan is moved into
// the slot, so the summary gives the size of the stored plan.
PlanSummary store(ShopSession& shop, StoredPlan plan) {
  PlanSummary summary;
  summary.label = plan.label;
  later_line_wins(plan.lines);
  summary.lines = plan.lines.size();
  summary.plan_id = shop.plan_slot.put(std::move(plan));
  return summary;
}

}  // namespace

Result<PlanSummary> undo_preview(JournalState& journal, ShopSession& shop, std::int64_t action_id) {
  VRK_TRY(source, journal.with([&](vrk::store::Journal& j) { return vrk::store::undo_plan(j, action_id); }));
  if (source.profile_id != shop.profile.id) return fail(AppError::validation(other_profile_refusal));
  if (auto refused = undo_refusal(source.action)) return fail(AppError::validation(*refused));

  StoredPlan plan;
  plan.kind = "undo";
  plan.label = "Annuler « " + source.action.label + " »";
  plan.params = "{\"undo_of\":" + std::to_string(action_id) + "}";
  plan.undo_of = static_cast<std::uint64_t>(action_id);
  plan.lines = std::move(source.changes);
  // An action that took a field from 10 to 12 gives a line from 12 to 10: what it wrote becomes
  // the value to replace.
  for (PlanChange& line : plan.lines) std::swap(line.old, line.new_);
  return store(shop, std::move(plan));
}

Result<PlanSummary> journal_retry_preview(JournalState& journal, ShopSession& shop, std::int64_t action_id,
                                          bool force) {
  // The two retries never overlap: a forced one takes only the conflicts, a plain one only the
  // failed and unsent lines.
  const std::vector<std::string> statuses =
      force ? std::vector<std::string>{"conflict"} : std::vector<std::string>{"error", "pending"};
  VRK_TRY(source, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::retry_plan(j, action_id, statuses);
  }));
  if (source.profile_id != shop.profile.id) return fail(AppError::validation(other_profile_refusal));
  if (source.changes.empty()) return fail(AppError::validation("aucune ligne à relancer"));
  // The journal keeps an image's digest, not its bytes: there is nothing to send again.
  for (const PlanChange& line : source.changes)
    if (line.field == "categoryImage" && !image_value_sendable(line.new_))
      return fail(
          AppError::validation("une image de catégorie ne se relance pas : envoyez à nouveau l'image"));

  // Counted before the changes are moved into the plan, as the label needs it: "(1 ligne)", "(3
  // lignes)".
  const std::size_t n = source.changes.size();
  StoredPlan plan;
  plan.kind = force ? "retry_force" : "retry";
  plan.label = std::string(force ? "Forcer les conflits de" : "Relance de") + " « " + source.action.label +
               " » (" + std::to_string(n) + " ligne" + (n == 1 ? "" : "s") + ")";
  plan.params = "{\"retry_of\":" + std::to_string(action_id) + ",\"force\":" + (force ? "true" : "false") + "}";
  plan.lines = std::move(source.changes);
  std::optional<std::string> overwrites;
  // Must come before store(): the currents match the lines by index, and later_line_wins is free
  // to alter the list.
  if (force) overwrites = expect_conflict_values(plan, source.currents);
  PlanSummary summary = store(shop, std::move(plan));
  summary.overwrites = std::move(overwrites);
  return summary;
}

}  // namespace vrk::app
