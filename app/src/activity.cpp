/*
 * Tracks long-running work by kind and tells the page about each change. The free functions find
 * the registry in the application's state, apply one change under its mutex, then emit the list
 * that change returned. A kind must be started before progress or an outcome can be recorded for
 * it. The clock helpers supply the times, in milliseconds for the records.
 */
#include "activity.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"

namespace vrk::app {

// The caller must hold m_. Taking it here would deadlock, since the mutex is not recursive and the
// public methods already own it.
std::vector<Activity> Activities::list_locked() const {
  std::vector<Activity> out;
  out.reserve(records_.size());
  for (const auto& [kind, record] : records_) out.push_back(record);
  return out;
}

std::vector<Activity> Activities::start(std::string kind, std::string label, std::int64_t now) {
  std::lock_guard l(m_);
  Activity record;
  record.kind = kind;
  record.label = std::move(label);
  record.running = true;
  record.started_at = now;
  // Replaces the whole record, so the previous run's counts, summary or error do not linger in the
  // new one. The record took its own copy of the kind above, before the string is moved into the
  // key.
  records_.insert_or_assign(std::move(kind), std::move(record));
  return list_locked();
}

std::vector<Activity> Activities::progress(std::string_view kind, std::uint64_t done, std::uint64_t total,
                                           bool full) {
  std::lock_guard l(m_);
  // A kind that is not there, as when a task reports after a reset, changes nothing; the current
  // list is still returned.
  if (auto it = records_.find(kind); it != records_.end()) {
    it->second.done = done;
    it->second.total = total;
    it->second.full = full;
  }
  return list_locked();
}

std::vector<Activity> Activities::finish(std::string_view kind, ActivityOutcome outcome, std::int64_t now) {
  std::lock_guard l(m_);
  if (auto it = records_.find(kind); it != records_.end()) {
    it->second.running = false;
    it->second.finished_at = now;
    // The outcome fills either the summary or the error, and the record stays in the list until
    // the kind restarts or a reset clears it.
    if (auto* s = std::get_if<ActivitySummary>(&outcome))
      it->second.summary = std::move(s->text);
    else
      it->second.error = std::move(std::get<ActivityError>(outcome).text);
  }
  return list_locked();
}

std::vector<Activity> Activities::reset() {
  std::lock_guard l(m_);
  records_.clear();
  return {};
}

std::vector<Activity> Activities::snapshot() const {
  std::lock_guard l(m_);
  return list_locked();
}

std::int64_t now_millis() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  // Whole milliseconds, rounded down: 12 s and 345,999,999 ns give 12,345.
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

std::string unix_now_nanos_text() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  // Widened before multiplying, so the product cannot overflow 64 bits.
  unsigned __int128 v = static_cast<unsigned __int128>(secs.count()) * 1'000'000'000u +
                        static_cast<unsigned __int128>(nanos.count());
  std::string out;
  // Takes digits from the right and puts each in front; testing after the first pass lets zero
  // still give "0". With 1 s and 5 ns, v is 1000000005.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

std::string write_activity_list(const std::vector<Activity>& list) {
  return vrk::base::write_json(list);
}

namespace {
Activities& registry(const App& app) {
  auto* a = app.state<Activities>();
  if (!a) {
    // Cannot happen after set-up; a task that gets here has nothing sane to do.
    std::fputs("activités\n", stderr);
    std::abort();
  }
  return *a;
}

// Runs once the registry's mutex is released, on a copy of the records, so a slow event sink does
// not block other activities.
void send(const App& app, const std::vector<Activity>& list) {
  app.emit("activity", write_activity_list(list));
}
}  // namespace

void start_activity(App& app, std::string_view kind, std::string_view label) {
  send(app, registry(app).start(std::string(kind), std::string(label), now_millis()));
}

void start_bulk_activity(App& app, std::string kind, std::string label) {
  send(app, registry(app).start(std::move(kind), std::move(label), now_millis()));
}

void report_activity_progress(App& app, std::string_view kind, std::uint64_t done, std::uint64_t total,
                              bool full) {
  send(app, registry(app).progress(kind, done, total, full));
}

void finish_activity(App& app, std::string_view kind, ActivityOutcome outcome) {
  send(app, registry(app).finish(kind, std::move(outcome), now_millis()));
}

void reset_activities(App& app) {
  send(app, registry(app).reset());
}

std::vector<Activity> activities_snapshot(const App& app) {
  return registry(app).snapshot();
}

}  // namespace vrk::app
