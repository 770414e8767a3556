#include "current.hpp"

#include <chrono>
#include <thread>

namespace vrk::app {

BusyTurn::BusyTurn(std::atomic<bool>& flag) : flag_(&flag) {
  while (flag.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void BusyTurn::release() {
  if (flag_) flag_->store(false);
  flag_ = nullptr;
}

void FairMutex::lock() {
  std::unique_lock l(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard l(m_);
    ++serving_;
  }
  cv_.notify_all();
}

std::uint64_t FairMutex::queued() {
  std::lock_guard l(m_);
  return next_ticket_ - serving_;
}

std::shared_ptr<ShopSession> Current::get() {
  std::lock_guard l(lock_);
  return session_;
}

void Current::set(std::shared_ptr<ShopSession> session) {
  std::shared_ptr<ShopSession> previous;
  {
    std::lock_guard l(lock_);
    previous = std::exchange(session_, std::move(session));
  }
  // `previous` is released outside the lock: closing a shop may take time.
}

vrk::base::Result<std::shared_ptr<ShopSession>> current_shop(Current& current) {
  auto session = current.get();
  if (!session) return vrk::base::fail(vrk::base::AppError::validation("aucune boutique ouverte"));
  return session;
}

}  // namespace vrk::app
