#include "ports/tick_timer.h"

#include "platform/dos/clock.h"

namespace ports {

int32_t TickCounter() {
  return static_cast<int32_t>(platform::BiosTicks());
}

int32_t SecondsToTicks(int32_t seconds) {
  // 32-bit arithmetic that wraps, as the counter's users expect.
  return static_cast<int32_t>(static_cast<uint32_t>(seconds) * 1675u) / 92;
}

void StartTimerAt(TickTimer& timer, int32_t ticks, int32_t now) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.StartTick = now;
  timer.ExpireTick = now + ticks;
}

bool TimerDoneAt(const TickTimer& timer, int32_t now) {
  if (now > timer.ExpireTick) return true;
  // The counter went back to 0 at midnight since the start.
  if (now < timer.StartTick) return now + kTicksPerDay > timer.ExpireTick;
  return false;
}

int32_t TicksElapsedAt(const TickTimer& timer, int32_t now) {
  if (now >= timer.StartTick) return now - timer.StartTick;
  return kTicksPerDay - timer.StartTick + now;
}

// Starting a timer is not waiting: the idle rule is not told to look at the next tick.
void StartTimer(TickTimer& timer, int32_t ticks) {
  platform::NextTickReadNotesNothing();
  const int32_t now = TickCounter();
  platform::NextTickReadNotesNothing(false);
  StartTimerAt(timer, ticks, now);
}
// The port's loops wait on counts another thread changes (the output draining), which wake no
// idle wait: they keep looking at every tick.
bool TimerDone(const TickTimer& timer) {
  return TimerDoneAt(timer, TickCounter());
}
int32_t TicksElapsed(const TickTimer& timer) {
  return TicksElapsedAt(timer, TickCounter());
}

}  // namespace ports
