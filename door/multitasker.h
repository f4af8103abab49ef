// Which multitasking environment the door runs under. It is only reported (on the local
// console); no wait of the door gives time back to it.
#pragma once

#include <cstdint>

namespace door {

enum MultitaskerKind : uint8_t {
  kPlainDos = 0,
  kOs2 = 1,
  kWindows = 2,
  kDesqview = 3,
};

// Asks DOS, DESQview and Windows in that order; the first that answers wins. Run at the end of
// OpenCallerPort.
void DetectMultitasker();
// The kind found, while the caller's port is open; plain DOS otherwise.
MultitaskerKind CurrentMultitasker();

}  // namespace door
