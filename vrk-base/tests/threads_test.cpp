#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vrk/base/threads.hpp"

namespace vrk::base {
namespace {

TEST(RunAtOnce, EveryPartRunsOnceTheFirstOnTheCallingThread) {
  for (const std::size_t n : {0u, 1u, 2u, 7u}) {
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::thread::id> on(n);
    run_at_once(n, [&](std::size_t k) {
      runs[k] += 1;
      on[k] = std::this_thread::get_id();
    });
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(runs[k], 1) << "n " << n << ", part " << k;
    if (n > 0) {
      EXPECT_EQ(on[0], std::this_thread::get_id()) << n;
    }
  }
}

TEST(RunAtOnce, AFailureIsThrownOnceEveryPartIsDone) {
  std::atomic<int> done = 0;
  try {
    run_at_once(4, [&](std::size_t k) {
      if (k == 1) throw std::runtime_error("un");
      if (k == 3) throw std::runtime_error("trois");
      ++done;
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "un");  // the lowest part's
  }
  EXPECT_EQ(done, 2);
}

// {on a thread, run by the first wait} × {a value, an exception, a body using the caller's
// variable}, for the shared answer and the one read once: the answer is the body's either way,
// and a body that used the caller's variable has ended by the time its last answer is dropped.
template <class Start>
void check_task(const Start& start) {
  for (const bool on_thread : {true, false}) {
    SCOPED_TRACE(on_thread ? "on a thread" : "on the caller");
    const auto caller = std::this_thread::get_id();

    std::thread::id ran_on;
    auto value = start([&ran_on] {
      ran_on = std::this_thread::get_id();
      return std::string(40, 'x');  // past the small-string buffer: moved out, not copied
    }, on_thread);
    EXPECT_EQ(value.get(), std::string(40, 'x'));
    EXPECT_EQ(ran_on == caller, !on_thread);

    auto thrown = start([]() -> int { throw std::runtime_error("refusé"); }, on_thread);
    try {
      (void)thrown.get();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "refusé");
    }

    std::string written;
    {
      auto task = start([&written] { written = "fait"; }, on_thread);
    }
    // A deferred body that was never waited for never ran; one on a thread has ended.
    EXPECT_EQ(written, on_thread ? "fait" : "");
  }
}

TEST(StartTask, AnswersTheBodyOnAThreadOrOnTheCaller) {
  check_task([](auto body, bool on_thread) {
    auto task = start_task(std::move(body), on_thread);
    auto copy = task;  // only the last copy waits
    return copy;
  });
  check_task([](auto body, bool on_thread) { return start_task_once(std::move(body), on_thread); });
}

}  // namespace
}  // namespace vrk::base
