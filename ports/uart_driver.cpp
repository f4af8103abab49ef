#include "ports/uart_driver.h"

#include <atomic>

#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/hardware/pc_hardware.h"
#include "platform/hardware/uart_registers.h"
#include "ports/comm_status.h"
#include "ports/port_ops.h"
#include "support/heap.h"
#include "support/status.h"

namespace ports {
namespace {

// The chip's registers and bits (platform/hardware/uart_registers.h).
using platform::kIirFifoEnabled;
using platform::kIirLineStatus;
using platform::kIirNoInterrupt;
using platform::kIirReceivedData;
using platform::kIirTransmitEmpty;
using platform::kLcrBreak;
using platform::kLcrDivisorLatch;
using platform::kLsrBreak;
using platform::kLsrDataReady;
using platform::kLsrFramingError;
using platform::kLsrOverrun;
using platform::kLsrParityError;
using platform::kLsrTransmitHoldingEmpty;
using platform::kLsrTransmitterEmpty;
using platform::kUartData;
using platform::kUartInterruptEnable;
using platform::kUartInterruptId;
using platform::kUartLineControl;
using platform::kUartLineStatus;
using platform::kUartModemControl;
using platform::kUartModemStatus;
using platform::kUartScratch;

// Interrupt enables: received data, line status and modem status while idle; the transmitter
// empty interrupt joins only while a transmission runs.
constexpr uint8_t kIerIdle =
    platform::kIerReceivedData | platform::kIerLineStatus | platform::kIerModemStatus;
constexpr uint8_t kIerTransmitting = kIerIdle | platform::kIerTransmitEmpty;
static_assert(kIerIdle == 0x0D && kIerTransmitting == 0x0F);

constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kCascadeBit = 0x04;

constexpr uint32_t kMaxBaud = 115200;
constexpr uint32_t kMinBaud = 10;
constexpr uint16_t kMinRing = 10;
constexpr uint16_t kMaxRing = 65521;
// GetLineParams does not wait for ever on a transmitter that never empties.
constexpr int kTransmitterPolls = 30000;

// Table: line format => line control bits.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};  // None Odd Even Mark Space
constexpr uint8_t kDataBitsBits[4] = {0x00, 0x01, 0x02, 0x03};      // 5 6 7 8
constexpr uint8_t kStopBitsBits[2] = {0x00, 0x04};                  // 1 2

constexpr ComEntry kInitialComTable[kComCount] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
// Table: COM3 and COM4 rows by machine.
constexpr ComEntry kStandardRows[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
constexpr ComEntry kPs2Rows[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};

using platform::PortIn;
using platform::PortOut;

uint8_t In(const PortRecord* port, uint16_t reg) {
  return PortIn(static_cast<uint16_t>(port->BaseAddress + reg));
}
void Out(const PortRecord* port, uint16_t reg, uint8_t value) {
  PortOut(static_cast<uint16_t>(port->BaseAddress + reg), value);
}

void SetStatus(uint16_t code) {
  support::SetCommStatus(code);
}

// ----- interrupt entries -----

bool g_entry_in_use[kUartEntries] = {};
platform::InterruptHandler g_entries[kUartEntries] = {};
// The ports whose interrupts are hooked, by entry: what the idle rule asks about before a wait.
std::atomic<PortRecord*> g_hooked[kUartEntries] = {};

// Bytes the interrupt put in a ring that the door has not read yet: the idle rule does not wait
// on them.
bool InputWaiting() {
  for (const auto& entry : g_hooked) {
    const PortRecord* port = entry.load(std::memory_order_acquire);
    if (port != nullptr && port->InCount.load(std::memory_order_relaxed) > 0) return true;
  }
  return false;
}

uint8_t* Advance(uint8_t* pointer, uint8_t* start, uint8_t* end) {
  ++pointer;
  return pointer == end ? start : pointer;
}

// Sends the next byte of the transmit ring, unless CTS/DSR hold it. Runs at interrupt time or
// with interrupts disabled.
void StartTransmit(PortRecord* port) {
  if (((port->ModemStatus ^ port->TxFlowLevels) & port->TxFlowMask) != 0) {
    port->TxHeld = 1;
    return;
  }
  Out(port, kUartInterruptEnable, kIerTransmitting);
  port->Transmitting = 1;
  port->TxIdle = 0;
  while (!(In(port, kUartLineStatus) & kLsrTransmitHoldingEmpty)) {
  }
  uint8_t* tail = port->OutTail;
  Out(port, kUartData, *tail);
  port->TxHeld = 0;
  port->OutTail = Advance(tail, port->OutBuffer, port->OutEnd);
  port->OutCount.fetch_sub(1);
}

void ReceiveByte(PortRecord* port) {
  const uint8_t byte = In(port, kUartData);
  port->LastRxByte = byte;
  if ((port->RxFlowBits & 3) != 0 && port->InCount >= port->FlowHighWater && !port->RxThrottled) {
    port->ModemControl = static_cast<uint8_t>(port->ModemControl ^ port->RxFlowBits);
    Out(port, kUartModemControl, port->ModemControl);
    port->RxThrottled = 1;
  }
  if (port->InCount < port->InSize) {
    uint8_t* head = port->InHead;
    *head = byte;
    port->InHead = Advance(head, port->InBuffer, port->InEnd);
    port->InCount.fetch_add(1);
  } else {
    port->RxOverflows.fetch_add(1);
  }
}

// The handler of the port at registry index `slot`.
void ServiceInterrupt(uint8_t slot) {
  PortRecord* port = PortRegistry[slot];
  if (port == nullptr) return;
  for (uint8_t iir = In(port, kUartInterruptId); !(iir & kIirNoInterrupt);
       iir = In(port, kUartInterruptId)) {
    switch (iir & 0x06) {
      case kIirLineStatus: {
        const uint8_t lsr = In(port, kUartLineStatus);
        port->LineStatus |= lsr;
        if (lsr & kLsrBreak) port->BreakReceived = 1;
        break;
      }
      case kIirReceivedData: {  // or the FIFO's character timeout
        const bool fifo = (iir & kIirFifoEnabled) == kIirFifoEnabled;
        for (;;) {
          const bool stored = port->InCount < port->InSize;
          ReceiveByte(port);
          if (!fifo || !stored) break;
          // Empty the FIFO in this pass instead of one interrupt per byte.
          const uint8_t lsr = In(port, kUartLineStatus);
          port->LineStatus |= lsr;
          if (!(lsr & kLsrDataReady)) break;
        }
        break;
      }
      case kIirTransmitEmpty: {
        port->TxIdle = 1;
        port->LineStatus |= In(port, kUartLineStatus);
        if (port->OutCount != 0 && (port->TxHeld & 3) == 0) {
          StartTransmit(port);
        } else {
          Out(port, kUartInterruptEnable, kIerIdle);
          port->Transmitting = 0;
        }
        break;
      }
      default: {  // modem status
        port->ModemStatus =
            static_cast<uint8_t>(In(port, kUartModemStatus) | (port->ModemStatus & 0x0B));
        // CTS or DSR may be back. A transmission still running carries on by its own
        // interrupts; starting another byte now would wait on the holding register here.
        if (port->OutCount != 0 && port->TxIdle) StartTransmit(port);
        break;
      }
    }
  }
  // Irq rather than the option bit it implies: the options change outside interrupt time.
  if (port->Irq >= 8) PortOut(kSlaveCommand, kEndOfInterrupt);
  PortOut(kMasterCommand, kEndOfInterrupt);
  if (!port->Is8250B) {
    // A source still pending gives the edge-triggered controller a new edge.
    const uint8_t ier = In(port, kUartInterruptEnable);
    Out(port, kUartInterruptEnable, 0);
    Out(port, kUartInterruptEnable, ier);
  }
}

template <uint8_t kSlot>
void InterruptEntry() {
  ServiceInterrupt(kSlot);
}

// ----- the chip -----

// The UART at `base` looks like one: the bits every 8250-family part reads as 0 are 0, and IER
// keeps a written 0 (its old value goes back).
bool PlausibleUart(uint16_t base) {
  if (PortIn(static_cast<uint16_t>(base + kUartInterruptEnable)) & 0xF0) return false;
  if (PortIn(static_cast<uint16_t>(base + kUartInterruptId)) & 0x30) return false;
  if (PortIn(static_cast<uint16_t>(base + kUartModemControl)) & 0xE0) return false;
  const uint8_t old = PortIn(static_cast<uint16_t>(base + kUartInterruptEnable));
  PortOut(static_cast<uint16_t>(base + kUartInterruptEnable), 0);
  const bool kept = PortIn(static_cast<uint16_t>(base + kUartInterruptEnable)) == 0;
  PortOut(static_cast<uint16_t>(base + kUartInterruptEnable), old);
  return kept;
}

void ReadAndDiscard(PortRecord* port) {
  (void)In(port, kUartLineStatus);
  (void)In(port, kUartModemStatus);
  (void)In(port, kUartData);
  (void)In(port, kUartInterruptId);
}

void ApplyComMode(uint8_t com_number) {
  if (com_number != 2 && com_number != 3) return;
  const ComEntry* rows = nullptr;
  switch (ComTableMode) {
    case kComModePs2:
      rows = kPs2Rows;
      break;
    case kComModeStandard:
      rows = kStandardRows;
      break;
    case kComModeDetect:
      rows = IsPs2Machine() ? kPs2Rows : kStandardRows;
      break;
    default:
      return;
  }
  ComTable[2] = rows[0];
  ComTable[3] = rows[1];
}

platform::InterruptHandler VectorOfBase(uint16_t base) {
  for (const ComEntry& entry : ComTable) {
    if (entry.Base == base) return platform::GetInterruptVector(entry.Vector);
  }
  return nullptr;
}

void ReleaseRings(PortRecord* port) {
  support::ReleaseBlock(port->InBuffer, port->InSize);
  support::ReleaseBlock(port->OutBuffer, port->OutSize);
}

// ----- the entries -----

// Polls the line status until `bits` show, for as long as GetLineParams waits for the
// transmitter: these waits run with interrupts off, and a line that takes nothing must not
// stop the machine.
void WaitLineStatus(PortRecord* port, uint8_t bits) {
  for (int poll = 0; poll < kTransmitterPolls; ++poll) {
    if (In(port, kUartLineStatus) & bits) return;
  }
}

void UartGetLineParams(PortRecord* port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                       uint8_t& stop_bits, bool from_hardware);
void UartHookInterrupts(PortRecord* port, bool install_vector);
void UartUnhookInterrupts(PortRecord* port, bool restore_vector);
void UartSaveUartState(PortRecord* port, UartSaveArea& save);
void UartRestoreUartState(PortRecord* port, UartSaveArea& save);
void UartSetLineParams(PortRecord* port, uint32_t baud, uint8_t parity, uint8_t data_bits,
                       uint8_t stop_bits);
void UartSetModemLines(PortRecord* port, bool dtr, bool rts);

void UartSetLineParams(PortRecord* port, uint32_t baud, uint8_t parity, uint8_t data_bits,
                       uint8_t stop_bits) {
  SetStatus(kCommOk);
  if (baud != 0 && (baud < kMinBaud || baud > kMaxBaud)) {
    ReportError(port, kCommBadBaud + kDataClass);
    return;
  }
  // Out of range the format values would index past their tables: refused like a bad rate,
  // before anything is written.
  if (parity > kParityMark + 1 || data_bits < 5 || data_bits > 8 || stop_bits < 1 ||
      stop_bits > 2) {
    ReportError(port, kCommBadArgument + kDataClass);
    return;
  }
  if (baud != 0) {
    const uint16_t divisor = static_cast<uint16_t>(kMaxBaud / baud);
    platform::InterruptGuard off;
    Out(port, kUartLineControl, kLcrDivisorLatch);
    Out(port, kUartData, static_cast<uint8_t>(divisor & 0xFF));
    Out(port, kUartInterruptEnable, static_cast<uint8_t>(divisor >> 8));
    Out(port, kUartLineControl, port->LineControl);
    port->Baud = baud;
  }
  port->LineControl = static_cast<uint8_t>(kParityBits[parity] | kDataBitsBits[data_bits - 5] |
                                           kStopBitsBits[stop_bits - 1]);
  Out(port, kUartLineControl, port->LineControl);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    port->LineStatus = In(port, kUartLineStatus);
    port->ModemStatus = In(port, kUartModemStatus);
    (void)In(port, kUartData);
    (void)In(port, kUartInterruptId);
  }
}

void UartGetLineParams(PortRecord* port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                       uint8_t& stop_bits, bool from_hardware) {
  SetStatus(kCommOk);
  if (from_hardware) {
    uint8_t lcr = 0;
    uint16_t divisor = 0;
    {
      platform::InterruptGuard off;
      WaitLineStatus(port, kLsrTransmitterEmpty);
      lcr = In(port, kUartLineControl);
      Out(port, kUartLineControl, static_cast<uint8_t>(lcr | kLcrDivisorLatch));
      divisor = static_cast<uint16_t>(In(port, kUartData) | (In(port, kUartInterruptEnable) << 8));
      Out(port, kUartLineControl, lcr);
    }
    port->Baud = divisor == 0 ? kMaxBaud : kMaxBaud / divisor;
    port->DataBits = static_cast<uint8_t>((lcr & 3) + 5);
    port->StopBits = (lcr & 0x04) ? 2 : 1;
    switch ((lcr >> 3) & 7) {
      case 1:
        port->Parity = kParityOdd;
        break;
      case 3:
        port->Parity = kParityEven;
        break;
      case 5:
        port->Parity = kParityMark;
        break;
      case 7:
        port->Parity = kParitySpace;
        break;
      default:
        port->Parity = kParityNone;
        break;
    }
  }
  baud = port->Baud;
  parity = port->Parity;
  data_bits = port->DataBits;
  stop_bits = port->StopBits;
}

void UartSaveUartState(PortRecord* port, UartSaveArea& save) {
  const uint16_t base = port->BaseAddress;
  save.InterruptEnable = In(port, kUartInterruptEnable);
  save.ModemControl = In(port, kUartModemControl);
  save.LineControl = In(port, kUartLineControl);
  {
    platform::InterruptGuard off;
    Out(port, kUartLineControl, static_cast<uint8_t>(save.LineControl | kLcrDivisorLatch));
    save.DivisorLow = In(port, kUartData);
    save.DivisorHigh = In(port, kUartInterruptEnable);
    Out(port, kUartLineControl, save.LineControl);
  }
  save.InterruptId = 0;
  if (DetectUartType(base, false) == kUart16550A) save.InterruptId = In(port, kUartInterruptId);
  save.Vector = VectorOfBase(base);
}

void UartRestoreUartState(PortRecord* port, UartSaveArea& save) {
  const uint16_t base = port->BaseAddress;
  Out(port, kUartInterruptEnable, save.InterruptEnable);
  Out(port, kUartModemControl, save.ModemControl);
  {
    platform::InterruptGuard off;
    Out(port, kUartLineControl, static_cast<uint8_t>(save.LineControl | kLcrDivisorLatch));
    Out(port, kUartData, save.DivisorLow);
    Out(port, kUartInterruptEnable, save.DivisorHigh);
    Out(port, kUartLineControl, save.LineControl);
  }
  if (DetectUartType(base, false) == kUart16550A) {
    SetUartFifo(base, (save.InterruptId & kIirFifoEnabled) == kIirFifoEnabled, 8);
  }
  for (const ComEntry& entry : ComTable) {
    if (entry.Base == base) platform::SetInterruptVector(entry.Vector, save.Vector);
  }
  port->LineStatus = In(port, kUartLineStatus);
  port->ModemStatus = In(port, kUartModemStatus);
  (void)In(port, kUartData);
  (void)In(port, kUartInterruptId);
}

void UartHookInterrupts(PortRecord* port, bool install_vector) {
  platform::InterruptGuard off;
  port->IerValue = kIerIdle;
  Out(port, kUartInterruptEnable, 0);
  Out(port, kUartInterruptEnable, port->IerValue);
  port->LineStatus = In(port, kUartLineStatus);
  port->ModemStatus = In(port, kUartModemStatus);
  (void)In(port, kUartData);
  (void)In(port, kUartInterruptId);
  port->Irq = ComTable[port->ComNumber].Irq;
  uint16_t mask_port = kMasterMask;
  uint8_t bit = 0;
  if (port->Irq < 8) {
    bit = static_cast<uint8_t>(1u << port->Irq);
    port->Options = static_cast<uint16_t>(port->Options & ~kOptionSecondController);
  } else {
    mask_port = kSlaveMask;
    bit = static_cast<uint8_t>(1u << (port->Irq - 8));
    port->Options = static_cast<uint16_t>(port->Options | kOptionSecondController);
  }
  if (install_vector) platform::SetInterruptVector(port->IntVector, g_entries[port->IsrSlot - 1]);
  PortOut(mask_port, static_cast<uint8_t>(PortIn(mask_port) & ~bit));
  if (port->Irq >= 8)
    PortOut(kMasterMask, static_cast<uint8_t>(PortIn(kMasterMask) & ~kCascadeBit));
  port->ModemControl = static_cast<uint8_t>(In(port, kUartModemControl) | kControlOut2);
  Out(port, kUartModemControl, port->ModemControl);
  port->TxIdle = 1;
  port->Transmitting = 0;
  if (port->IsrSlot >= 1 && port->IsrSlot <= kUartEntries) {
    g_hooked[port->IsrSlot - 1].store(port, std::memory_order_release);
    platform::SetIdleInputCheck(InputWaiting);
  }
}

void UartUnhookInterrupts(PortRecord* port, bool restore_vector) {
  platform::InterruptGuard off;
  if (port->IsrSlot >= 1 && port->IsrSlot <= kUartEntries)
    g_hooked[port->IsrSlot - 1].store(nullptr, std::memory_order_release);
  port->ModemControl = static_cast<uint8_t>(port->ModemControl & ~kControlOut2);
  Out(port, kUartModemControl, static_cast<uint8_t>(In(port, kUartModemControl) & ~kControlOut2));
  Out(port, kUartInterruptEnable, 0);
  ReadAndDiscard(port);
  if (port->Irq < 8) {
    PortOut(kMasterMask, static_cast<uint8_t>(PortIn(kMasterMask) | (1u << port->Irq)));
  } else if (port->Irq < 16) {
    PortOut(kSlaveMask, static_cast<uint8_t>(PortIn(kSlaveMask) | (1u << (port->Irq - 8))));
  }
  if (restore_vector) platform::SetInterruptVector(port->IntVector, port->SavedUart.Vector);
}

void UartSetModemLines(PortRecord* port, bool dtr, bool rts) {
  SetStatus(kCommOk);
  platform::InterruptGuard off;
  port->ModemControl =
      static_cast<uint8_t>(kControlOut2 | (dtr ? kControlDtr : 0) | (rts ? kControlRts : 0));
  Out(port, kUartModemControl, port->ModemControl);
}

void UartGetModemLines(PortRecord* port, bool& dtr, bool& rts) {
  SetStatus(kCommOk);
  platform::InterruptGuard off;
  port->ModemControl = In(port, kUartModemControl);
  dtr = port->ModemControl & kControlDtr;
  rts = port->ModemControl & kControlRts;
}

void UartReadByte(PortRecord* port, uint8_t& byte) {
  SetStatus(kCommOk);
  if (port->InCount == 0) {
    byte = 0xFF;
    ReportError(port, kCommNoData + kDataClass);
    SetStatus(kCommNoData);
    return;
  }
  uint8_t* tail = port->InTail;
  byte = *tail;
  port->InTail = Advance(tail, port->InBuffer, port->InEnd);
  port->InCount.fetch_sub(1);

  uint16_t code = kCommOk;
  {
    platform::InterruptGuard off;
    const uint8_t lsr = port->LineStatus;
    if (lsr & kLsrOverrun) {
      code = kCommOverrun;
    } else if (lsr & kLsrParityError) {
      code = kCommParityError;
    } else if (lsr & kLsrFramingError) {
      code = kCommFramingError;
    }
    if (code != kCommOk) {
      port->LineStatus =
          static_cast<uint8_t>(lsr & ~(kLsrOverrun | kLsrParityError | kLsrFramingError));
    } else if (port->RxOverflows > 0) {
      code = kCommBufferFull;
      port->RxOverflows = 0;
    }
  }
  if (code != kCommOk) ReportError(port, static_cast<uint16_t>(code + kDataClass));

  if (port->RxFlowBits != 0 && port->RxThrottled && port->InCount < port->FlowLowWater) {
    platform::InterruptGuard off;
    port->ModemControl = static_cast<uint8_t>(port->ModemControl ^ port->RxFlowBits);
    Out(port, kUartModemControl, port->ModemControl);
    port->RxThrottled = 0;
  }
}

void UartPeekByte(PortRecord* port, uint8_t& byte, uint16_t index) {
  SetStatus(kCommOk);
  if (port->InCount < index) {
    byte = 0xFF;
    ReportError(port, kCommNoData + kDataClass);
    SetStatus(kCommNoData);
    return;
  }
  if (index > port->InSize || index == 0) {
    ReportError(port, kCommBadArgument + kDataClass);
    return;
  }
  const uint8_t* at = port->InTail.load() + (index - 1);
  if (at >= port->InEnd) at -= port->InSize;
  byte = *at;
}

void UartKickTransmitter(PortRecord* port) {
  platform::InterruptGuard off;
  if (port->TxIdle && port->OutCount != 0) StartTransmit(port);
}

void UartWriteByte(PortRecord* port, uint8_t byte) {
  SetStatus(kCommOk);
  if (!port->InterruptTx) {
    if (In(port, kUartLineStatus) & kLsrTransmitHoldingEmpty) {
      Out(port, kUartData, byte);
    } else {
      ReportError(port, kCommBufferFull + kDataClass);
    }
    return;
  }
  if (port->OutCount >= port->OutSize) {
    ReportError(port, kCommBufferFull + kDataClass);
    return;
  }
  platform::InterruptGuard off;
  uint8_t* head = port->OutHead;
  *head = byte;
  port->OutHead = Advance(head, port->OutBuffer, port->OutEnd);
  port->OutCount.fetch_add(1);
  if (port->TxIdle) StartTransmit(port);
}

bool UartByteAvailable(PortRecord* port) {
  // A poll that finds nothing lets the machine idle (what a multitasker sees of a DOS program
  // that only polls); one that finds a byte ends the idle run.
  if (port->InCount > 0) {
    platform::NotePollActivity();
    return true;
  }
  platform::NotePollEmpty();
  return false;
}

bool UartTransmitReady(PortRecord* port) {
  if (port->InterruptTx) return port->OutCount < port->OutSize;
  return In(port, kUartLineStatus) & kLsrTransmitHoldingEmpty;
}

void UartSendLineBreak(PortRecord* port) {
  SetStatus(kCommOk);
  const uint8_t lcr = In(port, kUartLineControl);
  platform::InterruptGuard off;
  WaitLineStatus(port, kLsrTransmitHoldingEmpty);
  Out(port, kUartData, 0x00);
  WaitLineStatus(port, kLsrTransmitHoldingEmpty);
  Out(port, kUartLineControl, static_cast<uint8_t>(lcr | kLcrBreak));
  WaitLineStatus(port, kLsrTransmitterEmpty);
  Out(port, kUartLineControl, lcr);
}

uint8_t UartReadLineStatus(PortRecord* port) {
  port->LineStatus = In(port, kUartLineStatus);
  return port->LineStatus;
}

uint8_t UartReadModemStatus(PortRecord* port) {
  return port->ModemStatus;
}

void UartSetHardwareFlow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                         uint16_t flow_options) {
  SetStatus(kCommOk);
  if (!enable) {
    port->RxFlowBits = 0;
    port->TxFlowMask = 0;
    return;
  }
  if (flow_options == 0) {
    ReportError(port, kCommBadArgument + kDataClass);
    return;
  }
  if ((flow_options & 0x03) && (!support::WithinRange(high_water, kMinRing, port->InSize) ||
                                !support::WithinRange(low_water, kMinRing, high_water))) {
    ReportError(port, kCommBadSize + kDataClass);
    return;
  }
  uint8_t tx_levels = 0, tx_mask = 0;
  if (flow_options & 0x04) {
    tx_mask |= kModemDsr;
    if (!(flow_options & 0x40)) tx_levels |= kModemDsr;
  }
  if (flow_options & 0x08) {
    tx_mask |= kModemCts;
    if (!(flow_options & 0x80)) tx_levels |= kModemCts;
  }
  uint8_t rx_levels = 0, rx_bits = 0;
  if (flow_options & 0x01) {
    rx_bits |= kControlDtr;
    if (!(flow_options & 0x10)) rx_levels |= kControlDtr;
  }
  if (flow_options & 0x02) {
    rx_bits |= kControlRts;
    if (!(flow_options & 0x20)) rx_levels |= kControlRts;
  }
  // The handler reads these: change them as one.
  platform::InterruptGuard off;
  port->TxFlowLevels = tx_levels;
  port->TxFlowMask = tx_mask;
  port->RxFlowLevels = rx_levels;
  port->RxFlowBits = rx_bits;
  port->FlowHighWater = high_water;
  port->FlowLowWater = low_water;
}

uint8_t UartHardwareFlowState(PortRecord* port) {
  if (port->RxFlowBits == 0 && port->TxFlowMask == 0) return 0;
  const bool throttled = port->RxThrottled;
  const bool held = port->TxHeld;
  if (throttled && held) return 4;
  if (held) return 2;
  if (throttled) return 3;
  return 1;
}

void UartGetBufferCounts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                         uint16_t& out_used) {
  SetStatus(kCommOk);
  in_used = port->InCount;
  out_used = port->OutCount;
  in_free = static_cast<uint16_t>(port->InSize - in_used);
  out_free = static_cast<uint16_t>(port->OutSize - out_used);
}

void UartFlushBuffers(PortRecord* port, bool flush_input, bool flush_output) {
  SetStatus(kCommOk);
  if (flush_input) {
    bool was_throttled = false;
    {
      platform::InterruptGuard off;
      port->InTail = port->InHead.load();
      port->InCount = 0;
      was_throttled = port->RxThrottled;
      port->RxThrottled = 0;
    }
    if (was_throttled) {
      // The throttling lines go back to their normal levels.
      if (port->RxFlowBits & kControlDtr)
        UartSetModemLines(port, port->RxFlowLevels & kControlDtr, port->ModemControl & kControlRts);
      if (port->RxFlowBits & kControlRts)
        UartSetModemLines(port, port->ModemControl & kControlDtr, port->RxFlowLevels & kControlRts);
    }
  }
  if (flush_output) {
    platform::InterruptGuard off;
    port->OutTail = port->OutHead.load();
    port->OutCount = 0;
  }
}

void UartSetPortResources(uint8_t com_number, uint16_t base, uint8_t irq, uint8_t vector) {
  SetStatus(kCommOk);
  if (com_number >= kComCount) {
    SetStatus(kCommBadSize);
    return;
  }
  // An IRQ beyond the two controllers would write mask bits of lines it does not own; such a
  // setting, given or derived from the vector, is refused and the table keeps its entry.
  uint8_t new_irq = ComTable[com_number].Irq;
  uint8_t new_vector = ComTable[com_number].Vector;
  if (irq != 0) {
    new_irq = irq;
    if (vector == 0) new_vector = static_cast<uint8_t>(irq < 8 ? irq + 0x08 : irq + 0x68);
  }
  if (vector != 0) {
    new_vector = vector;
    if (irq == 0) new_irq = static_cast<uint8_t>(vector <= 0x0F ? vector - 0x08 : vector - 0x68);
  }
  if ((irq != 0 || vector != 0) && new_irq > 15) {
    SetStatus(kCommBadSize);
    return;
  }
  if (base != 0) ComTable[com_number].Base = base;
  ComTable[com_number].Irq = new_irq;
  ComTable[com_number].Vector = new_vector;
  if (com_number == 2 || com_number == 3) ComTableMode = kComModeFixed;
}

// Releases the interrupt entry, the rings, the registry slot and the record.
void ReleasePort(PortRecord*& port) {
  if (port->IsrSlot >= 1 && port->IsrSlot <= kUartEntries) {
    g_entry_in_use[port->IsrSlot - 1] = false;
    PortRecord* hooked = port;
    g_hooked[port->IsrSlot - 1].compare_exchange_strong(hooked, nullptr);
  }
  ReleaseRings(port);
  const uint8_t index = port->RegistryIndex;
  ReleasePortRecord(port);
  ClearRegistryEntry(index);
  port = nullptr;
}

}  // namespace

ComEntry ComTable[kComCount] = {
    kInitialComTable[0], kInitialComTable[1], kInitialComTable[2], kInitialComTable[3],
    kInitialComTable[4], kInitialComTable[5], kInitialComTable[6], kInitialComTable[7],
};
uint8_t ComTableMode = kComModeDetect;

uint8_t DetectUartType(uint16_t base, bool probe) {
  if (probe && !PlausibleUart(base)) return kUartNone;
  const uint16_t scratch = static_cast<uint16_t>(base + kUartScratch);
  const uint8_t saved = PortIn(scratch);
  PortOut(scratch, 0xF0);
  if (PortIn(scratch) != 0xF0) return kUart8250B;
  PortOut(scratch, saved);
  const uint16_t iir = static_cast<uint16_t>(base + kUartInterruptId);
  const uint8_t old = PortIn(iir);
  PortOut(iir, 0xC1);
  const uint8_t now = PortIn(iir);
  if ((old & kIirFifoEnabled) != kIirFifoEnabled) {
    PortOut(iir, 0x01);
    PortOut(iir, 0x00);
  }
  switch (now & kIirFifoEnabled) {
    case 0x00:
      return kUart16450;
    case 0x80:
      return kUart16550;
    case 0xC0:
      return kUart16550A;
    default:
      // FIFO bits 01 belong to no known part; without a FIFO to trust it counts as a 16450.
      return kUart16450;
  }
}

void SetUartFifo(uint16_t base, bool enable, uint8_t trigger) {
  const uint16_t fcr = static_cast<uint16_t>(base + kUartInterruptId);
  PortOut(fcr, 0x01);
  if (!enable) {
    PortOut(fcr, 0x00);
    return;
  }
  uint8_t value = 0xC1;
  if (trigger < 4) {
    value = 0x01;
  } else if (trigger < 8) {
    value = 0x41;
  } else if (trigger < 14) {
    value = 0x81;
  }
  PortOut(fcr, value);
}

bool IsPs2Machine() {
  if (platform::MachineModelByte() > 0xFC) return false;
  platform::Registers r;
  r.set_ah(0xC0);
  platform::Intr(0x15, r);
  if (r.carry() || (r.es == 0 && r.bx == 0)) return false;
  // ES:BX points at the BIOS's table; on this machine the platform hands its bytes over.
  platform::ConfigurationTable table;
  if (!platform::MachineConfiguration(table)) return false;
  const uint8_t model = table.bytes[2];
  const uint8_t submodel = table.bytes[3];
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

void UartOpenPort(PortRecord*& port, uint8_t com_number, uint16_t in_size, uint16_t out_size) {
  SetStatus(kCommOk);
  port = nullptr;
  if (!support::WithinRange(in_size, kMinRing, kMaxRing) ||
      !support::WithinRange(out_size, kMinRing, kMaxRing)) {
    SetStatus(kCommBadSize);
    return;
  }
  PortRecord* p = nullptr;
  if (!AllocatePortRecord(p)) {
    SetStatus(kCommNoMemory);
    return;
  }
  if (!support::TryAllocate(p->InBuffer, in_size) ||
      !support::TryAllocate(p->OutBuffer, out_size)) {
    support::ReleaseBlock(p->InBuffer, in_size);
    ReleasePortRecord(p);
    SetStatus(kCommNoMemory);
    return;
  }
  p->InSize = in_size;
  p->OutSize = out_size;
  auto fail = [&](uint16_t code) {
    ReleaseRings(p);
    ReleasePortRecord(p);
    SetStatus(code);
  };
  if (com_number >= kComCount) return fail(kCommBadSize);
  ApplyComMode(com_number);
  p->ComNumber = com_number;
  p->BaseAddress = ComTable[com_number].Base;
  p->IntVector = ComTable[com_number].Vector;
  if (!PlausibleUart(p->BaseAddress)) return fail(kCommNoUart);
  UartSaveUartState(p, p->SavedUart);

  const uint8_t index = TakeRegistryIndex(p, 1, kLastUartIndex);
  if (index == 0 || g_entry_in_use[index - 1]) {
    if (index != 0) ClearRegistryEntry(index);
    return fail(kCommNoFreeSlot);
  }
  g_entry_in_use[index - 1] = true;
  p->RegistryIndex = index;
  p->IsrSlot = index;

  // The record is new: what its initialisers give (port_record.h) is not set again here.
  p->BlockWrite = 1;
  p->InHead = p->InBuffer;
  p->InTail = p->InBuffer;
  p->InEnd = p->InBuffer + in_size;
  p->OutHead = p->OutBuffer;
  p->OutTail = p->OutBuffer;
  p->OutEnd = p->OutBuffer + out_size;
  p->Options = kUartDefaultOptions;
  p->InterruptTx = 1;
  p->CloseProc = UartClosePort;
  p->ErrorHook = DoNothingErrorHook;
  p->AbortCheck = NeverAbort;
  p->Is8250B = DetectUartType(p->BaseAddress, false) == kUart8250B;

  uint32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  UartGetLineParams(p, baud, parity, data_bits, stop_bits, true);
  p->LineControl = 0;
  p->Irq = ComTable[com_number].Irq;
  UartUnhookInterrupts(p, false);
  UartHookInterrupts(p, true);
  port = p;
  SetStatus(kCommOk);
}

void UartOpenPortWithLine(PortRecord*& port, uint8_t com_number, uint32_t baud, uint8_t parity,
                          uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                          uint16_t options) {
  UartOpenPort(port, com_number, in_size, out_size);
  if (port == nullptr) return;
  UartSetLineParams(port, baud, parity, data_bits, stop_bits);
  if (support::GetCommStatus() != kCommOk) {
    const uint16_t status = support::GetCommStatus();
    UartUnhookInterrupts(port, true);
    ReleasePort(port);
    SetStatus(status);
    return;
  }
  port->Options = static_cast<uint16_t>((options & ~kOptionSecondController) |
                                        (port->Options & kOptionSecondController));
  const bool raise = port->Options & kOptionRaiseLinesAtOpen;
  UartSetModemLines(port, raise, raise);
}

void UartClosePort(PortRecord*& port) {
  if (port == nullptr) {
    SetStatus(kCommOk);
    return;
  }
  UartUnhookInterrupts(port, false);
  if (port->Options & kOptionRestoreUart) {
    UartRestoreUartState(port, port->SavedUart);
  } else {
    platform::InterruptGuard off;
    platform::SetInterruptVector(port->IntVector, port->SavedUart.Vector);
    port->ModemControl = static_cast<uint8_t>(port->ModemControl & ~kControlOut2);
    Out(port, kUartModemControl, static_cast<uint8_t>(In(port, kUartModemControl) & ~kControlOut2));
  }
  if (port->Options & kOptionDropLinesAtClose) Out(port, kUartModemControl, 0);
  ReadAndDiscard(port);
  ReleasePort(port);
  SetStatus(kCommOk);
}

void InitUartDriver() {
  static constexpr platform::InterruptHandler kEntries[kUartEntries] = {
      InterruptEntry<1>, InterruptEntry<2>, InterruptEntry<3>, InterruptEntry<4>,
      InterruptEntry<5>, InterruptEntry<6>, InterruptEntry<7>, InterruptEntry<8>,
  };
  for (uint8_t i = 0; i < kUartEntries; ++i) {
    g_entries[i] = kEntries[i];
    g_entry_in_use[i] = false;
  }
}

void BindUartEntries() {
  PortOps.OpenPortWithLine = UartOpenPortWithLine;
  PortOps.OpenPort = UartOpenPort;
  PortOps.ClosePort = UartClosePort;
  PortOps.SetLineParams = UartSetLineParams;
  PortOps.GetLineParams = UartGetLineParams;
  PortOps.SetModemLines = UartSetModemLines;
  PortOps.GetModemLines = UartGetModemLines;
  PortOps.ReadByte = UartReadByte;
  PortOps.PeekByte = UartPeekByte;
  PortOps.WriteByte = UartWriteByte;
  PortOps.KickTransmitter = UartKickTransmitter;
  PortOps.ByteAvailable = UartByteAvailable;
  PortOps.TransmitReady = UartTransmitReady;
  PortOps.SendLineBreak = UartSendLineBreak;
  PortOps.HookInterrupts = UartHookInterrupts;
  PortOps.UnhookInterrupts = UartUnhookInterrupts;
  PortOps.SaveUartState = UartSaveUartState;
  PortOps.RestoreUartState = UartRestoreUartState;
  PortOps.ReportError = CommonReportError;
  PortOps.ReadLineStatus = UartReadLineStatus;
  PortOps.ReadModemStatus = UartReadModemStatus;
  PortOps.SetHardwareFlow = UartSetHardwareFlow;
  PortOps.HardwareFlowState = UartHardwareFlowState;
  PortOps.GetBufferCounts = UartGetBufferCounts;
  PortOps.FlushBuffers = UartFlushBuffers;
  PortOps.SetPortResources = UartSetPortResources;
  PortOps.QueueBlock = nullptr;  // WriteBlock fills the ring itself
}

}  // namespace ports
