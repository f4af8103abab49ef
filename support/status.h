// The shared communication status word of the port and transfer code (0 success), and the small
// values shared across the lower layers.
#pragma once

#include <cstdint>

namespace support {

uint16_t GetCommStatus();
void SetCommStatus(uint16_t value);

// low <= value <= high, unsigned 16-bit.
constexpr bool WithinRange(uint16_t value, uint16_t low, uint16_t high) {
  return low <= value && value <= high;
}

// The DOS open mode for reading shared files: read access, deny none.
constexpr uint8_t ReadShareMode() {
  return 0x40;
}

// The start-up step of the support routines: run once before the program's own start-up code.
void InitSupport();

}  // namespace support
