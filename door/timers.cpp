#include "door/timers.h"

#include <algorithm>
#include <cstdint>

#include "door/program.h"
#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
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
int32_t TicksToSeconds(int32_t ticks) {
  return (ticks + 9) * 92 / 1675;
}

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

namespace {
// The tick count through interrupt 1Ah by a caller that tells the idle rule itself when it next
// wants to look (or, starting a timer, is not waiting at all): the read notes no next tick.
int32_t TickNotingNothing() {
  platform::NextTickReadNotesNothing();
  const int32_t now = CurrentTick();
  platform::NextTickReadNotesNothing(false);
  return now;
}
}  // namespace

void StartTimerTicks(Timer& timer, int32_t ticks) {
  StartTimerAt(timer, ticks, TickNotingNothing());
}

void StartTimerSeconds(Timer& timer, int32_t seconds) {
  StartTimerTicks(timer, SecondsToTicks(seconds));
}

void StartTimerWithClock(Timer& timer, int32_t seconds, const Timer& clock) {
  StartTimerWithClockAt(timer, SecondsToTicks(seconds), clock, TickNotingNothing());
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

namespace {

// The tick count as a loop that waits for `wake` sees it: read through interrupt 1Ah (a poll
// that found nothing), and `wake` (a tick count, perhaps past midnight's wrap) noted, so that an
// idle wait sleeps until then rather than looking at every tick in between. Once the answer has
// changed for good (`wake` gives `now`) the caller acts on it and nothing is noted.
int32_t TickFor(int32_t (*wake)(int32_t now, const Timer&), const Timer& timer) {
  const int32_t now = TickNotingNothing();
  const int32_t at = wake(now, timer);
  if (at != now) {
    platform::NoteWakeTick(
        static_cast<uint32_t>(((at % kTicksPerDay) + kTicksPerDay) % kTicksPerDay));
  }
  return now;
}

// The tick the answer of TimerExpired turns true at.
int32_t ExpiryTick(int32_t now, const Timer& timer) {
  return TimerExpiredAt(timer, now) ? now : timer.end + 1;
}
// The tick TicksLeft reaches 0 at.
int32_t EmptyTick(int32_t now, const Timer& timer) {
  return now + TicksLeftAt(timer, now);
}
int32_t NextSecondTick(int32_t now, const Timer& timer) {
  return NextSecondsChangeAt(timer, now);
}

}  // namespace

// The seconds shown fall when the ticks left go below the fewest that still give them.
int32_t NextSecondsChangeAt(const Timer& timer, int32_t now) {
  const int32_t left = TicksLeftAt(timer, now);
  const int32_t seconds = TicksToSeconds(left);
  if (seconds == 0) return now + left;
  const int32_t fewest = static_cast<int32_t>((int64_t{seconds} * 1675 + 91) / 92) - 9;
  return now + left - fewest + 1;
}

void StartTimerWithClockAt(Timer& timer, int32_t ticks, const Timer& clock, int32_t now) {
  StartTimerAt(timer, ticks, now);
  // The plain timer runs out at the tick after its end; the clock's changes come every 18 or
  // 19 ticks, so a timer of a second or more meets one.
  const int32_t runs_out = timer.end + 1;
  int32_t meet = now;
  for (int32_t at = NextSecondsChangeAt(clock, now); at > meet && at <= runs_out;
       at = NextSecondsChangeAt(clock, at)) {
    meet = at;
  }
  if (meet != now) timer.end = meet - 1;
}

bool TimerExpired(const Timer& timer) {
  return TimerExpiredAt(timer, TickFor(ExpiryTick, timer));
}
int32_t TicksLeft(const Timer& timer) {
  return TicksLeftAt(timer, TickFor(EmptyTick, timer));
}
int32_t SecondsLeft(const Timer& timer) {
  return TicksToSeconds(TicksLeftAt(timer, TickFor(NextSecondTick, timer)));
}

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

bool CallerTimeUsedUp() {
  return TimerExpired(TimeLeftTimer);
}

}  // namespace door
