/*
 * Holds the one plan a shop session keeps between a preview and its application. A preview builds
 * a StoredPlan; put drops its repeated lines, gives it an id if it has none and swaps it into the
 * slot, and take hands it out once, for that same id. A newer put replaces whatever waits, so the
 * older id then finds nothing. The slot's mutex guards the plan, while ids come from one atomic
 * counter shared by every slot.
 */
#include "plans/plan.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "current.hpp"
#include "vrk/base/json.hpp"

namespace vrk::app {

namespace {

std::atomic<std::uint64_t> last_plan_id{0};

constexpr std::uint64_t plan_id_limit = std::uint64_t{1} << 53;

// Milliseconds since 1970 in the upper bits, room for 256 ids per millisecond below.
std::uint64_t clock_part() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::uint64_t clamped = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  // The mask keeps 44 bits of milliseconds, so the shifted result stays below 2^52, under
  // plan_id_limit; 1,000 ms gives 256,000.
  return (clamped & ((std::uint64_t{1} << 44) - 1)) << 8;
}

// The field is a view into a line's own text, so a key is usable only while that line's vector
// stays in place.
struct LineKey {
  std::uint64_t id;
  std::string_view field;
  bool operator==(const LineKey&) const = default;
};
struct LineKeyHash {
  std::size_t operator()(const LineKey& k) const {
    return std::hash<std::uint64_t>{}(k.id) * 31 + std::hash<std::string_view>{}(k.field);
  }
};

}  // namespace

std::uint64_t new_plan_id() {
  std::uint64_t prev = last_plan_id.load();
  for (;;) {
    // Ids keep rising when the clock stands still or steps back: after 256,000, the same
    // millisecond gives 256,001. The result is at least 1, which leaves 0 free to mean "no id yet"
    // in put.
    std::uint64_t next = std::max(prev + 1, clock_part());
    // Never reached in practice (2^45 ids in one run); wrapping would break uniqueness.
    if (next >= plan_id_limit) next = prev + 1;
    // A failed exchange reloads prev with the current last id, and the next round starts from it.
    if (last_plan_id.compare_exchange_weak(prev, next)) return next;
  }
}

void later_line_wins(std::vector<PlanChange>& lines) {
  // Most plans are made in id order, one line an entity: nothing can repeat there.
  const auto ascending = std::adjacent_find(lines.begin(), lines.end(), [](const PlanChange& a, const PlanChange& b) {
                           return a.id >= b.id;
                         }) == lines.end();
  if (ascending) return;
  std::unordered_map<LineKey, std::size_t, LineKeyHash> last;
  last.reserve(lines.size());
  bool repeated = false;
  // For lines (7, price), (7, name), (7, price) the map ends with price at 2 and name at 1, so the
  // lines at 1 and 2 stay, in that order.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto [it, fresh] = last.try_emplace(LineKey{lines[i].id, lines[i].field}, i);
    if (!fresh) {
      it->second = i;
      repeated = true;
    }
  }
  if (!repeated) return;
  std::vector<PlanChange> kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (last.at(LineKey{lines[i].id, lines[i].field}) == i) kept.push_back(std::move(lines[i]));
  lines = std::move(kept);
}

std::uint64_t PlanSlot::put(StoredPlan plan) {
  if (plan.plan_id == 0) plan.plan_id = new_plan_id();
  later_line_wins(plan.lines);
  const std::uint64_t id = plan.plan_id;
  std::optional<StoredPlan> dropped;
  {
    std::lock_guard lock(m_);
    dropped = std::exchange(plan_, std::move(plan));
  }
  return id;  // the replaced plan is freed outside the lock
}

std::optional<StoredPlan> PlanSlot::take(std::uint64_t plan_id) {
  std::lock_guard lock(m_);
  if (!plan_ || plan_->plan_id != plan_id) return std::nullopt;
  return std::exchange(plan_, std::nullopt);
}

void PlanSlot::clear() {
  // Declared before the lock so that it is destroyed after it: the old plan's lines are freed once
  // the mutex is released.
  std::optional<StoredPlan> dropped;
  std::lock_guard lock(m_);
  dropped = std::exchange(plan_, std::nullopt);
}

std::optional<std::uint64_t> PlanSlot::waiting_id() {
  std::lock_guard lock(m_);
  if (!plan_) return std::nullopt;
  return plan_->plan_id;
}

std::uint64_t store_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                         std::vector<PlanChange> lines) {
  return store_plan(shop, kind, label, std::move(lines), std::string());
}

std::uint64_t store_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                         std::vector<PlanChange> lines, std::string params) {
  StoredPlan plan;
  plan.kind = std::string(kind);
  plan.label = std::string(label);
  plan.params = std::move(params);
  plan.lines = std::move(lines);
  return shop.plan_slot.put(std::move(plan));
}

std::string plan_to_json(const PlanSummary& summary) {
  std::string out;
  vrk::base::JsonWriter w(out, false);
  w.begin_object();
  w.key("planId");
  w.unsigned_number(summary.plan_id);
  w.key("label");
  w.string(summary.label);
  w.key("lines");
  w.unsigned_number(summary.lines);
  if (summary.overwrites) {
    w.key("overwrites");
    w.string(*summary.overwrites);
  }
  w.end_object();
  return out;
}

std::string plan_answer_to_json(const PlanSummary& summary) { return plan_to_json(summary); }

}  // namespace vrk::app
