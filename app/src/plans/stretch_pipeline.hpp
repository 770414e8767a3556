#pragma once
// Working on stretches of the selected products on a few threads while the cache reads the
// next stretches.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "vrk/base/threads.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

// Each stretch handed in is worked on by `work` into a Part of its own; finish() waits for
// all. The stretches are kept until the pipeline goes, since parts may point into them.
// Without workers, add() does the work itself. `in_order`, when given, takes each part with
// its stretch in the order of the stretches, as soon as it and those before are worked on,
// one at a time on whichever thread finished last; it may empty both.
template <class Part>
class StretchPipeline {
 public:
  using Work = std::function<void(std::span<const vrk::store::SelectedProduct>, Part&)>;
  using InOrder = std::function<void(std::vector<vrk::store::SelectedProduct>&, Part&)>;
  StretchPipeline(Work work, std::size_t workers, InOrder in_order = {})
      : work_(std::move(work)), in_order_(std::move(in_order)) {
    for (std::size_t k = 0; k < workers; ++k) workers_.emplace_back([this] { run(); });
  }
  ~StretchPipeline() { close(); }
  StretchPipeline(const StretchPipeline&) = delete;
  StretchPipeline& operator=(const StretchPipeline&) = delete;

  void add(std::vector<vrk::store::SelectedProduct> products) {
    std::unique_lock guard(lock_);
    stretches_.push_back(std::move(products));
    parts_.emplace_back();
    done_.push_back(false);
    if (workers_.empty()) {
      const std::size_t k = next_++;
      work_(stretches_[k], parts_[k]);
      worked(guard, k);
      return;
    }
    ready_.notify_one();
  }
  // Waits for every stretch to be worked on, and taken in order; the parts are in the order
  // of the stretches.
  std::deque<Part>& finish() {
    close();
    return parts_;
  }
  const std::deque<std::vector<vrk::store::SelectedProduct>>& stretches() const { return stretches_; }
  // Hands the stretches over once every one is worked on, for the caller to free them aside.
  std::deque<std::vector<vrk::store::SelectedProduct>> release_stretches() {
    close();
    return std::exchange(stretches_, {});
  }

 private:
  void close() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    ready_.notify_all();
    workers_.clear();  // joins
  }
  void run() {
    for (;;) {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [&] { return next_ < stretches_.size() || closed_; });
      if (next_ == stretches_.size()) return;
      const std::size_t k = next_++;
      // Deque elements keep their place while others are added.
      const auto& products = stretches_[k];
      Part& part = parts_[k];
      guard.unlock();
      work_(products, part);
      guard.lock();
      worked(guard, k);
    }
  }
  // Stretch k is worked on: the thread that finds none taking parts in order does so for
  // every part ready. Marking and that check share the lock, so no part is left behind.
  void worked(std::unique_lock<std::mutex>& guard, std::size_t k) {
    done_[k] = true;
    if (!in_order_ || taking_) return;
    taking_ = true;
    while (taken_ < done_.size() && done_[taken_]) {
      const std::size_t t = taken_;
      guard.unlock();
      in_order_(stretches_[t], parts_[t]);
      guard.lock();
      ++taken_;
    }
    taking_ = false;
  }

  Work work_;
  InOrder in_order_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::vector<vrk::store::SelectedProduct>> stretches_;
  std::deque<Part> parts_;
  std::deque<bool> done_;
  std::size_t next_ = 0, taken_ = 0;
  bool closed_ = false, taking_ = false;
  std::vector<std::jthread> workers_;
};

// Below this many products one thread does it all.
inline constexpr std::size_t products_per_stretch = 4096;
// The threads that work on one selection at most, the reading one included.
inline constexpr std::size_t max_stretch_threads = 4;

// The threads a job cut in stretches takes on this machine, the calling one included.
inline std::size_t stretch_threads() {
  return std::min<std::size_t>(max_stretch_threads, vrk::base::cores());
}

// Workers beside the reading thread for `products` products: none for a small selection.
inline std::size_t stretch_workers(std::size_t products) {
  return products <= products_per_stretch ? 0 : stretch_threads() - 1;
}

}  // namespace vrk::app
