#pragma once
// bulk_apply: the waiting plan sent to the shop in batches, each row carrying the values it
// expects to overwrite; outcomes journaled, the catalog cache kept up to date, progress
// and a report for the page. bulk_cancel asks the running run to stop before its next batch.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/bulk.hpp"

namespace vrk::app {

class App;
class JournalState;
struct ShopSession;

struct BulkProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t batch = 0;  // from 1
  std::uint64_t batches = 0;
};

// A row that did not succeed, as the page sees it.
struct BulkProblem {
  std::uint64_t id = 0;  // the plan's entity id
  vrk::records::RowStatus status = vrk::records::RowStatus::error;
  std::optional<std::string> message;
  std::optional<std::string> current;
  // What the screens call the entity ("REF-7 · Tasse bleue", an order's reference, a
  // customer's name); empty when the caches do not know it.
  std::string label;
};

// Counts of rows (entities): ok + conflicts + errors + notSent is always the run's total.
struct BulkReport {
  std::uint64_t ok = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t errors = 0;
  std::uint64_t not_sent = 0;
  std::optional<std::string> stopped;
  std::vector<BulkProblem> problems;
};

struct BulkApplyResult {
  std::uint64_t action_id = 0;
  std::string label;
  BulkReport report;
};

inline constexpr std::string_view stale_plan_text = "aperçu périmé : relancez l'aperçu";
// A plan without lines changes nothing: it is neither sent nor journaled.
inline constexpr std::string_view nothing_to_apply_text = "rien à appliquer";
inline constexpr std::string_view busy_text = "une opération est déjà en cours";
inline constexpr std::string_view installing_text =
    "une mise à jour est en cours d'installation : l'opération en masse attendra le redémarrage";
inline constexpr std::string_view cancelled_text = "arrêt demandé";
inline constexpr std::string_view unanswered_row_text = "ligne sans réponse de la boutique";
inline constexpr std::string_view unreadable_price_line_text = "ligne de prix spécifique illisible";
// Prefix of the message of rows whose batch call failed once sent: the shop may or may not
// have applied them.
inline constexpr std::string_view unknown_outcome_prefix = "issue inconnue, la boutique a pu appliquer la ligne : ";
// A problem of the run (id 0): the products of unknown outcome could not be read again.
// A retried row whose every field the shop already held at the value sent.
inline constexpr std::string_view already_applied_text = "déjà appliquée par la boutique";
inline constexpr std::string_view unknown_not_reread_prefix = "produits d'issue inconnue non relus : ";
inline constexpr std::string_view conflicts_not_reread_prefix = "produits en conflit non relus : ";
// Why, after the prefix, for the rows of a batch the program was posting when it ended.
inline constexpr std::string_view interrupted_batch_text = "programme arrêté pendant l'envoi";

vrk::base::Result<BulkApplyResult> apply_plan(App& app, BulkFlags& flags, JournalState& journal,
                                              const std::shared_ptr<ShopSession>& shop, std::uint64_t plan_id);

std::string write_bulk_progress(const BulkProgress& p);
std::string write_bulk_report(const BulkReport& r);
std::string bulk_apply_result_to_json(const BulkApplyResult& r);
// "3 OK · 2 erreurs", or with a stop reason "3 OK, arrêt : …".
std::string bulk_summary(const BulkReport& r);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::BulkProgress> {
  using R = vrk::app::BulkProgress;
  static constexpr std::string_view name = "BulkProgress";
  static constexpr auto list = std::tuple{member("done", &R::done), member("total", &R::total),
                                          member("batch", &R::batch), member("batches", &R::batches)};
};

template <>
struct vrk::base::Members<vrk::app::BulkProblem> {
  using R = vrk::app::BulkProblem;
  static constexpr std::string_view name = "RowResult";
  static constexpr auto list =
      std::tuple{member("id", &R::id), member("status", &R::status), member("message", &R::message, Optional),
                 member("current", &R::current, Optional), member("label", &R::label)};
};

template <>
struct vrk::base::Members<vrk::app::BulkReport> {
  using R = vrk::app::BulkReport;
  static constexpr std::string_view name = "BulkReport";
  static constexpr auto list =
      std::tuple{member("ok", &R::ok),           member("conflicts", &R::conflicts),
                 member("errors", &R::errors),   member("notSent", &R::not_sent),
                 member("stopped", &R::stopped, Optional), member("problems", &R::problems)};
};

template <>
struct vrk::base::Members<vrk::app::BulkApplyResult> {
  using R = vrk::app::BulkApplyResult;
  static constexpr std::string_view name = "BulkApplyResult";
  static constexpr auto list =
      std::tuple{member("actionId", &R::action_id), member("label", &R::label), member("report", &R::report)};
};
