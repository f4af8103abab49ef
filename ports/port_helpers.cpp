#include "ports/port_helpers.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ports/comm_status.h"
#include "ports/machine.h"
#include "ports/port_ops.h"
#include "support/status.h"

namespace ports {
namespace {

bool StatusClear() {
  return support::GetCommStatus() == kCommOk;
}

}  // namespace

bool CheckTimerOrAbort(PortRecord* port, const TickTimer& timer) {
  if (TimerDone(timer)) {
    support::SetCommStatus(kCommTimeout);
    return true;
  }
  if (port->AbortCheck != nullptr && port->AbortCheck(port)) {
    support::SetCommStatus(kCommAborted);
    return true;
  }
  return false;
}

void WriteString(PortRecord* port, std::string_view text) {
  support::SetCommStatus(kCommOk);
  if (!(port->Options & kOptionPartialWrites) && OutputRoom(port) < text.size()) {
    ReportError(port, kCommBufferFull + kDataClass);
    return;
  }
  for (char c : text) {
    WriteByte(port, static_cast<uint8_t>(c));
    if (!StatusClear()) return;
  }
}

void WriteBlock(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written) {
  support::SetCommStatus(kCommOk);
  written = 0;
  if (length == 0) {
    ReportError(port, kCommBadArgument + kDataClass);
    return;
  }
  const bool partial = port->Options & kOptionPartialWrites;

  if (!port->BlockWrite) {
    if (!partial && OutputRoom(port) < length) {
      ReportError(port, kCommBufferFull + kDataClass);
      return;
    }
    // One driver call for the block instead of one per byte, where it takes exactly what the
    // bytes would have: all of them when the room was checked, else what fits, as a byte that
    // finds no room stops the run. Only a partial write that waits for room byte by byte (the
    // FOSSIL transmit-with-wait) has no block form.
    const bool waits_per_byte = partial && (port->Options & kOptionTransmitWait);
    if (PortOps.QueueBlock != nullptr && !waits_per_byte) {
      PortOps.QueueBlock(port, buffer, length, written);
      if (StatusClear() && written < length) ReportError(port, kCommBufferFull + kDataClass);
      return;
    }
    support::SetCommStatus(kCommOk);
    for (uint16_t i = 0; i < length; ++i) {
      WriteByte(port, buffer[i]);
      if (!StatusClear()) return;
      written = static_cast<uint16_t>(i + 1);
    }
    return;
  }

  uint16_t room = OutputRoom(port);
  if (room < length) {
    if (!partial) {
      ReportError(port, kCommBufferFull + kDataClass);
      return;
    }
    length = room;
  }
  {
    InterruptsOff off;
    uint8_t* head = port->OutHead;
    uint8_t* tail = port->OutTail;
    if (head >= tail) {
      // Up to the end of the ring first, then the rest from its start.
      size_t first = std::min<size_t>(length, static_cast<size_t>(port->OutEnd - head));
      std::memcpy(head, buffer, first);
      head += first;
      if (first < length) {
        std::memcpy(port->OutBuffer, buffer + first, length - first);
        head = port->OutBuffer + (length - first);
      }
    } else {
      std::memcpy(head, buffer, length);
      head += length;
    }
    if (head == port->OutEnd) head = port->OutBuffer;
    port->OutHead = head;
    port->OutCount.fetch_add(length);
    KickTransmitter(port);
  }
  written = length;
}

void FlushInput(PortRecord* port) {
  FlushBuffers(port, true, false);
}
void FlushOutput(PortRecord* port) {
  FlushBuffers(port, false, true);
}

uint16_t OutputPending(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  GetBufferCounts(port, in_free, out_free, in_used, out_used);
  return out_used;
}

uint16_t OutputRoom(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  GetBufferCounts(port, in_free, out_free, in_used, out_used);
  return out_free;
}

void DrainOutput(PortRecord* port, int32_t ticks) {
  support::SetCommStatus(kCommOk);
  TickTimer timer;
  StartTimer(timer, ticks);
  while (StatusClear() && port->OutCount != 0 && !CheckTimerOrAbort(port, timer)) {
  }
  uint16_t condition = Condition(support::GetCommStatus());
  if (condition == kCommTimeout || condition == kCommAborted)
    ReportError(port, static_cast<uint16_t>(condition + kDataClass));
}

void EnableHardwareFlow(PortRecord* port, uint16_t high_water, uint16_t low_water,
                        uint16_t flow_options) {
  SetHardwareFlow(port, true, high_water, low_water, flow_options);
}

void SetDtrLine(PortRecord* port, bool on) {
  SetModemLines(port, on, port->ModemControl & kControlRts);
}

void SetRtsLine(PortRecord* port, bool on) {
  SetModemLines(port, port->ModemControl & kControlDtr, on);
}

uint8_t TakeModemStatus(PortRecord* port, uint8_t keep_mask) {
  // Only an interrupt-driven port shares the field with a handler; a FOSSIL port is read once a
  // byte by the carrier test and needs no interrupts-off section (a driver call inside one would
  // also hold off every UART interrupt for as long as the driver takes).
  const bool shared = port->InterruptTx;
  uint8_t status;
  {
    std::optional<InterruptsOff> off;
    if (shared) off.emplace();
    status = ReadModemStatus(port);
    port->ModemStatus = status;
  }
  // Keeping every bit changes nothing: the carrier test skips the second section.
  if (keep_mask != 0xFF) {
    std::optional<InterruptsOff> off;
    if (shared) off.emplace();
    port->ModemStatus &= keep_mask;
  }
  return status;
}

bool CarrierDetected(PortRecord* port) {
  return TakeModemStatus(port, 0xFF) & kModemCarrier;
}

uint16_t PortBaseAddress(PortRecord* port) {
  return port->BaseAddress;
}

void InstallAbortCheck(PortRecord* port, AbortCheckProc check) {
  port->AbortCheck = check;
}

void SetPortOptions(PortRecord* port, uint16_t bits) {
  port->Options = static_cast<uint16_t>(port->Options | (bits & ~kOptionSecondController));
}

void ClearPortOptions(PortRecord* port, uint16_t bits) {
  port->Options = static_cast<uint16_t>(port->Options & ~(bits & ~kOptionSecondController));
}

bool IrqPriorityCommand(uint8_t irq, ControllerCommand& command) {
  if (irq > 15) return false;
  command.port = irq < 8 ? 0x20 : 0xA0;
  uint8_t line = static_cast<uint8_t>(irq & 7);
  // The specific-rotate command names the line that becomes lowest, so the one after it is
  // highest; line 0 highest is the power-on order.
  command.value = static_cast<uint8_t>(line == 0 ? 0xC7 : 0xC0 + (line - 1));
  return true;
}

void RaiseIrqPriority(uint8_t irq) {
  ControllerCommand command;
  if (!IrqPriorityCommand(irq, command)) return;
  InterruptsOff off;
  WriteIoPort(command.port, command.value);
}

}  // namespace ports
