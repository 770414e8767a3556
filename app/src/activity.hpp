#pragma once
// The registry of long activities: the newest record of each kind, sent whole to the
// page as "activity" after every change.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vrk/base/counts.hpp"
#include "vrk/records/results.hpp"

namespace vrk::app {

class App;

using vrk::records::Activity;

using vrk::base::count_of;
using vrk::base::french_count;

struct ActivitySummary {
  std::string text;
};
struct ActivityError {
  std::string text;
};
using ActivityOutcome = std::variant<ActivitySummary, ActivityError>;

class Activities {
 public:
  // Each returns the whole list, in kind order, as it stood after the change.
  std::vector<Activity> start(std::string kind, std::string label, std::int64_t now);
  std::vector<Activity> progress(std::string_view kind, std::uint64_t done, std::uint64_t total, bool full);
  std::vector<Activity> finish(std::string_view kind, ActivityOutcome outcome, std::int64_t now);
  std::vector<Activity> reset();
  std::vector<Activity> snapshot() const;

 private:
  std::vector<Activity> list_locked() const;
  mutable std::mutex m_;
  std::map<std::string, Activity, std::less<>> records_;
};

// Unix time in milliseconds; 0 for a clock set before 1970.
std::int64_t now_millis();
// Unix time in nanoseconds as decimal text (seconds × 10^9 + nanoseconds); "0" before 1970.
std::string unix_now_nanos_text();

std::string write_activity_list(const std::vector<Activity>& list);

// The operations of the registry: each change sends "activity" through the application.
void start_activity(App& app, std::string_view kind, std::string_view label);
void start_bulk_activity(App& app, std::string kind, std::string label);
void report_activity_progress(App& app, std::string_view kind, std::uint64_t done, std::uint64_t total,
                              bool full);
void finish_activity(App& app, std::string_view kind, ActivityOutcome outcome);
void reset_activities(App& app);
std::vector<Activity> activities_snapshot(const App& app);

}  // namespace vrk::app
