#include "door/input.h"

#include "door/port.h"
#include "door/timers.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"

namespace door {

uint8_t ReadRemoteChar() {
  if (PortIsOpen && CallerByteAvailable()) return CallerReadByte();
  return 0;
}

uint8_t ReadCallerKey() {
  uint8_t byte = ReadRemoteChar();
  if (!CarrierPresent()) platform::Halt();
  // Every wait for the caller passes here: a BBS that asks the door to end gets it even while
  // bytes keep arriving.
  platform::CheckTermination();
  return byte;
}

void WaitKeyOrTimeout() {
  Timer timer;
  StartTimerSeconds(timer, 10);
  while (!TimerExpired(timer)) {
    // An extended key gives 0 first and then its code, which ends the wait on the next pass.
    if (platform::KeyPressed() && platform::ReadKey() != 0) return;
  }
}

}  // namespace door
