#include "door/port.h"

namespace door {

// No port driver is linked in yet: the door runs as in local mode.
bool PortIsOpen = false;

bool CallerTransmitReady() { return true; }
void CallerWriteByte(uint8_t) {}
bool CallerByteAvailable() { return false; }
uint8_t CallerReadByte() { return 0; }
bool CarrierPresent() { return true; }

}  // namespace door
