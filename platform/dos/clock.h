// The virtual clock: one source for the date, the time and the BIOS tick count since midnight
// (1,573,040 ticks a day, wrapping at midnight). FLIPO_CLOCK sets the wall time it starts at
// ("YYYY-MM-DD HH:MM:SS", local time; the host clock when unset) and FLIPO_CLOCK_RATE how many
// times faster than real time it runs (tests).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr uint32_t kTicksPerDay = 1573040;

struct WallTime {
  int16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t weekday = 0;  // 0 Sunday
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

// The BIOS tick count since midnight, 0..1,573,039 (interrupt 1Ah, 0040:006C).
uint32_t BiosTicks();
// The same without counting as a poll of the idle rule.
uint32_t PeekBiosTicks();
// The next BiosTicks on this thread is read by a loop that tells the idle rule itself when it
// next has anything to do (NoteWakeTick): that read notes no wake-up at the next tick.
void NextTickReadNotesNothing(bool on = true);
WallTime Now();
// Host microseconds until the tick count next changes (for waits that sleep).
int64_t MicrosUntilNextTick();
// Host microseconds until the tick count reads `tick` (0..1,573,039, past midnight when it is
// below today's count); 0 once it does. A tick more than half a day ahead is taken as passed.
int64_t MicrosUntilTick(uint32_t tick);

// Re-reads FLIPO_CLOCK and FLIPO_CLOCK_RATE.
void ResetClock();
// Starts the clock at `wall` ("YYYY-MM-DD HH:MM:SS") running `rate` times real time; false when
// the text is not such a time.
bool SetClock(std::string_view wall, double rate);
// From now on the clock runs `rate` times real time, going on from the time it shows (tests).
void SetClockRate(double rate);

}  // namespace platform
