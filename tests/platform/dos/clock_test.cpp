#include "platform/dos/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(Clock, StartsAtTheSetWallTimeAndCountsTicksFromMidnight) {
  ASSERT_TRUE(SetClock("2026-12-22 12:00:00", 1.0));
  WallTime t = Now();
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 22);
  EXPECT_EQ(t.weekday, 2);  // a Tuesday
  EXPECT_EQ(t.hour, 12);
  // Noon is half of the day's 1,573,040 ticks.
  EXPECT_NEAR(static_cast<double>(PeekBiosTicks()), 786520.0, 2.0);
  EXPECT_FALSE(SetClock("2026-13-01 00:00:00", 1.0));
  EXPECT_FALSE(SetClock("noon", 1.0));
  ResetClock();
}

TEST(Clock, WrapsAtMidnightAndRunsAtItsRate) {
  ASSERT_TRUE(SetClock("2026-12-31 23:59:59", 600.0));
  uint32_t before = PeekBiosTicks();
  EXPECT_GT(before, kTicksPerDay - 30);
  // 600 times real time: 10 ms of host time is 6 s on the clock, past midnight into a new year.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  uint32_t after = PeekBiosTicks();
  EXPECT_LT(after, 200u);
  WallTime t = Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  ResetClock();
}

TEST(Clock, EnvironmentSettingsAreRead) {
  setenv("FLIPO_CLOCK", "2000-02-29 00:00:10", 1);
  setenv("FLIPO_CLOCK_RATE", "2", 1);
  ResetClock();
  WallTime t = Now();
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.second, 10);
  EXPECT_NEAR(static_cast<double>(PeekBiosTicks()), 182.0, 2.0);
  unsetenv("FLIPO_CLOCK");
  unsetenv("FLIPO_CLOCK_RATE");
  ResetClock();
}

}  // namespace
}  // namespace platform
