// Helpers built only on PortOps: string and block writes, draining, flushing, the modem lines,
// the carrier test, option bits and the interrupt controller's priority.
#pragma once

#include <cstdint>
#include <string_view>

#include "ports/port_record.h"
#include "ports/tick_timer.h"

namespace ports {

// True with 2923 when the timer has run out, else true with 2926 when the port's AbortCheck says
// stop; false (status untouched) otherwise.
[[nodiscard]] bool CheckTimerOrAbort(PortRecord* port, const TickTimer& timer);

// Queues every byte, or (unless partial writes are on) nothing with 12921 when they do not fit.
void WriteString(PortRecord* port, std::string_view text);
// Queues a block; `written` says how many bytes were taken. On a port with BlockWrite the block
// goes into the transmit ring in at most two copies under one interrupts-off section.
void WriteBlock(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written);

void FlushInput(PortRecord* port);
void FlushOutput(PortRecord* port);
uint16_t OutputPending(PortRecord* port);
uint16_t OutputRoom(PortRecord* port);
// Waits until the transmit ring is empty, the timer runs out (12923) or the user stops (12926).
// FOSSIL ports keep no ring of their own, so it returns at once there.
void DrainOutput(PortRecord* port, int32_t ticks);

void EnableHardwareFlow(PortRecord* port, uint16_t high_water, uint16_t low_water,
                        uint16_t flow_options);
void SetDtrLine(PortRecord* port, bool on);
void SetRtsLine(PortRecord* port, bool on);

// The modem status with the delta bits collected so far; afterwards only the bits of `keep_mask`
// stay in the record.
uint8_t TakeModemStatus(PortRecord* port, uint8_t keep_mask);
// Bit 7 of the modem status; clears nothing.
[[nodiscard]] bool CarrierDetected(PortRecord* port);

uint16_t PortBaseAddress(PortRecord* port);
void InstallAbortCheck(PortRecord* port, AbortCheckProc check);
// Bit 0x1000 belongs to the UART driver and is never changed here.
void SetPortOptions(PortRecord* port, uint16_t bits);
void ClearPortOptions(PortRecord* port, uint16_t bits);

// Makes `irq` the highest-priority line of its interrupt controller (the set-priority command);
// 0 gives the controller back its power-on order; values above 15 do nothing.
void RaiseIrqPriority(uint8_t irq);

// The controller port and command byte RaiseIrqPriority writes for `irq`; false when it writes
// nothing.
struct ControllerCommand {
  uint16_t port = 0;
  uint8_t value = 0;
};
[[nodiscard]] bool IrqPriorityCommand(uint8_t irq, ControllerCommand& command);

}  // namespace ports
