// The codes the port layer leaves in the shared status word (support::GetCommStatus). A data
// operation (read, write, peek, drain) raises its condition plus kDataClass, so a caller that only
// cares about the condition compares the status modulo kDataClass.
#pragma once

#include <cstdint>

namespace ports {

inline constexpr uint16_t kDataClass = 10000;

inline constexpr uint16_t kCommOk = 0;
inline constexpr uint16_t kCommNoMemory = 8;
inline constexpr uint16_t kCommNoFreeSlot = 2900;  // registry index or interrupt entry
inline constexpr uint16_t kCommOverrun = 2901;
inline constexpr uint16_t kCommParityError = 2902;
inline constexpr uint16_t kCommFramingError = 2903;
inline constexpr uint16_t kCommBufferFull = 2921;  // no room to write, or bytes dropped
inline constexpr uint16_t kCommNoData = 2922;
inline constexpr uint16_t kCommTimeout = 2923;
inline constexpr uint16_t kCommAborted = 2926;
inline constexpr uint16_t kCommNoFossil = 2950;
inline constexpr uint16_t kCommLineRefused = 8900;  // the FOSSIL driver kept the old settings
inline constexpr uint16_t kCommBadSize = 8901;      // buffer size, COM number, flow thresholds
inline constexpr uint16_t kCommBadBaud = 8903;
inline constexpr uint16_t kCommBadArgument = 8904;
inline constexpr uint16_t kCommNotBound = 8905;  // the default entries: no driver
inline constexpr uint16_t kCommNoUart = 8906;
inline constexpr uint16_t kCommBadParity = 8907;
inline constexpr uint16_t kCommNotSupported = 8911;  // the FOSSIL driver has no such function

// The condition without its class: 12921 and 2921 are both "buffer full".
constexpr uint16_t Condition(uint16_t status) {
  return status % kDataClass;
}

}  // namespace ports
