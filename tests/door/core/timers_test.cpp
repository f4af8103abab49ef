#include "door/timers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/dos/clock.h"

namespace door {
namespace {

TEST(Timers, Conversions) {
  EXPECT_EQ(SecondsToTicks(10), 182);
  EXPECT_EQ(SecondsToTicks(60), 1092);
  EXPECT_EQ(SecondsToTicks(3600), 65543);
  EXPECT_EQ(SecondsToTicks(0), 0);
  // A drop file may grant any number of seconds: the product must not wrap, and more ticks than
  // 32 bits hold saturate.
  EXPECT_EQ(SecondsToTicks(1'300'000), 23'668'478);
  EXPECT_EQ(SecondsToTicks(INT32_MAX), INT32_MAX);
  EXPECT_EQ(TicksToSeconds(182), 10);
}

TEST(Timers, CappedAtADayAndSurviveMidnight) {
  Timer t;
  StartTimerAt(t, SecondsToTicks(100000), 0);
  EXPECT_EQ(t.end, kTicksPerDay);
  StartTimerAt(t, 100, 1573000);
  EXPECT_EQ(TicksLeftAt(t, 1573020), 80);
  EXPECT_FALSE(TimerExpiredAt(t, 1573020));
  EXPECT_EQ(TicksLeftAt(t, 0), 60);
  EXPECT_EQ(TicksLeftAt(t, 60), 0);
  EXPECT_FALSE(TimerExpiredAt(t, 50));
  EXPECT_FALSE(TimerExpiredAt(t, 60));
  EXPECT_TRUE(TimerExpiredAt(t, 61));
  StartTimerAt(t, 0, 500);
  EXPECT_FALSE(TimerExpiredAt(t, 500));
  EXPECT_TRUE(TimerExpiredAt(t, 501));
  StartTimerAt(t, -5, 500);
  EXPECT_TRUE(TimerExpiredAt(t, 500)) << "a negative count has already run out";
}

TEST(Timers, LiveTimersFollowTheClock) {
  ASSERT_TRUE(platform::SetClock("2026-06-01 10:00:00", 1.0));
  Timer t;
  StartTimerSeconds(t, 10);
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(SecondsLeft(t), 10);
  // 54 ticks is about 3 s; at 100 times real time that is about 30 ms.
  ASSERT_TRUE(platform::SetClock("2026-06-01 10:00:00", 100.0));
  auto start = std::chrono::steady_clock::now();
  DelayTicks(54);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(ms, 25.0);
  platform::ResetClock();
}

}  // namespace
}  // namespace door
