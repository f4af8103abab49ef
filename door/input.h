// Input: bytes from the caller (each read followed by the carrier check where the caller waits)
// and the sysop's keyboard.
#pragma once

#include <cstdint>

namespace door {

// One waiting byte from the caller, or 0; neither waits nor checks the carrier.
uint8_t ReadRemoteChar();
// ReadRemoteChar, then the carrier check: a caller who has gone ends the program.
uint8_t ReadCallerKey();
// Waits up to 10 seconds for a key on the local keyboard.
void WaitKeyOrTimeout();

}  // namespace door
