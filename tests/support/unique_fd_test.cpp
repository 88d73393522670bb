#include "support/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace zelq {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor closed twice may close a file that another thread opened in between under the
// same number: every hand-over must leave exactly one owner.
TEST(UniqueFd, ClosesExactlyOnceAcrossMovesAndResets) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(third.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd holder(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = holder.Release();
  EXPECT_FALSE(holder.Valid());
  EXPECT_TRUE(IsOpen(kept));
  holder.Reset(kept);
  EXPECT_EQ(holder.Close(), 0);
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_EQ(holder.Close(), 0);  // holding nothing: nothing to report

  const UniqueFd failed(-1);  // a failed open holds nothing
  EXPECT_FALSE(failed.Valid());
}

}  // namespace
}  // namespace zelq
