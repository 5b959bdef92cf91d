/*
 * Drives the queue with made-up time points counted from the clock's epoch, so no test waits or
 * reads a clock.
 */
#include "platform/tone_queue.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::milliseconds;
using Clock = ToneQueue::Clock;

TEST(ToneQueue, TicksAreEighteenPointTwoToTheSecond) {
  EXPECT_EQ(ToneQueue::TicksToDuration(0), Clock::duration::zero());
  EXPECT_EQ(ToneQueue::TicksToDuration(-3), Clock::duration::zero());
  // 2 / 18.2 s is about 109.89 ms, which rounds to 110; 91 / 18.2 s is 5 s.
  EXPECT_EQ(std::chrono::round<milliseconds>(ToneQueue::TicksToDuration(2)), milliseconds(110));
  EXPECT_EQ(std::chrono::round<milliseconds>(ToneQueue::TicksToDuration(91)), milliseconds(5000));
}

TEST(ToneQueue, EachToneStartsWhenThePreviousEnds) {
  ToneQueue q;
  const Clock::time_point t0{};
  const auto two_ticks = ToneQueue::TicksToDuration(2);
  EXPECT_EQ(q.Add(2600, 2, t0), t0);
  EXPECT_EQ(q.Add(1300, 2, t0), t0 + two_ticks);
  // Asked for halfway through the second: it waits for the second to end.
  EXPECT_EQ(q.Add(800, 1, t0 + two_ticks + milliseconds(10)), t0 + 2 * two_ticks);
  EXPECT_EQ(q.NextStart(), t0);

  EXPECT_EQ(q.TakeDue(t0), 1);
  EXPECT_EQ(q.NextStart(), t0 + two_ticks);
  // A tone is due from its very start: not 1 ms earlier, but at the equal time point below.
  EXPECT_EQ(q.TakeDue(t0 + two_ticks - milliseconds(1)), 0);
  EXPECT_EQ(q.TakeDue(t0 + two_ticks), 1);
  EXPECT_EQ(q.TakeDue(t0 + milliseconds(10'000)), 1);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.NextStart(), std::nullopt);
}

TEST(ToneQueue, AToneAfterSilenceStartsAtOnce) {
  ToneQueue q;
  const Clock::time_point t0{};
  q.Add(440, 2, t0);
  q.TakeDue(t0);
  // The first tone ended at about 110 ms, so its end lies in the past and `later` wins.
  const Clock::time_point later = t0 + milliseconds(500);
  EXPECT_EQ(q.Add(440, 2, later), later);
}

TEST(ToneQueue, LateTakeGetsEveryDueToneAtOnce) {
  ToneQueue q;
  const Clock::time_point t0{};
  for (int i = 0; i < 3; ++i) q.Add(1000 + i, 1, t0);
  // The starts are about 0, 55 and 110 ms, all passed by 1000 ms.
  EXPECT_EQ(q.TakeDue(t0 + milliseconds(1000)), 3);
}

TEST(ToneQueue, ClearForgetsQueuedTonesAndTheirEnd) {
  ToneQueue q;
  const Clock::time_point t0{};
  q.Add(440, 100, t0);
  q.Add(440, 100, t0);
  q.Clear();
  EXPECT_TRUE(q.empty());
  // Had the old end stayed, this tone would start after 200 ticks, about 11 s.
  EXPECT_EQ(q.Add(440, 1, t0 + milliseconds(1)), t0 + milliseconds(1));
}

}  // namespace
}  // namespace platform
