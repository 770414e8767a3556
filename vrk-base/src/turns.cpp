/*
 * Runs callbacks in turn: take starts one or queues it, and pass starts the oldest waiting.
 */
#include "vrk/base/turns.hpp"

namespace vrk::base {

void Turns::take(std::function<void()> start) {
  {
    std::lock_guard l(m_);
    if (taken_) {
      waiting_.push_back(std::move(start));
      return;
    }
    taken_ = true;
  }
  start();
}

void Turns::pass() {
  std::function<void()> next;
  {
    std::lock_guard l(m_);
    if (waiting_.empty()) {
      taken_ = false;
      return;
    }
    // taken_ stays true across the handover, so a concurrent take queues.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

bool Turns::taken() {
  std::lock_guard l(m_);
  return taken_;
}

}  // namespace vrk::base
