// Count-down timers on the BIOS clock tick (1,573,040 a day, about 18.2 a second), and fixed
// delays. Every comparison is a signed 32-bit one; a timer survives midnight.
#pragma once

#include <cstdint>

namespace door {

inline constexpr int32_t kTicksPerDay = 1573040;

struct Timer {
  int32_t start = 0;
  int32_t end = 0;
};

int32_t SecondsToTicks(int32_t seconds);  // s x 1675 div 92
int32_t TicksToSeconds(int32_t ticks);    // (t + 9) x 92 div 1675
// The tick count since midnight, from interrupt 1Ah.
int32_t CurrentTick();

void StartTimerTicks(Timer& timer, int32_t ticks);
void StartTimerSeconds(Timer& timer, int32_t seconds);
// Starts `timer` for at most `seconds`, to run out on the tick at which the seconds left of
// `clock` last change within that time: a loop that shows that clock and looks at this timer
// then wakes once for both. A clock that does not change in that time leaves the plain timer.
void StartTimerWithClock(Timer& timer, int32_t seconds, const Timer& clock);
// Each of these is a look at the clock by a loop that waits: it tells the idle rule the tick its
// answer next changes at, so an idle wait sleeps until then (door/timers.cpp).
bool TimerExpired(const Timer& timer);
int32_t TicksLeft(const Timer& timer);
int32_t SecondsLeft(const Timer& timer);

// The same rules at an explicit tick count (the clock's reading), for the code above and tests.
bool TimerExpiredAt(const Timer& timer, int32_t now);
int32_t TicksLeftAt(const Timer& timer, int32_t now);
void StartTimerAt(Timer& timer, int32_t ticks, int32_t now);
void StartTimerWithClockAt(Timer& timer, int32_t ticks, const Timer& clock, int32_t now);
// The tick at which the seconds left next read otherwise (`now` itself once they show 0): the
// wake-up SecondsLeft notes for the idle rule, so a clock shown each second costs one wake-up.
int32_t NextSecondsChangeAt(const Timer& timer, int32_t now);

// True when the caller's time (program.h's TimeLeftTimer) is used up: every wait on the caller or
// the terminal also ends on it, so a line that never answers cannot hold the node.
bool CallerTimeUsedUp();

// Waits, polling the clock, for `ticks` ticks (program-wide timer) or `seconds` seconds.
void DelayTicks(int16_t ticks);
void DelaySeconds(int16_t seconds);

}  // namespace door
