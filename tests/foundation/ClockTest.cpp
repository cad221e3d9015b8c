/*
 * Checks that ScopedClock puts a ManualClock behind GetClock() until the scope ends, and that
 * advancing moves both times while a wall step leaves the monotonic count as it was.
 */
#include <gtest/gtest.h>

#include "foundation/Clock.h"

namespace zrv {
namespace {

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(45000.0);
  ScopedClock scope(clock);
  const int64_t mono = GetClock().MonotonicUs();
  EXPECT_DOUBLE_EQ(GetClock().LocalNow(), 45000.0);
  clock.AdvanceMs(1500);
  EXPECT_EQ(GetClock().MonotonicUs() - mono, 1'500'000);
  // 1500 ms are 1.5 s, and one day is 86400 s.
  EXPECT_NEAR(GetClock().LocalNow(), 45000.0 + 1.5 / 86400.0, 1e-9);
}

TEST(ClockTest, WallStepLeavesMonotonicAlone) {
  ManualClock clock;
  const int64_t mono = clock.MonotonicUs();
  clock.StepWallMs(-3600 * 1000);
  EXPECT_EQ(clock.MonotonicUs(), mono);
}

TEST(ClockTest, SystemClockIsRestoredAfterScope) {
  ManualClock clock(1.0);
  { ScopedClock scope(clock); }
  EXPECT_GT(GetClock().LocalNow(), 40000.0);  // some date after 2009
}

}  // namespace
}  // namespace zrv
