#pragma once
// Items worked on by a few threads while the caller reads the next ones.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/threads.hpp"

namespace vrk::base {

// The threads one job cut in stretches takes at most, the calling one included.
inline constexpr std::size_t max_stretch_threads = 4;

// The threads a job cut in stretches takes on this machine, the calling one included.
inline std::size_t stretch_threads() {
  return std::min<std::size_t>(max_stretch_threads, cores());
}

// Each item handed in is worked on by `work` into a part of its own, on one of `workers`
// threads, or by add() itself without any. `in_order`, when given, takes each part with its
// item in the order of the items, as soon as it and those before are worked on, one at a time
// on whichever thread finished last; it may empty both.
// The first failure of `work` or `in_order` (an exception counts as one) stops the pipeline:
// nothing is worked on or taken after it, add() refuses the next items so that the reader can
// stop too, and finish() answers it (throws it again) once every worker is done.
// Items and parts keep their place until the pipeline goes, since parts may point into items;
// going, it waits for every worker.
template <class Item, class Part>
class Pipeline {
 public:
  using Work = std::function<Status(const Item&, Part&)>;
  using InOrder = std::function<Status(Item&, Part&)>;

  Pipeline(Work work, std::size_t workers, InOrder in_order = {})
      : work_(std::move(work)), in_order_(std::move(in_order)) {
    // A worker the system does not give leaves its share to the others and to finish().
    workers_.reserve(workers);
    for (std::size_t k = 0; k < workers; ++k)
      if (!start_thread(workers_, [this] { run(); })) break;
  }
  ~Pipeline() {
    {
      std::lock_guard guard(lock_);
      closed_ = abandoned_ = true;
    }
    ready_.notify_all();
    workers_.clear();  // joins
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Hands in the next item; false once the pipeline has stopped on a failure.
  bool add(Item item) {
    std::unique_lock guard(lock_);
    if (stopped()) return false;
    items_.push_back(std::move(item));
    parts_.emplace_back();
    done_.push_back(false);
    if (workers_.empty()) {
      work_next(guard);
      return !stopped();
    }
    ready_.notify_one();
    return true;
  }

  // Waits for every item to be worked on and taken, the calling thread working too; answers
  // the first failure, or nothing when every item went through.
  Status finish() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    ready_.notify_all();
    run();
    workers_.clear();  // joins
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    if (failure_) return fail(*failure_);
    return {};
  }

  // In the order they came; read them once finish() has answered.
  std::deque<Item>& items() { return items_; }
  std::deque<Part>& parts() { return parts_; }

 private:
  bool stopped() const { return abandoned_ || failure_ || thrown_; }

  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      ready_.wait(guard, [&] { return next_ < items_.size() || closed_ || stopped(); });
      if (stopped() || next_ == items_.size()) return;
      work_next(guard);
    }
  }

  // Runs `call` without the lock; false when it failed, the pipeline then stopped.
  template <class Call>
  bool outside(std::unique_lock<std::mutex>& guard, const Call& call) {
    guard.unlock();
    Status status;
    std::exception_ptr thrown;
    try {
      status = call();
    } catch (...) {
      thrown = std::current_exception();
    }
    guard.lock();
    if (status && !thrown) return true;
    if (!stopped()) {
      if (thrown)
        thrown_ = thrown;
      else
        failure_ = std::move(status.error());
    }
    ready_.notify_all();
    return false;
  }

  // Works on the next item, then, unless another thread is at it, takes every part ready in
  // order. Marking a part done and that check share the lock, so no part is left behind.
  void work_next(std::unique_lock<std::mutex>& guard) {
    const std::size_t k = next_++;
    // References are taken under the lock: deque elements keep their place while others are
    // added, but its index must not be read while another thread adds.
    const Item& item = items_[k];
    Part& part = parts_[k];
    if (!outside(guard, [&] { return work_(item, part); })) return;
    done_[k] = true;
    if (!in_order_ || taking_) return;
    taking_ = true;
    while (!stopped() && taken_ < done_.size() && done_[taken_]) {
      Item& ready_item = items_[taken_];
      Part& ready_part = parts_[taken_];
      if (!outside(guard, [&] { return in_order_(ready_item, ready_part); })) break;
      ++taken_;
    }
    taking_ = false;
  }

  Work work_;
  InOrder in_order_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  std::deque<Part> parts_;
  std::deque<bool> done_;
  std::size_t next_ = 0, taken_ = 0;
  bool closed_ = false, abandoned_ = false, taking_ = false;
  std::optional<AppError> failure_;
  std::exception_ptr thrown_;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace vrk::base
