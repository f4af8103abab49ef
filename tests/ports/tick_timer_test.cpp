#include "ports/tick_timer.h"

#include <gtest/gtest.h>

namespace ports {
namespace {

TEST(TickTimer, SecondsToTicks) {
  struct Case {
    int32_t seconds, ticks;
  } cases[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {3600, 65543}, {-10, -182}};
  for (const auto& c : cases) EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

TEST(TickTimer, MoreThanADayIsOneDay) {
  TickTimer t;
  StartTimerAt(t, 2000000, 100);
  EXPECT_EQ(t.StartTick, 100);
  EXPECT_EQ(t.ExpireTick, 100 + 1573040);
}

TEST(TickTimer, RunsOverMidnight) {
  TickTimer t;
  StartTimerAt(t, 100, 1573000);
  ASSERT_EQ(t.ExpireTick, 1573100);
  struct Case {
    int32_t now;
    bool done;
  } cases[] = {{1573000, false}, {1573039, false}, {0, false},  {50, false},
               {60, false},      {61, true},       {1000, true}};
  for (const auto& c : cases) EXPECT_EQ(TimerDoneAt(t, c.now), c.done) << c.now;
}

TEST(TickTimer, ZeroTicksIsDoneOnceTheCounterMoves) {
  TickTimer t;
  StartTimerAt(t, 0, 500);
  EXPECT_FALSE(TimerDoneAt(t, 500));
  EXPECT_TRUE(TimerDoneAt(t, 501));
}

TEST(TickTimer, ElapsedAcrossMidnight) {
  TickTimer t;
  StartTimerAt(t, 100, 1573030);
  EXPECT_EQ(TicksElapsedAt(t, 1573035), 5);
  EXPECT_EQ(TicksElapsedAt(t, 5), 15);
}

}  // namespace
}  // namespace ports
