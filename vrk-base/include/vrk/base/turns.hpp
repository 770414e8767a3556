#pragma once
// Runs that must go one at a time, kept as functions while they wait instead of as blocked
// threads: a run that finds the turn taken is queued and started, in arrival order, when the
// holder passes the turn on.

#include <deque>
#include <functional>
#include <mutex>

namespace vrk::base {

class Turns {
public:
  // Calls `start` now, on this thread, when the turn is free; otherwise keeps it. The run it
  // starts holds the turn until it calls `pass`.
  void take(std::function<void()> start);
  // The holder is done: calls the next kept `start` (on this thread), or frees the turn.
  void pass();
  // Whether a run holds the turn.
  bool taken();

private:
  std::mutex m_;
  bool taken_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace vrk::base
