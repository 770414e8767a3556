#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "vrk/base/unique_fd.hpp"

namespace vrk::base {
namespace {

bool fd_is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceByItsOwnerOrAnOwnerItWasGivenTo) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd held(raw);
    EXPECT_TRUE(held);
    UniqueFd moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_FALSE(fd_is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd held(raw);
    EXPECT_EQ(held.release(), raw);
    EXPECT_FALSE(held);
  }
  EXPECT_TRUE(fd_is_open(raw));  // the new owner's now
  ::close(raw);

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  UniqueFd closed(raw);
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(fd_is_open(raw));
  EXPECT_EQ(closed.close(), 0);  // nothing left to close
}

TEST(UniqueFd, CloseAnswersTheErrorOfAFailedClose) {
  UniqueFd stale(1 << 29);  // above any descriptor limit: the kernel answers EBADF, and no
                            // descriptor of another thread can be closed by mistake
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace vrk::base
