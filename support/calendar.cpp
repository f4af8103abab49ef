#include "support/calendar.h"

namespace support {
namespace {
int16_t FullYear(int16_t year) {
  return year < 100 && year >= 0 ? static_cast<int16_t>(year + 1900) : year;
}
}  // namespace

bool IsLeap(int16_t year) {
  if (year % 4 != 0) return false;
  if (year % 4000 == 0) return false;
  if (year % 100 != 0) return true;
  return year % 400 == 0;
}

int16_t MonthLength(int16_t month, int16_t year) {
  year = FullYear(year);
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeap(year) ? 29 : 28;
    default:
      return 0;
  }
}

bool DateIsValid(int16_t day, int16_t month, int16_t year) {
  year = FullYear(year);
  return day >= 1 && year >= 1900 && year <= 2078 && month >= 1 && month <= 12 &&
         day <= MonthLength(month, year);
}

uint16_t DayNumberOf(int16_t day, int16_t month, int16_t year) {
  year = FullYear(year);
  if (!DateIsValid(day, month, year)) return kNoDate;
  if (year == 1900 && month == 1) return static_cast<uint16_t>(day - 1);
  if (year == 1900 && month == 2) return static_cast<uint16_t>(day + 30);
  int32_t m = month, y = year;
  if (m >= 3) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  int32_t n = (y - 1900) * 1461 / 4 + (153 * m + 2) / 5 + day + 58;
  return static_cast<uint16_t>(n);
}

CalendarDate DateOfDayNumber(uint16_t n) {
  CalendarDate d;
  if (n == kNoDate) return d;
  if (n <= 58) {
    d.year = 1900;
    if (n <= 30) {
      d.month = 1;
      d.day = static_cast<int16_t>(n + 1);
    } else {
      d.month = 2;
      d.day = static_cast<int16_t>(n - 30);
    }
    return d;
  }
  int32_t t = 4 * (static_cast<int32_t>(n) - 58) - 1;
  int32_t year = t / 1461;
  int32_t u = 5 * ((t % 1461) / 4) + 2;
  int32_t month = u / 153;
  int32_t day = (u % 153 + 5) / 5;
  if (month < 10) {
    month += 3;
  } else {
    month -= 9;
    year += 1;
  }
  d.day = static_cast<int16_t>(day);
  d.month = static_cast<int16_t>(month);
  d.year = static_cast<int16_t>(year + 1900);
  return d;
}

int32_t SecondsOfTime(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  return ((hours % 24) * 3600 + minutes * 60 + seconds) % 86400;
}

TimeOfDay TimeOfSeconds(int32_t s) {
  TimeOfDay t;
  if (s == -1) return t;
  int32_t hours = s / 3600;
  int32_t minutes = (s - hours * 3600) / 60;
  t.hours = static_cast<uint8_t>(hours);
  t.minutes = static_cast<uint8_t>(minutes);
  t.seconds = static_cast<uint8_t>(s - hours * 3600 - minutes * 60);
  return t;
}

StampGap StampDifference(const DateStamp& a, const DateStamp& b) {
  bool a_first = a.day < b.day || (a.day == b.day && a.seconds <= b.seconds);
  const DateStamp& earlier = a_first ? a : b;
  const DateStamp& later = a_first ? b : a;
  int32_t days = later.day - earlier.day;
  int32_t later_seconds = later.seconds;
  if (later_seconds < earlier.seconds) {
    days -= 1;
    later_seconds += 86400;
  }
  return StampGap{static_cast<uint16_t>(days), later_seconds - earlier.seconds};
}

void AdvanceStamp(const DateStamp& source, DateStamp& destination, int16_t days, int32_t seconds) {
  destination = source;
  destination.day = static_cast<uint16_t>(destination.day + days);
  if (seconds < 0) {
    int64_t s = -static_cast<int64_t>(seconds);
    destination.day = static_cast<uint16_t>(destination.day - s / 86400);
    int32_t r = static_cast<int32_t>(s % 86400);
    if (r > destination.seconds) {
      destination.day = static_cast<uint16_t>(destination.day - 1);
      destination.seconds += 86400;
    }
    destination.seconds -= r;
  } else {
    int64_t total = static_cast<int64_t>(destination.seconds) + seconds;
    destination.day = static_cast<uint16_t>(destination.day + total / 86400);
    destination.seconds = static_cast<int32_t>(total % 86400);
  }
}

}  // namespace support
