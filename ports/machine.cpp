#include "ports/machine.h"

namespace ports {

// Until the machine has interrupt-driven hardware, no handler can run between the polls of the
// door, and the controller has no priority to set.
InterruptsOff::InterruptsOff() : was_enabled_(true) {}
InterruptsOff::~InterruptsOff() { (void)was_enabled_; }

void WriteIoPort(uint16_t, uint8_t) {}

}  // namespace ports
