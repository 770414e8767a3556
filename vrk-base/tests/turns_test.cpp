/*
 * Checks that a free turn starts a run inside take(), that a held one queues it, and that pass()
 * starts the next. A run's return does not release the turn.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrk/base/turns.hpp"

namespace vrk::base {
namespace {

TEST(Turns, WaitingRunsStartInArrivalOrderWhenTheTurnIsPassed) {
  Turns turns;
  std::vector<std::string> log;
  turns.take([&] { log.push_back("a"); });
  EXPECT_TRUE(turns.taken());
  turns.take([&] { log.push_back("b"); });
  turns.take([&] { log.push_back("c"); });
  // Kept, not started, while "a" holds the turn.
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  turns.pass();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  // The first call starts "c"; the second finds the queue empty and frees the turn.
  turns.pass();
  turns.pass();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(turns.taken());
  turns.take([&] { log.push_back("d"); });
  EXPECT_EQ(log.back(), "d");
}

}  // namespace
}  // namespace vrk::base
