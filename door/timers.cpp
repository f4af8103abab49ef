#include "door/timers.h"

#include <algorithm>
#include <cstdint>

#include "door/program.h"
#include "platform/dos/intr.h"

namespace door {
namespace {
Timer g_delay_timer;
}  // namespace

// Wider for the product: a drop file may grant more seconds than 32 bits of ticks can hold, and
// the timer takes at most a day anyway.
int32_t SecondsToTicks(int32_t seconds) {
  const int64_t ticks = int64_t{seconds} * 1675 / 92;
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, INT32_MIN, INT32_MAX));
}
int32_t TicksToSeconds(int32_t ticks) { return (ticks + 9) * 92 / 1675; }

int32_t CurrentTick() {
  platform::Registers r;
  r.set_ah(0x00);
  platform::Intr(0x1A, r);
  return static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
}

void StartTimerAt(Timer& timer, int32_t ticks, int32_t now) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.start = now;
  timer.end = now + ticks;
}

void StartTimerTicks(Timer& timer, int32_t ticks) { StartTimerAt(timer, ticks, CurrentTick()); }

void StartTimerSeconds(Timer& timer, int32_t seconds) {
  StartTimerTicks(timer, SecondsToTicks(seconds));
}

bool TimerExpiredAt(const Timer& timer, int32_t now) {
  if (now > timer.end) return true;
  if (now < timer.start) return now + kTicksPerDay > timer.end;  // midnight has passed
  return false;
}

int32_t TicksLeftAt(const Timer& timer, int32_t now) {
  int32_t left = now >= timer.start ? timer.end - now : timer.end - kTicksPerDay - now;
  return left < 0 ? 0 : left;
}

bool TimerExpired(const Timer& timer) { return TimerExpiredAt(timer, CurrentTick()); }
int32_t TicksLeft(const Timer& timer) { return TicksLeftAt(timer, CurrentTick()); }
int32_t SecondsLeft(const Timer& timer) { return TicksToSeconds(TicksLeft(timer)); }

void DelayTicks(int16_t ticks) {
  StartTimerTicks(g_delay_timer, ticks);
  while (!TimerExpired(g_delay_timer)) {
  }
}

void DelaySeconds(int16_t seconds) {
  Timer timer;
  StartTimerSeconds(timer, seconds);
  while (!TimerExpired(timer)) {
  }
}

bool CallerTimeUsedUp() { return TimerExpired(TimeLeftTimer); }

}  // namespace door
