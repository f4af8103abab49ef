#include "ports/machine.h"

#include "platform/hardware/pc_hardware.h"

namespace ports {

InterruptsOff::InterruptsOff() : was_enabled_(platform::DisableInterrupts()) {}
InterruptsOff::~InterruptsOff() {
  platform::RestoreInterrupts(was_enabled_);
}

void WriteIoPort(uint16_t port, uint8_t value) {
  platform::PortOut(port, value);
}

}  // namespace ports
