#include "vrk/base/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrk::base {
namespace {

using Numbers = Pipeline<int, std::string>;

// Every item is worked on once and taken in the order it came, whatever the workers.
TEST(Pipeline, EveryItemWorkedOnceAndTakenInOrder) {
  for (const std::size_t workers : {0u, 1u, 3u}) {
    for (const int count : {0, 1, 2, 50}) {
      SCOPED_TRACE(std::to_string(count) + " items, " + std::to_string(workers) + " workers");
      std::atomic<int> worked = 0;
      std::vector<int> taken;
      std::string joined;
      Numbers pipeline(
          [&](const int& item, std::string& part) -> Status {
            ++worked;
            part = std::to_string(item * 2) + ",";
            return {};
          },
          workers,
          [&](int& item, std::string& part) -> Status {
            taken.push_back(item);
            joined += part;
            return {};
          });
      std::string expected;
      for (int k = 0; k < count; ++k) {
        ASSERT_TRUE(pipeline.add(k));
        expected += std::to_string(k * 2) + ",";
      }
      ASSERT_TRUE(pipeline.finish());
      EXPECT_EQ(worked, count);
      EXPECT_EQ(joined, expected);
      ASSERT_EQ(taken.size(), static_cast<std::size_t>(count));
      for (int k = 0; k < count; ++k) EXPECT_EQ(taken[k], k);
      EXPECT_EQ(pipeline.parts().size(), static_cast<std::size_t>(count));
      EXPECT_EQ(pipeline.items().size(), static_cast<std::size_t>(count));
    }
  }
}

// The first failure, of the work or of the taking, stops the pipeline: nothing is taken
// after it, the reader is refused the next items, and the failure is answered, not the parts.
TEST(Pipeline, TheFirstFailureStopsEverythingAndIsAnswered) {
  struct Case {
    const char* name;
    int failing_work, failing_take;  // -1: none
  };
  const Case cases[] = {
      {"work of the first", 0, -1}, {"work of the fifth", 4, -1}, {"taking of the third", -1, 2}};
  for (const auto& c : cases) {
    for (const std::size_t workers : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
      std::vector<int> taken;
      Numbers pipeline(
          [&](const int& item, std::string&) -> Status {
            if (item == c.failing_work) return fail(AppError::server("travail " + std::to_string(item)));
            return {};
          },
          workers,
          [&](int& item, std::string&) -> Status {
            if (item == c.failing_take) return fail(AppError::server("prise " + std::to_string(item)));
            taken.push_back(item);
            return {};
          });
      // The reader goes on until it is refused: the failure always comes.
      int added = 0;
      while (pipeline.add(added)) ++added;
      const int failing = c.failing_work >= 0 ? c.failing_work : c.failing_take;
      EXPECT_GE(added, failing + (workers == 0 ? 0 : 1));
      if (workers == 0) {
        EXPECT_EQ(added, failing);  // refused the failing item itself
      }
      const auto status = pipeline.finish();
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(),
                (c.failing_work >= 0 ? "travail " : "prise ") + std::to_string(failing));
      for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], static_cast<int>(k));
      EXPECT_LE(taken.size(), static_cast<std::size_t>(failing));
      if (c.failing_take >= 0) {
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(failing));
      }
    }
  }
}

// An exception stops it too, and finish() throws it once every worker is done.
TEST(Pipeline, AnExceptionIsThrownAgainByFinish) {
  for (const std::size_t workers : {0u, 2u}) {
    Numbers pipeline(
        [&](const int& item, std::string&) -> Status {
          if (item == 3) throw std::runtime_error("trois");
          return {};
        },
        workers);
    for (int k = 0; k < 10 && pipeline.add(k); ++k) {
    }
    try {
      (void)pipeline.finish();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "trois");
    }
  }
}

}  // namespace
}  // namespace vrk::base
