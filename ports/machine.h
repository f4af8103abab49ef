// The two pieces of PC hardware the port helpers touch themselves: the CPU interrupt flag (the
// ring sections and the modem status are shared with the UART's interrupt handler) and the
// 8259 command ports. Private to ports/.
#pragma once

#include <cstdint>

namespace ports {

// Interrupts off for the guard's lifetime; the caller's flag comes back afterwards.
class InterruptsOff {
 public:
  InterruptsOff();
  ~InterruptsOff();
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool was_enabled_ = false;
};

void WriteIoPort(uint16_t port, uint8_t value);

}  // namespace ports
