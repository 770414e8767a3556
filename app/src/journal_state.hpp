#pragma once
// `JournalState`: settings.db behind a blocking lock held for the database work only.

#include <memory>
#include <mutex>

namespace vrk::store {
class Journal;
}

namespace vrk::app {

class JournalState {
public:
  explicit JournalState(std::shared_ptr<vrk::store::Journal> journal) : journal_(std::move(journal)) {}

  // Runs f(Journal&) under the lock.
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(m_);
    return f(*journal_);
  }
  bool is_open() const { return journal_ != nullptr; }

private:
  std::mutex m_;
  std::shared_ptr<vrk::store::Journal> journal_;
};

}  // namespace vrk::app
