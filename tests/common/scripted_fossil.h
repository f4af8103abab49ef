// A scripted FOSSIL driver behind interrupt 14h for the port layer's tests: it records every
// call's registers and answers from a small state the test sets up.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos/intr.h"

namespace flipo_test {

struct ScriptedFossil {
  // What the driver does.
  bool present = true;             // 04h answers 1954h
  bool refuse_line = false;        // 00h gives the registers back unchanged
  bool receive_times_out = false;  // 02h answers with the time-out bit
  bool carrier = true;
  int transmit_room = 1 << 30;  // bytes 0Bh still accepts
  std::deque<uint8_t> input;
  std::string sent;
  uint16_t in_size = 4096, in_free = 4096, out_size = 4096, out_free = 4096;
  uint8_t rate_byte = 0xA3;  // 2400 bits/s 8N1

  // What it was asked: the registers each call came in with.
  std::vector<platform::Registers> calls;

  // The functions called, in order (AH of each call).
  std::vector<uint8_t> Functions() const;
  // The calls of one function.
  std::vector<platform::Registers> CallsOf(uint8_t function) const;

  // Installs this driver as interrupt 14h; the destructor puts the previous service back.
  ScriptedFossil();
  ~ScriptedFossil();
  ScriptedFossil(const ScriptedFossil&) = delete;
  ScriptedFossil& operator=(const ScriptedFossil&) = delete;

 private:
  platform::IntrService previous_;
};

}  // namespace flipo_test
