// Calendar arithmetic on day numbers (days since 1900-01-01, which is day 0) and seconds of the
// day. Day numbers cover 1900-01-01 to 2078-12-31 (day 65378); 0xFFFF means no valid date.
#pragma once

#include <cstdint>

namespace support {

inline constexpr uint16_t kNoDate = 0xFFFF;
inline constexpr uint16_t kLastDayNumber = 65378;

struct DateStamp {
  uint16_t day = kNoDate;
  int32_t seconds = 0;
};

struct CalendarDate {
  int16_t day = 0;
  int16_t month = 0;
  int16_t year = 0;
};

struct TimeOfDay {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
};

struct StampGap {
  uint16_t days = 0;
  int32_t seconds = 0;
};

// A year below 100 means 1900 + year wherever a year and a month are taken.
[[nodiscard]] bool IsLeap(int16_t year);
int16_t MonthLength(int16_t month, int16_t year);
[[nodiscard]] bool DateIsValid(int16_t day, int16_t month, int16_t year);
uint16_t DayNumberOf(int16_t day, int16_t month, int16_t year);
CalendarDate DateOfDayNumber(uint16_t day_number);
int32_t SecondsOfTime(uint8_t hours, uint8_t minutes, uint8_t seconds);
TimeOfDay TimeOfSeconds(int32_t seconds);
StampGap StampDifference(const DateStamp& a, const DateStamp& b);
void AdvanceStamp(const DateStamp& source, DateStamp& destination, int16_t days, int32_t seconds);

}  // namespace support
