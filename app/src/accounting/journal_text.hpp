#pragma once
// A journal's text in its layout, made in stretches of lines on a few threads and handed on
// in order, so a busy month is neither made on one thread nor held whole as text.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vrk/records/accounting_settings.hpp"

namespace vrk::app {

// Lines of one stretch: about a megabyte of FEC text.
inline constexpr std::size_t journal_stretch_lines = 4096;

// Threads beside the caller's for a journal of `lines` lines: none for a single stretch.
std::size_t journal_text_workers(std::size_t lines);

// The text `lead` followed by what EntryWriter writes for `entries` (header, then each line).
// The workers start at once; drain() hands the stretches on and makes those no worker took.
// At most a few stretches wait to be handed on at a time.
class JournalText {
 public:
  using Sink = std::function<int(std::string_view)>;
  JournalText(std::span<const vrk::records::AccountingEntry> entries, vrk::records::Format format,
              const vrk::records::Settings& settings, bool formula_safe, std::string lead,
              std::size_t workers, std::size_t stretch_lines = journal_stretch_lines);
  // Stops the workers after the stretch each is making.
  ~JournalText();
  JournalText(const JournalText&) = delete;
  JournalText& operator=(const JournalText&) = delete;

  // Hands every stretch's text to `sink` in order; 0, or the sink's first non-zero answer, after
  // which nothing more is made or handed on. What a worker threw is thrown here. Called once.
  int drain(const Sink& sink);

 private:
  void count();
  void make(std::size_t k);
  void run();
  void stop();

  std::span<const vrk::records::AccountingEntry> entries_;
  vrk::records::Format format_;
  const vrk::records::Settings& settings_;
  bool formula_safe_;
  std::string lead_;
  std::size_t stretch_lines_;
  std::vector<std::uint64_t> numbered_;  // FEC: the entry numbers taken before each stretch, under lock_
  std::vector<std::string> texts_;
  std::vector<char> made_;
  std::size_t window_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t counted_ = 0;  // stretches whose first FEC number is known (all, other layouts)
  std::size_t next_ = 0;     // the first stretch nobody took
  std::size_t written_ = 0;  // stretches handed on
  bool stopped_ = false;
  std::exception_ptr failure_;  // a worker's, thrown again by drain()
  std::vector<std::jthread> workers_;
};

}  // namespace vrk::app
