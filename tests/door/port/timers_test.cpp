#include "door/timers.h"

#include <gtest/gtest.h>

#include "door/input.h"
#include "door/port.h"
#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
#include "platform/dos/keyboard.h"

namespace door {
namespace {

TEST(DoorTimers, SecondsAndTicks) {
  Timer t;
  StartTimerAt(t, SecondsToTicks(10), 1000);
  EXPECT_EQ(t.end - t.start, 182);
  EXPECT_EQ(TicksToSeconds(TicksLeftAt(t, 1000)), 10);
  EXPECT_EQ(SecondsToTicks(3600), 65543);
  StartTimerAt(t, SecondsToTicks(100000), 0);
  EXPECT_EQ(t.end, kTicksPerDay);
}

TEST(DoorTimers, OverMidnight) {
  Timer t;
  StartTimerAt(t, 100, 1573000);
  struct Case {
    int32_t now, left;
    bool expired;
  } cases[] = {{1573000, 100, false}, {1573020, 80, false}, {0, 60, false},
               {60, 0, false},        {61, 0, true},        {2000, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(TicksLeftAt(t, c.now), c.left) << c.now;
    EXPECT_EQ(TimerExpiredAt(t, c.now), c.expired) << c.now;
  }
}

TEST(DoorTimers, NegativeCountHasExpired) {
  Timer t;
  StartTimerAt(t, -5, 100);
  EXPECT_TRUE(TimerExpiredAt(t, 100));
}

// The delays follow the virtual clock: run fast, they still last their number of ticks.
TEST(DoorTimers, DelaysLastTheirTicks) {
  ASSERT_TRUE(platform::SetClock("2026-03-04 12:00:00", 50.0));
  int32_t before = CurrentTick();
  DelayTicks(54);
  int32_t after = CurrentTick();
  EXPECT_GE(after - before, 54);
  EXPECT_LE(after - before, 60);
  before = CurrentTick();
  DelaySeconds(2);
  EXPECT_GE(CurrentTick() - before, 36);
  platform::ResetClock();
}

TEST(DoorTimers, KeyEndsTheWait) {
  ASSERT_TRUE(platform::SetClock("2026-03-04 12:00:00", 50.0));
  platform::ResetKeyboardForTesting();
  platform::PushKeys(std::string("\0\x2D", 2));  // ALT-X: 0, then its code
  int32_t before = CurrentTick();
  WaitKeyOrTimeout();
  EXPECT_LT(CurrentTick() - before, 18);
  // No key: the full ten seconds (182 ticks).
  before = CurrentTick();
  WaitKeyOrTimeout();
  EXPECT_GE(CurrentTick() - before, 182);
  platform::ResetClock();
}

TEST(DoorTimers, TheSecondsLeftChangeAtTheirNotedTick) {
  Timer t;
  StartTimerAt(t, SecondsToTicks(90), 1572000);  // over midnight too
  for (int32_t step = 0; step < 1700; ++step) {
    const int32_t now = (1572000 + step) % kTicksPerDay;
    const int32_t seconds = TicksToSeconds(TicksLeftAt(t, now));
    const int32_t at = NextSecondsChangeAt(t, now);
    const int32_t ahead = at - now;
    if (seconds == 0) {
      EXPECT_EQ(ahead, TicksLeftAt(t, now)) << now;
      continue;
    }
    ASSERT_GT(ahead, 0) << now;
    EXPECT_EQ(TicksToSeconds(TicksLeftAt(t, (now + ahead - 1) % kTicksPerDay)), seconds) << now;
    EXPECT_EQ(TicksToSeconds(TicksLeftAt(t, (now + ahead) % kTicksPerDay)), seconds - 1) << now;
  }
}

// A timer started beside the caller's clock runs out on one of the clock's changes, never later
// than its plain self, so one wake-up serves both; where the clock does not change in time (it
// shows 0, or has run out), the timer is the plain one.
TEST(DoorTimers, ATimerBesideTheClockRunsOutOnOneOfItsChanges) {
  Timer clock;
  StartTimerAt(clock, SecondsToTicks(90), 1572000);  // over midnight too
  struct Case {
    int32_t ticks;
    int32_t from;  // ticks after the clock's start
  } cases[] = {{18, 0}, {18, 7}, {18, 500}, {91, 40}, {18, 1620}, {18, 1638}, {18, 1700}};
  for (const auto& c : cases) {
    const int32_t now = (clock.start + c.from) % kTicksPerDay;
    Timer plain;
    StartTimerAt(plain, c.ticks, now);
    Timer beside;
    StartTimerWithClockAt(beside, c.ticks, clock, now);
    EXPECT_EQ(beside.start, now) << c.from;
    EXPECT_LE(beside.end, plain.end) << c.from;
    const int32_t runs_out = beside.end + 1;
    const int32_t before = TicksToSeconds(TicksLeftAt(clock, (runs_out - 1) % kTicksPerDay));
    const int32_t after = TicksToSeconds(TicksLeftAt(clock, runs_out % kTicksPerDay));
    if (TicksLeftAt(clock, now) > c.ticks + 1) {
      EXPECT_EQ(after, before - 1) << c.from;
      // The last change in the plain time: the next one comes after the plain timer.
      EXPECT_GT(NextSecondsChangeAt(clock, runs_out), plain.end + 1) << c.from;
    } else if (TicksLeftAt(clock, now) == 0) {
      EXPECT_EQ(beside.end, plain.end) << c.from;
    }
  }
  // Started again on each run-out, it keeps meeting the clock: one wake-up a second for both.
  int32_t now = clock.start + 3;
  Timer poll;
  for (int k = 0; k < 60; ++k) {
    StartTimerWithClockAt(poll, SecondsToTicks(1), clock, now);
    const int32_t next = poll.end + 1;
    if (k > 0) {
      EXPECT_GE(next - now, 18) << k;
      EXPECT_EQ(next, NextSecondsChangeAt(clock, now)) << k;
    }
    now = next;
  }
}

// A loop waiting on a timer sleeps until the timer's end, not a tick at a time; a loop reading
// the plain tick count still looks at every tick, whatever else was noted.
TEST(DoorTimers, AnIdleWaitSleepsToTheDeadlineItWasTold) {
  ASSERT_TRUE(platform::SetClock("2026-03-04 12:00:00", 20.0));
  uint64_t before = platform::IdleWaitCount();
  DelaySeconds(3);  // 54 ticks
  EXPECT_LE(platform::IdleWaitCount() - before, 8u);

  // In real time, so that each wait is a whole tick however the host's timer rounds: told of a
  // far deadline, such a loop would sleep through its ten ticks in one or two waits.
  ASSERT_TRUE(platform::SetClock("2026-03-04 12:00:00", 1.0));
  const uint32_t start = platform::BiosTicks();
  platform::NoteWakeTick(start + 500);
  before = platform::IdleWaitCount();
  while (platform::BiosTicks() < start + 10) {
  }
  EXPECT_GE(platform::IdleWaitCount() - before, 5u);
  platform::ResetClock();
}

TEST(DoorTimers, LocalModeReadsNothingAndNeverEnds) {
  PortIsOpen = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadCallerKey(), 0);
}

}  // namespace
}  // namespace door
