#include "plans/bulk_apply.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <span>

#include "activity.hpp"
#include "app.hpp"
#include "current.hpp"
#include "plans/batch_sizer.hpp"
#include "journal_state.hpp"
#include "plans/categories.hpp"
#include "plans/problem_labels.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/base/decimal.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/engine/payloads.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::engine::PlanRow;
using vrk::records::RowStatus;
using vrk::store::ChangeOutcome;

namespace {

// Clears the busy flag on every way out of a run.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag = false; }
};

std::int64_t apply_now_seconds() {
  return now_millis() / 1000;
}

std::string_view status_text(RowStatus s) {
  switch (s) {
    case RowStatus::ok:
      return "ok";
    case RowStatus::conflict:
      return "conflict";
    case RowStatus::error:
      return "error";
  }
  return "error";
}

// Empties the shop's combination snapshot of the import on the way out of a run that may
// have changed combinations, so that the next import preview reads them again.
struct SnapshotDrop {
  ShopSession* shop = nullptr;
  ~SnapshotDrop() {
    if (shop) shop->import_combinations_cache.set(nullptr);
  }
};

// The action a retry plan sends again, from its params {"retry_of":N,…}.
std::optional<std::int64_t> retried_action(const StoredPlan& plan) {
  if (plan.kind != "retry" && plan.kind != "retry_force") return std::nullopt;
  const auto params = vrk::base::parse_json_value_body(plan.params);
  if (!params || !params->is_object()) return std::nullopt;
  const auto it = params->find("retry_of");
  if (it == params->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool touches_combinations(const StoredPlan& plan) {
  return std::any_of(plan.lines.begin(), plan.lines.end(),
                     [](const PlanChange& line) { return line.field == "combinations"; });
}

// The one list of refusals of a whole batch that leave none of its rows applied: the shop's
// access checks (401, 403 and 405 of either transport, which the connectors give as Auth),
// a shop setting that stops every request before the module (the key not passed on, the
// Webservice switched off), the companion module missing or too old, and a body the module
// refused before any row.
bool refused_whole(const AppError& e) {
  using K = AppError::Kind;
  return e.kind() == K::Validation || e.kind() == K::Auth || e.kind() == K::ModuleOutdated ||
         e.kind() == K::ShopSetting;
}

// The shop's current value of the row's first field (in byte order), as text.
std::optional<std::string> current_text(const vrk::records::BulkRow& row,
                                        const vrk::records::RowResult& result) {
  if (row.set.empty() || !result.current) return std::nullopt;
  const auto it = result.current->find(row.set.begin()->first);
  if (it == result.current->end()) return std::nullopt;
  if (it->second.is_string()) return it->second.get<std::string>();
  return vrk::base::write_json_value(it->second);
}

// The conflict's text, the current value written as the screens write that field.
std::string conflict_text(const vrk::records::BulkRow& row, const std::optional<std::string>& current) {
  if (!current || row.set.empty()) return "modifié entre-temps (actuel : ?)";
  return "modifié entre-temps (actuel : " + screen_value(row.set.begin()->first, *current) + ")";
}

// One value as the shop holds it against the value sent: a number or a text by its text,
// decimals with a point by value ("12.5" holds "12.500000"), id lists as sets.
bool same_value(const vrk::base::Json& held, const vrk::base::Json& sent) {
  if (held == sent) return true;
  auto text = [](const vrk::base::Json& v) -> std::optional<std::string> {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return vrk::base::write_json_value(v);
    return std::nullopt;
  };
  if (const auto a = text(held), b = text(sent); a && b) {
    if (*a == *b) return true;
    if (a->find('.') == std::string::npos && b->find('.') == std::string::npos) return false;
    const auto x = vrk::base::Decimal::parse(*a), y = vrk::base::Decimal::parse(*b);
    return x && y && *x == *y;
  }
  if (held.is_array() && sent.is_array()) {
    std::vector<std::string> a, b;
    for (const auto& v : held) a.push_back(vrk::base::write_json_value(v));
    for (const auto& v : sent) b.push_back(vrk::base::write_json_value(v));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  }
  return false;
}

// A conflict whose current values are, field for field, the values the row sends: the shop
// already holds the row (a retry of a row whose outcome was unknown).
bool holds_what_was_sent(const vrk::records::BulkRow& row, const vrk::records::RowResult& result) {
  if (result.status != RowStatus::conflict || !result.current || row.set.empty()) return false;
  return std::all_of(row.set.begin(), row.set.end(), [&](const auto& field) {
    const auto it = result.current->find(field.first);
    return it != result.current->end() && same_value(it->second, field.second);
  });
}

class Run {
 public:
  Run(App& app, BulkFlags& flags, JournalState& journal, ShopSession& shop, std::int64_t action_id,
      vrk::engine::PlanRows rows, bool settles_applied, BatchSizer sizer)
      : app_(app),
        flags_(flags),
        journal_(journal),
        shop_(shop),
        action_id_(action_id),
        plan_(std::move(rows)),
        settles_applied_(settles_applied),
        sizer_(sizer) {}

  // The shop works on one batch at a time, in order. The answer of batch k is journaled
  // before batch k+1 goes, so a program ended then loses no answer it had. While the shop
  // works on batch k, a helper thread writes the answer of k-1 to the cache and makes the
  // payload of batch k+1 at the size known then, so that only the journaling of an answer
  // and the next batch's in-flight mark stand between two calls; when the answer of k
  // changes the size, the next payload is made again. The calls go from this thread: a
  // batch waits on no other thread to be scheduled.
  BulkReport go() {
    const std::size_t total = plan_.rows.size();
    if (!record_unreadable()) {
      report_.not_sent += total;
      return std::move(report_);
    }
    std::size_t attempted = 0;  // rows of the batches posted
    std::size_t answered = 0;   // batches the shop answered
    std::optional<Ready> ready;
    std::optional<Landed> landed;
    if (total > 0) ready = prepare(0, sizer_.size());
    for (;;) {
      std::optional<Ready> posting;
      if (ready) {
        if (flags_.cancel_requested) stop(std::string(cancelled_text));
        if (!stop_ && mark(*ready)) {
          attempted = ready->end;
          posting = std::move(ready);
        }
        ready.reset();
      }
      if (!posting) {
        if (landed) note_cache(update_cache(landed->batch, landed->answer));
        break;
      }
      const std::size_t after = posting->end;
      const bool more = after < total && !stop_;
      const std::size_t guess = sizer_.size();
      auto aside = vrk::base::start_task_once([this, landed = std::move(landed), more, after, guess] {
        Aside a;
        if (landed) a.cached = update_cache(landed->batch, landed->answer);
        if (more) a.ready = prepare(after, guess);
        return a;
      });
      landed.reset();
      const auto sent_at = std::chrono::steady_clock::now();
      auto answer = shop_.connector->post_bulk(posting->request);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent_at);
      Aside done = aside.get();
      note_cache(done.cached);
      ready = std::move(done.ready);
      const std::span<const PlanRow> batch = posting->batch;
      if (!answer) {
        if (answer.error().delivery() == AppError::Delivery::host_limit && batch.size() > 1) {
          // The host refused before any row: the same rows go again, in smaller batches.
          (void)journal_.with(
              [&](vrk::store::Journal& j) { return vrk::store::clear_in_flight(j, action_id_); });
          sizer_.refused(batch.size());
          attempted = posting->begin;
          ready = prepare(posting->begin, sizer_.size());
          continue;
        }
        failed_call(batch, answer.error());
        continue;
      }
      sizer_.took(took);
      pair(batch, *answer);
      if (journal_failed_) stop_ = true;
      ++answered;
      const std::size_t left = total - after;
      const BulkProgress p{after, total, answered, answered + vrk::engine::batch_count(left, sizer_.size())};
      // Reported before the next batch goes, so a cancel made on seeing it sends nothing more.
      report_activity_progress(app_, "bulk", p.done, p.total, false);
      app_.emit("bulk-progress", write_bulk_progress(p));
      landed.emplace(Landed{batch, std::move(*answer)});
      if (ready && ready->batch.size() != std::min(sizer_.size(), left))
        ready = prepare(after, sizer_.size());
    }
    report_.not_sent += total - attempted;
    if (plan_.entity == "category") reread_categories();
    if (plan_.entity == "group" && report_.ok > 0) reread_groups();
    if (!unknown_.empty() || !conflicted_.empty()) reread_unknown();
    return std::move(report_);
  }

 private:
  // Price lines whose texts cannot be read are never sent: each is an error of its own,
  // journaled before anything goes. False when the journal could not take them.
  bool record_unreadable() {
    if (plan_.unreadable.empty()) return true;
    std::vector<ChangeOutcome> outcomes;
    for (std::uint64_t id : plan_.unreadable)
      add(outcomes, id, RowStatus::error, std::string(unreadable_price_line_text), std::nullopt);
    auto r = record(outcomes);
    if (!r) stop(vrk::base::app_error_display(r.error()));
    return r.has_value();
  }

  struct Landed {
    std::span<const PlanRow> batch;
    vrk::records::BulkResponse answer;
  };

  // The first reason to stop is the one reported.
  void stop(std::string reason) {
    stop_ = true;
    if (!report_.stopped) report_.stopped = std::move(reason);
  }

  // A batch ready to go: its request and its rows' ids.
  struct Ready {
    std::span<const PlanRow> batch;
    std::size_t begin = 0;  // the batch's first row
    std::size_t end = 0;    // rows up to the batch's end
    vrk::records::BulkRequest request;
    std::vector<std::int64_t> ids;
  };
  // What the helper thread did while a batch was at the shop.
  struct Aside {
    vrk::base::Status cached;
    std::optional<Ready> ready;
  };

  // Touches no member but the plan, which stays as it is during the run.
  Ready prepare(std::size_t begin, std::size_t size) const {
    const std::size_t end = std::min(plan_.rows.size(), begin + size);
    Ready r{std::span<const PlanRow>(plan_.rows.data() + begin, end - begin), begin, end, {}, {}};
    r.request.entity = plan_.entity;
    r.request.rows = vrk::engine::rows_to_bulk_rows(r.batch);
    r.request.station = shop_.profile.station;
    r.ids.reserve(r.batch.size());
    for (const auto& row : r.batch) r.ids.push_back(static_cast<std::int64_t>(row.entity_id));
    return r;
  }

  // Marked just before it goes, never earlier: should the program end before the answer,
  // the next start knows these rows may have been applied, and a batch never sent stays
  // plain pending. Nothing goes, and the run stops, when the journal cannot take the mark.
  bool mark(const Ready& r) {
    if (auto marked = journal_.with(
            [&](vrk::store::Journal& j) { return vrk::store::mark_in_flight(j, action_id_, r.ids); });
        !marked) {
      stop(vrk::base::app_error_display(marked.error()));
      return false;
    }
    return true;
  }

  // The batch's call failed: the run stops at once, without a progress report.
  void failed_call(std::span<const PlanRow> batch, const AppError& error) {
    using D = AppError::Delivery;
    // A time-out after sending is said as it is: the shop may still be applying the batch.
    const std::string text =
        error.delivery() == D::timed_out ? error.text() : vrk::base::app_error_display(error);
    stop(error.delivery() == D::host_limit ? host_limit_single_row(error) : text);
    // No connection made, or the host refused the batch before any row: nothing applied.
    if (refused_whole(error) || error.delivery() == D::not_sent || error.delivery() == D::host_limit) {
      report_.not_sent += batch.size();
      // Left marked, the rows would read as unknown at the next start: still correct, and
      // kept so when the journal failed, as the marks of the batch before may not be cleared.
      if (!journal_failed_)
        (void)journal_.with(
            [&](vrk::store::Journal& j) { return vrk::store::clear_in_flight(j, action_id_); });
      return;
    }
    // Sent, but the answer is missing or unreadable: each row's outcome is unknown.
    std::vector<ChangeOutcome> outcomes;
    const std::string message = std::string(unknown_outcome_prefix) + text;
    for (const auto& row : batch) {
      add(outcomes, row.entity_id, RowStatus::error, message, std::nullopt);
      if (row.row.id != 0) unknown_.push_back(row.row.id);
    }
    if (auto r = record(outcomes); !r) {
      journal_failed_ = true;
      report_.stopped = vrk::base::app_error_display(r.error());
    }
  }

  void pair(std::span<const PlanRow> batch, const vrk::records::BulkResponse& answer) {
    std::vector<ChangeOutcome> outcomes;
    outcomes.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const PlanRow& row = batch[i];
      if (i >= answer.results.size()) {
        add(outcomes, row.entity_id, RowStatus::error, std::string(unanswered_row_text), std::nullopt);
        continue;
      }
      const auto& result = answer.results[i];
      if (row.row.id != 0 && result.id != row.row.id) {
        add(outcomes, row.entity_id, RowStatus::error,
            "réponse de la boutique pour un autre id (" + std::to_string(result.id) + ")", std::nullopt);
        continue;
      }
      if (settles_applied_ && holds_what_was_sent(row.row, result)) {
        add(outcomes, row.entity_id, RowStatus::ok, std::string(already_applied_text), std::nullopt);
        continue;
      }
      auto current = current_text(row.row, result);
      std::optional<std::string> message = result.message;
      if (!message && result.status == RowStatus::conflict) message = conflict_text(row.row, current);
      add(outcomes, row.entity_id, result.status, std::move(message), std::move(current));
      if (result.status == RowStatus::conflict && result.current) {
        outcomes.back().current = vrk::base::write_json_value(*result.current);
        if (row.row.id != 0) conflicted_.push_back(row.row.id);
      }
    }
    if (auto r = record(outcomes); !r) {
      stop(vrk::base::app_error_display(r.error()));
      journal_failed_ = true;
    }
  }

  void add(std::vector<ChangeOutcome>& outcomes, std::uint64_t entity_id, RowStatus status,
           std::optional<std::string> message, std::optional<std::string> current) {
    switch (status) {
      case RowStatus::ok:
        ++report_.ok;
        break;
      case RowStatus::conflict:
        ++report_.conflicts;
        break;
      case RowStatus::error:
        ++report_.errors;
        break;
    }
    if (status != RowStatus::ok)
      report_.problems.push_back(BulkProblem{entity_id, status, message, std::move(current), {}});
    outcomes.push_back(ChangeOutcome{std::string(status_text(status)), static_cast<std::int64_t>(entity_id),
                                     std::move(message)});
  }

  vrk::base::Status record(const std::vector<ChangeOutcome>& outcomes) {
    return journal_.with(
        [&](vrk::store::Journal& j) { return vrk::store::record_outcomes(j, action_id_, outcomes); });
  }

  // On the helper thread: touches no member but the plan and the cache, under its lock.
  vrk::base::Status update_cache(std::span<const PlanRow> batch, const vrk::records::BulkResponse& answer) const {
    std::vector<std::uint64_t> removed;
    if (plan_.entity == "product") {
      const std::size_t n = std::min(batch.size(), answer.results.size());
      for (std::size_t i = 0; i < n; ++i)
        if (vrk::engine::is_product_deletion(plan_.entity, batch[i].row, answer.results[i]))
          removed.push_back(answer.results[i].id);
    }
    if (answer.rows.empty() && removed.empty()) return {};
    std::lock_guard lock(shop_.catalog_cache->lock);
    auto written = vrk::store::upsert_products_tx(shop_.catalog_cache->cache, answer.rows);
    if (written && !removed.empty())
      written = vrk::store::delete_products_tx(shop_.catalog_cache->cache, removed);
    return written;
  }
  void note_cache(const vrk::base::Status& written) {
    if (!written && !report_.stopped) report_.stopped = vrk::base::app_error_display(written.error());
  }

  void reread_categories() {
    auto tree = shop_.connector->get_categories();
    vrk::base::Status stored;
    if (!tree) {
      if (!report_.stopped)
        report_.stopped = "arbre non relu : " + vrk::base::app_error_display(tree.error());
      return;
    }
    {
      std::lock_guard lock(shop_.catalog_cache->lock);
      stored = vrk::store::replace_categories_tx(shop_.catalog_cache->cache, *tree);
    }
    if (!stored && !report_.stopped) report_.stopped = vrk::base::app_error_display(stored.error());
  }

  // The sales copy keeps the groups its last synchronisation read: the customer import and
  // the customer screens read them there, so a group made, changed or deleted is read again.
  void reread_groups() {
    if (!sales_copy_available(shop_)) return;  // they are read live then
    auto groups = shop_.connector->get_groups();
    if (!groups) {
      if (!report_.stopped)
        report_.stopped = "groupes non relus : " + vrk::base::app_error_display(groups.error());
      return;
    }
    std::vector<vrk::store::NamedRef> refs;
    refs.reserve(groups->size());
    for (auto& g : *groups) refs.push_back({g.id, std::move(g.name)});
    vrk::base::Status stored;
    {
      std::lock_guard lock(shop_.sales_cache->lock);
      stored = vrk::store::store_sales_lists(shop_.sales_cache->cache, {}, {}, refs);
    }
    if (!stored && !report_.stopped) report_.stopped = vrk::base::app_error_display(stored.error());
  }

  // The cache keeps what it held before the batch whose answer was lost: the products are
  // read again so the grid and the next preview show the shop's values. A failed read is a
  // problem of the run, not its failure.
  // A conflict's products too: the grid shows at once the value its message names.
  void reread_unknown() {
    if (plan_.entity != "product") return;
    std::vector<std::uint64_t> ids = unknown_;
    ids.insert(ids.end(), conflicted_.begin(), conflicted_.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto refreshed = vrk::engine::refresh_products(*shop_.connector, *shop_.catalog_cache, ids);
    if (!refreshed)
      report_.problems.push_back(BulkProblem{
          0,
          RowStatus::error,
          std::string(unknown_.empty() ? conflicts_not_reread_prefix : unknown_not_reread_prefix) +
              vrk::base::app_error_display(refreshed.error()),
          std::nullopt,
          {}});
  }

  // The host's refusal of a batch of one row: no smaller part is left to send.
  static std::string host_limit_single_row(const AppError& error) {
    std::string text = error.text();
    if (const auto at = text.find(" : "); at != std::string::npos) text.erase(at);
    return text + " même pour une seule ligne";
  }

  App& app_;
  BulkFlags& flags_;
  JournalState& journal_;
  ShopSession& shop_;
  std::int64_t action_id_;
  vrk::engine::PlanRows plan_;
  bool settles_applied_;  // a retry: a row the shop already holds is settled as applied
  BulkReport report_;
  bool stop_ = false;  // no further batch goes
  bool journal_failed_ = false;
  std::vector<std::uint64_t> unknown_;  // shop ids of the rows whose outcome is unknown
  std::vector<std::uint64_t> conflicted_;  // shop ids of the rows that met a conflict
  BatchSizer sizer_;
};

// The run's batches: at most the plan's own size, order states and tracking numbers from
// 10, each sized to take the shop about the target time. The module's time limit is read
// once when the connector has not learnt it yet; without it the default stands.
BatchSizer first_batch_sizer(ShopSession& shop, const vrk::engine::PlanRows& rows,
                             std::span<const PlanChange> lines) {
  std::optional<std::uint32_t> limit = shop.connector->known_time_limit();
  if (!limit && !rows.rows.empty())
    if (auto meta = shop.connector->get_meta()) limit = meta->time_limit.value_or(0);
  const bool hooks =
      rows.entity == "order" && std::any_of(lines.begin(), lines.end(), [](const PlanChange& l) {
        return l.field == "state" || l.field == "stateQuiet" || l.field == "tracking";
      });
  const std::size_t first = hooks ? std::min(rows.batch_size, order_rows_first_batch) : rows.batch_size;
  return BatchSizer(rows.batch_size, first, batch_target(limit, forced_batch_target()));
}

}  // namespace

std::string bulk_summary(const BulkReport& r) {
  std::string out = french_count(r.ok) + " OK";
  if (r.stopped) return out + ", arrêt : " + *r.stopped;
  if (r.conflicts) out += " · " + count_of(r.conflicts, "conflit");
  if (r.errors) out += " · " + count_of(r.errors, "erreur");
  return out;
}

Result<BulkApplyResult> apply_plan(App& app, BulkFlags& flags, JournalState& journal,
                                   const std::shared_ptr<ShopSession>& shop, std::uint64_t plan_id) {
  // Busy first: a run refused as busy leaves the user's plan waiting.
  if (flags.busy.exchange(true)) return fail(AppError::validation(busy_text));
  std::optional<BusyGuard> busy(std::in_place, flags.busy);
  // Read after the flag is set, while an installation counts itself before it reads the
  // flag: of the two, whichever comes second sees the other.
  if (flags.installing.load() != 0) return fail(AppError::validation(installing_text));
  auto taken = shop->plan_slot.take(plan_id);
  if (!taken) return fail(AppError::validation(stale_plan_text));
  StoredPlan plan = std::move(*taken);
  if (plan.lines.empty()) return fail(AppError::validation(nothing_to_apply_text));
  const SnapshotDrop drop{touches_combinations(plan) ? shop.get() : nullptr};
  flags.cancel_requested = false;

  auto rows = vrk::engine::collect_plan_rows(plan.lines, false);
  if (!plan.forced.empty()) {
    std::sort(plan.forced.begin(), plan.forced.end());
    for (auto& row : rows.rows)
      if (std::binary_search(plan.forced.begin(), plan.forced.end(), row.entity_id)) row.row.force = true;
  }
  // The rows carry the image; the journal keeps its size and digest, not megabytes of base64.
  if (plan.kind == "category_image")
    for (PlanChange& line : plan.lines)
      if (line.field == "categoryImage") line.new_ = journaled_image_value(line.new_);
  vrk::store::NewAction action;
  if (plan.undo_of) action.undo_of = static_cast<std::int64_t>(*plan.undo_of);
  action.profile_id = shop->profile.id;
  action.station = shop->profile.station;
  action.kind = plan.kind;
  action.label = plan.label;
  action.params = plan.params;
  action.entity = rows.entity;
  VRK_TRY(action_id, journal.with([&](vrk::store::Journal& j) {
    return vrk::store::begin_action(j, action, apply_now_seconds(), plan.lines);
  }));

  start_bulk_activity(app, "bulk", plan.label);
  BulkApplyResult result{static_cast<std::uint64_t>(action_id), plan.label, {}};
  const bool orders = rows.entity == "order";
  const std::string entity = rows.entity;
  const BatchSizer sizer = first_batch_sizer(*shop, rows, plan.lines);
  result.report =
      Run(app, flags, journal, *shop, action_id, std::move(rows), plan.kind == "retry", sizer).go();
  label_problems(*shop, entity, plan.lines, result.report.problems);
  // Whatever reached the shop, the kept window of orders may not show it any more.
  if (orders) shop->recent_orders.drop();
  const BulkReport& report = result.report;

  // The activity and the action are closed before the flag is cleared, so the next run
  // starts after them and its records are its own.
  if (report.stopped)
    finish_activity(app, "bulk", ActivityError{bulk_summary(report)});
  else
    finish_activity(app, "bulk", ActivitySummary{bulk_summary(report)});
  auto closed = journal.with([&](vrk::store::Journal& j) {
    return vrk::store::finish_action(
        j, action_id, apply_now_seconds(),
        report.stopped ? std::optional<std::string_view>(*report.stopped) : std::nullopt);
  });
  // The shop has been changed: the page gets the report all the same, and the action
  // left running is closed as stopped at the next start.
  if (!closed && !result.report.stopped) result.report.stopped = vrk::base::app_error_display(closed.error());
  // What a retry applied, or found applied, is no longer offered on the action it retried.
  if (const auto retried = retried_action(plan))
    if (auto settled = journal.with([&](vrk::store::Journal& j) {
          return vrk::store::settle_retried_changes(j, *retried, action_id);
        });
        !settled && !result.report.stopped)
      result.report.stopped = vrk::base::app_error_display(settled.error());
  busy.reset();
  return result;
}

std::string write_bulk_progress(const BulkProgress& p) {
  return vrk::base::write_json(p);
}
std::string write_bulk_report(const BulkReport& r) {
  return vrk::base::write_json(r);
}
std::string bulk_apply_result_to_json(const BulkApplyResult& r) {
  return vrk::base::write_json(r);
}

}  // namespace vrk::app
