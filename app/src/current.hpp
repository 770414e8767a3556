#pragma once
// `Current`: the open shop, behind a fair first-come-first-served lock held only to copy
// or replace the handle.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vrk/base/error.hpp"

namespace vrk::app {

// The open shop; the catalog fills it when it opens a profile.
struct ShopSession {
  std::string profile_id;
};

// Waiters are served in the order they asked (ticket order).
class FairMutex {
public:
  void lock();
  void unlock();
  // Holders and waiters; lets a caller see that a waiter has queued.
  std::uint64_t queued();

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class Current {
public:
  std::shared_ptr<ShopSession> get();
  // Replaces the open shop; the previous one lives on in the tasks that still hold it.
  void set(std::shared_ptr<ShopSession> session);

private:
  FairMutex lock_;
  std::shared_ptr<ShopSession> session_;
};

// The open shop, or Validation "aucune boutique ouverte".
vrk::base::Result<std::shared_ptr<ShopSession>> current_shop(Current& current);

}  // namespace vrk::app
