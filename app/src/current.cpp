/*
 * Holds the open shop's handle and the turn-taking around it: a ticket lock for the handle, and
 * queued runs that mark a shop busy while they last.
 */
#include "current.hpp"

#include <asio/post.hpp>

#include "app.hpp"

namespace vrk::app {

RunTurn::RunTurn(std::atomic<bool>& busy, vrk::base::Turns& turns) : busy_(&busy), turns_(&turns) {
  busy.store(true);
}

void RunTurn::release() {
  // A null busy_ marks a turn already given back, so the destructor after an explicit release does
  // not pass the turn twice.
  if (!busy_) return;
  // Cleared before pass(), so the next run cannot have its own flag wiped by this one.
  busy_->store(false);
  busy_ = nullptr;
  turns_->pass();
}

void queue_run(const std::shared_ptr<App>& app, vrk::base::Turns& turns, std::function<void()> run) {
  turns.take([app, run = std::move(run)]() mutable { asio::post(app->runtime(), std::move(run)); });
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
  // Wakes all waiters, since only one holds the ticket now served and notify_one might pick
  // another.
  cv_.notify_all();
}

std::uint64_t FairMutex::queued() {
  std::lock_guard l(m_);
  // Three tickets taken and one served gives 3 - 1 = 2: the holder and one waiter.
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
