// Time-outs and elapsed time in BIOS clock ticks (about 18.2 a second, 1,573,040 a day, back to 0
// at midnight), for the port helpers and the file transfer. Polled; nothing runs at interrupt
// time. Every comparison is a signed 32-bit one, and a timer may run over midnight.
#pragma once

#include <cstdint>

namespace ports {

inline constexpr int32_t kTicksPerDay = 0x1800B0;

struct TickTimer {
  int32_t StartTick = 0;
  int32_t ExpireTick = 0;  // may pass kTicksPerDay when the timer runs over midnight
};

// Seconds x 1675 div 92 (1675/92 is about 18.2065 ticks a second).
int32_t SecondsToTicks(int32_t seconds);
// More than a day is cut to one day.
void StartTimer(TickTimer& timer, int32_t ticks);
[[nodiscard]] bool TimerDone(const TickTimer& timer);
int32_t TicksElapsed(const TickTimer& timer);

// The same rules at a given counter reading.
void StartTimerAt(TickTimer& timer, int32_t ticks, int32_t now);
[[nodiscard]] bool TimerDoneAt(const TickTimer& timer, int32_t now);
int32_t TicksElapsedAt(const TickTimer& timer, int32_t now);

// The counter at 0040:006C.
int32_t TickCounter();

}  // namespace ports
