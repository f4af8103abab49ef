#include "platform/dos/clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/dos/idle.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

struct ClockState {
  bool ready = false;
  int64_t base_ns = 0;  // local wall time at start, as nanoseconds since 1970-01-01 local
  Steady::time_point host_base;
  double rate = 1.0;
};
ClockState g_clock;
std::mutex g_clock_mutex;

bool ParseWall(std::string_view text, int64_t& local_ns) {
  int y, mo, d, h, mi, s;
  std::string t(text);
  char tail;
  if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return false;
  local_ns = (DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000000000LL;
  return true;
}

int64_t HostLocalNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  int64_t secs = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                 tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return secs * 1000000000LL + ts.tv_nsec;
}

void LoadLocked() {
  const char* wall = std::getenv("FLIPO_CLOCK");
  const char* rate = std::getenv("FLIPO_CLOCK_RATE");
  g_clock.rate = 1.0;
  if (rate && *rate) {
    double r = std::atof(rate);
    if (r > 0) g_clock.rate = r;
  }
  int64_t ns;
  g_clock.base_ns = (wall && *wall && ParseWall(wall, ns)) ? ns : HostLocalNs();
  g_clock.host_base = Steady::now();
  g_clock.ready = true;
}

// The clock's reading at host time `now`. Under g_clock_mutex, the clock loaded.
int64_t LocalNsAtLocked(Steady::time_point now) {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - g_clock.host_base).count();
  return g_clock.base_ns + static_cast<int64_t>(static_cast<double>(elapsed) * g_clock.rate);
}

int64_t NowLocalNs() {
  std::lock_guard lock(g_clock_mutex);
  if (!g_clock.ready) LoadLocked();
  return LocalNsAtLocked(Steady::now());
}

constexpr int64_t kNsPerDay = 86400LL * 1000000000LL;
constexpr int64_t kUsPerDay = 86400LL * 1000000LL;

uint32_t TicksOf(int64_t local_ns) {
  int64_t of_day = local_ns % kNsPerDay;
  if (of_day < 0) of_day += kNsPerDay;
  // In microseconds the product stays well inside 64 bits (8.64e10 x 1.57e6).
  return static_cast<uint32_t>(of_day / 1000 * kTicksPerDay / kUsPerDay);
}

}  // namespace

uint32_t PeekBiosTicks() {
  return TicksOf(NowLocalNs());
}

namespace {
thread_local bool t_read_notes_nothing = false;
}  // namespace

void NextTickReadNotesNothing(bool on) {
  t_read_notes_nothing = on;
}

uint32_t BiosTicks() {
  // A loop that reads the clock and finds nothing else to do is waiting: let the idle rule see it.
  // Unless it said otherwise it may look at every tick, so an idle wait ends at the next one.
  if (t_read_notes_nothing) {
    t_read_notes_nothing = false;
  } else {
    NoteWakeWithin(MicrosUntilNextTick());
  }
  NotePollEmpty();
  return PeekBiosTicks();
}

WallTime Now() {
  int64_t ns = NowLocalNs();
  int64_t days = ns / kNsPerDay;
  int64_t of_day = ns % kNsPerDay;
  if (of_day < 0) {
    of_day += kNsPerDay;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  WallTime w;
  w.year = static_cast<int16_t>(y);
  w.month = static_cast<uint8_t>(m);
  w.day = static_cast<uint8_t>(d);
  w.weekday = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t secs = of_day / 1000000000LL;
  w.hour = static_cast<uint8_t>(secs / 3600);
  w.minute = static_cast<uint8_t>(secs / 60 % 60);
  w.second = static_cast<uint8_t>(secs % 60);
  w.hundredths = static_cast<uint8_t>(of_day / 10000000LL % 100);
  return w;
}

namespace {

// Host microseconds until the count has moved `ahead` ticks on from the tick now running.
int64_t MicrosUntilTicksAhead(int64_t ns, uint32_t tick, int64_t ahead) {
  int64_t of_day = ns % kNsPerDay;
  if (of_day < 0) of_day += kNsPerDay;
  int64_t next_ns =
      ((static_cast<int64_t>(tick) + ahead) * kUsPerDay + kTicksPerDay - 1) / kTicksPerDay * 1000;
  int64_t wait_virtual = next_ns - of_day;
  double rate;
  {
    std::lock_guard lock(g_clock_mutex);
    rate = g_clock.rate;
  }
  int64_t host = static_cast<int64_t>(static_cast<double>(wait_virtual) / rate / 1000.0);
  return host < 0 ? 0 : host;
}

}  // namespace

int64_t MicrosUntilNextTick() {
  int64_t ns = NowLocalNs();
  return MicrosUntilTicksAhead(ns, TicksOf(ns), 1);
}

int64_t MicrosUntilTick(uint32_t tick) {
  int64_t ns = NowLocalNs();
  uint32_t now = TicksOf(ns);
  int64_t ahead = (static_cast<int64_t>(tick) - now + kTicksPerDay) % kTicksPerDay;
  if (ahead == 0 || ahead > kTicksPerDay / 2) return 0;
  return MicrosUntilTicksAhead(ns, now, ahead);
}

void ResetClock() {
  std::lock_guard lock(g_clock_mutex);
  LoadLocked();
}

void SetClockRate(double rate) {
  if (rate <= 0) return;
  std::lock_guard lock(g_clock_mutex);
  if (!g_clock.ready) LoadLocked();
  const auto now = Steady::now();
  g_clock.base_ns = LocalNsAtLocked(now);
  g_clock.host_base = now;
  g_clock.rate = rate;
}

bool SetClock(std::string_view wall, double rate) {
  int64_t ns;
  if (!ParseWall(wall, ns) || rate <= 0) return false;
  std::lock_guard lock(g_clock_mutex);
  g_clock.base_ns = ns;
  g_clock.rate = rate;
  g_clock.host_base = Steady::now();
  g_clock.ready = true;
  return true;
}

}  // namespace platform
