// The caller's port as the door's output and input see it. The port is opened and closed by the
// caller connection; until a port is open, sends are dropped and the carrier counts as present.
#pragma once

#include <cstdint>

namespace door {

// True while the caller's port is open.
extern bool PortIsOpen;

// Room for one more byte on the caller's line.
bool CallerTransmitReady();
// Hands one byte to the port.
void CallerWriteByte(uint8_t byte);
// A byte from the caller is waiting.
bool CallerByteAvailable();
uint8_t CallerReadByte();
// True while the caller is still connected (always true while no port is open).
bool CarrierPresent();

}  // namespace door
