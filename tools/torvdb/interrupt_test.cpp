// The handlers that clean up after an interrupted change: installed for
// each of SIGINT, SIGTERM and SIGHUP while the guard lives, each holding the
// other two off, so a second signal cannot cut the first one's cleanup
// short and leave temporary files behind; the previous handlers come back
// when the guard goes.
#include "interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "store/collection_builder.h"

namespace torvdb {
namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};

TEST(InterruptGuardTest, EachHandlerHoldsTheOthersOffAndTheOldOnesComeBack) {
  const store::CollectionBuilder builder;
  struct sigaction before[std::size(kEnding)];
  for (std::size_t i = 0; i < std::size(kEnding); ++i) sigaction(kEnding[i], nullptr, &before[i]);
  {
    const InterruptGuard guard(builder);
    for (const int handled : kEnding) {
      SCOPED_TRACE(strsignal(handled));
      struct sigaction now = {};
      ASSERT_EQ(sigaction(handled, nullptr, &now), 0);
      EXPECT_NE(now.sa_handler, SIG_DFL);
      EXPECT_NE(now.sa_handler, SIG_IGN);
      for (const int other : kEnding) {
        EXPECT_TRUE(sigismember(&now.sa_mask, other)) << strsignal(other) << " not held off";
      }
    }
  }
  for (std::size_t i = 0; i < std::size(kEnding); ++i) {
    struct sigaction after = {};
    sigaction(kEnding[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << strsignal(kEnding[i]);
  }
}

}  // namespace
}  // namespace torvdb
