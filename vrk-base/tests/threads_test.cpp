#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <stdexcept>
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

}  // namespace
}  // namespace vrk::base
