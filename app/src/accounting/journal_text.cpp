#include "accounting/journal_text.hpp"

#include <algorithm>
#include <exception>

#include "plans/stretch_pipeline.hpp"
#include "vrk/core/accounting.hpp"

namespace vrk::app {

using vrk::core::EntryWriter;

std::size_t journal_text_workers(std::size_t lines) {
  return lines <= journal_stretch_lines ? 0 : stretch_threads() - 1;
}

JournalText::JournalText(std::span<const vrk::records::AccountingEntry> entries, vrk::records::Format format,
                         const vrk::records::Settings& settings, bool formula_safe, std::string lead,
                         std::size_t workers, std::size_t stretch_lines)
    : entries_(entries),
      format_(format),
      settings_(settings),
      formula_safe_(formula_safe),
      lead_(std::move(lead)),
      stretch_lines_(std::max<std::size_t>(stretch_lines, 1)) {
  // The header goes with the first stretch, so an empty journal still has one.
  const std::size_t stretches =
      std::max<std::size_t>(1, (entries_.size() + stretch_lines_ - 1) / stretch_lines_);
  texts_.resize(stretches);
  made_.resize(stretches, 0);
  // Each thread a stretch in hand and one made ahead; a slow file holds back the rest.
  window_ = 2 * (workers + 1);
  const bool fec = format_ == vrk::records::Format::Fec;
  if (fec) numbered_.resize(stretches, 0);
  // Only FEC stretches wait for their first number; the first one has it.
  counted_ = fec ? 1 : stretches;
  if (stretches == 1) return;
  // The first worker counts the numbers before it makes stretches, while the caller checks
  // the journal; without workers the caller counts them here.
  if (fec && workers == 0) count();
  for (std::size_t w = 0; w < workers; ++w)
    workers_.emplace_back([this, counts = fec && w == 0] {
      if (counts) count();
      run();
    });
}

void JournalText::count() {
  // A stretch's first entry number follows from the lines before it: counted cheaply, each
  // stretch's handed on as soon as it is known.
  for (std::size_t k = 1; k < numbered_.size(); ++k) {
    const std::uint64_t n =
        numbered_[k - 1] + EntryWriter::numbers_taken(entries_, (k - 1) * stretch_lines_, k * stretch_lines_);
    {
      std::lock_guard guard(lock_);
      if (stopped_) return;
      numbered_[k] = n;
      counted_ = k + 1;
    }
    changed_.notify_all();
  }
}

JournalText::~JournalText() {
  stop();
}

void JournalText::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // joins
}

void JournalText::make(std::size_t k) {
  EntryWriter writer(format_, settings_, formula_safe_);
  std::string& text = texts_[k];
  const std::size_t from = k * stretch_lines_;
  const std::size_t to = std::min(entries_.size(), from + stretch_lines_);
  if (k == 0) {
    text = lead_;
    writer.header(text);
  } else {
    writer.resume(entries_[from - 1], numbered_.empty() ? 0 : numbered_[k]);
  }
  if (from == to) return;
  // Room for the stretch at the first line's width and a quarter more, so that the text is not
  // moved and its pages not touched twice as it grows.
  const std::size_t before = text.size();
  writer.row(text, entries_[from]);
  text.reserve(text.size() + (text.size() - before) * (to - from - 1) * 5 / 4);
  for (std::size_t i = from + 1; i < to; ++i) writer.row(text, entries_[i]);
}

void JournalText::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] {
      return stopped_ || next_ == texts_.size() || (next_ < written_ + window_ && next_ < counted_);
    });
    if (stopped_ || next_ == texts_.size()) return;
    const std::size_t k = next_++;
    guard.unlock();
    try {
      make(k);
    } catch (...) {
      // Out of memory, say: the caller's thread throws it from drain(), as if it made the stretch.
      guard.lock();
      if (!failure_) failure_ = std::current_exception();
      stopped_ = true;
      changed_.notify_all();
      return;
    }
    guard.lock();
    made_[k] = 1;
    changed_.notify_all();
  }
}

int JournalText::drain(const Sink& sink) {
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    std::unique_lock guard(lock_);
    // While its next stretch is being made elsewhere, this thread makes a later one.
    while (!made_[k]) {
      if (failure_) std::rethrow_exception(failure_);
      if (next_ < texts_.size() && next_ < written_ + window_ && next_ < counted_) {
        const std::size_t j = next_++;
        guard.unlock();
        make(j);
        guard.lock();
        made_[j] = 1;
        changed_.notify_all();
      } else {
        changed_.wait(guard);
      }
    }
    const std::string text = std::move(texts_[k]);
    guard.unlock();
    const int err = sink(text);
    guard.lock();
    written_ = k + 1;
    if (err != 0) stopped_ = true;
    guard.unlock();
    changed_.notify_all();
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace vrk::app
