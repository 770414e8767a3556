#pragma once
// `JournalState`: settings.db behind a blocking lock held for the database work only.

#include <memory>
#include <mutex>

#include "vrk/base/error.hpp"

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

// What a command that needs settings.db answers when it could not be opened.
inline vrk::base::AppError journal_closed() {
  return vrk::base::layer_error(vrk::base::Layer::Journal, "settings.db fermé");
}

}  // namespace vrk::app
