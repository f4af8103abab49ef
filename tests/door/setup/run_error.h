// The runtime error a piece of door code ends the program with.
#pragma once

#include <cstdint>

#include "platform/dos/runtime.h"

namespace flipo_test {

// The code `body` raises with RunError, 0 when it returns normally.
template <typename Body>
uint16_t RunErrorOf(Body body) {
  try {
    body();
  } catch (const platform::RuntimeFault& fault) {
    return fault.code;
  }
  return 0;
}

}  // namespace flipo_test
