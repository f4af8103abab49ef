#include "ports/fossil_driver.h"

#include <cstring>

#include "ports/comm_status.h"
#include "ports/port_ops.h"
#include "support/status.h"

namespace ports {
namespace {

constexpr uint8_t kFossilInterrupt = 0x14;

// Information block (function 1Bh) offsets.
constexpr int kInfoInSize = 8;
constexpr int kInfoInFree = 10;
constexpr int kInfoOutSize = 12;
constexpr int kInfoOutFree = 14;
constexpr int kInfoRate = 18;

// Table: rate code => bit rate (codes 0 and 1 are the fast rates added after the original six).
constexpr uint32_t kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// Function 00h parity field: None 0, Odd 1, Even 3.
constexpr int kParityCode[3] = {0, 1, 3};

// One register block for every call, as the driver module of a DOS program keeps it: a register
// no call sets carries what the last call left there.
platform::Registers g_regs;

void CallPort(uint8_t com_number, uint8_t function) {
  // AX goes in as one word (the driver reads it whole): two byte stores there make the driver's
  // first load wait for both, several times a byte.
  g_regs.ax = static_cast<uint16_t>(function << 8 | g_regs.al());
  // The port number, sign-extended: 0 is COM1.
  g_regs.dx = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(com_number)));
  platform::Intr(kFossilInterrupt, g_regs);
}

void Call(const PortRecord* port, uint8_t function) {
  CallPort(port->ComNumber, function);
}

// Functions 01h and 03h answer the modem status in AL and the line status in AH. No interrupt
// handler shares a FOSSIL record, so plain stores do.
void TakeFullStatus(PortRecord* port) {
  port->ModemStatus.store(g_regs.al(), std::memory_order_relaxed);
  port->LineStatus.store(g_regs.ah(), std::memory_order_relaxed);
}

uint16_t Word(const uint8_t* info, int offset) {
  return static_cast<uint16_t>(info[offset] | (info[offset + 1] << 8));
}

void ReadDriverInfo(const PortRecord* port, uint8_t (&info)[kFossilInfoSize]) {
  // Whatever the driver leaves unfilled reads as 0xFF.
  std::memset(info, 0xFF, sizeof info);
  g_regs.cx = kFossilInfoSize;
  g_regs.es_di = info;
  Call(port, kFossilDriverInfo);
  g_regs.es_di = nullptr;  // the block lives on the caller's stack
}

uint8_t FossilReadLineStatus(PortRecord* port) {
  Call(port, kFossilStatus);
  TakeFullStatus(port);
  return port->LineStatus;
}

uint8_t FossilReadModemStatus(PortRecord* port) {
  Call(port, kFossilStatus);
  TakeFullStatus(port);
  return port->ModemStatus;
}

void FossilSetModemLines(PortRecord* port, bool dtr, bool rts) {
  support::SetCommStatus(kCommOk);
  g_regs.set_al(dtr ? 1 : 0);
  Call(port, kFossilSetDtr);
  // The driver has no call for RTS: it is only recorded.
  uint8_t control = port->ModemControl & ~(kControlDtr | kControlRts);
  if (dtr) control |= kControlDtr;
  if (rts) control |= kControlRts;
  port->ModemControl = control;
}

void FossilGetModemLines(PortRecord* port, bool& dtr, bool& rts) {
  ReportError(port, kCommNotSupported + kDataClass);
  dtr = true;
  rts = true;
}

void FossilPeekByte(PortRecord* port, uint8_t& byte, uint16_t index) {
  support::SetCommStatus(kCommOk);
  byte = 0xFF;
  // The driver can show only the next byte.
  if (index != 1) {
    ReportError(port, kCommBadArgument + kDataClass);
    return;
  }
  Call(port, kFossilPeek);
  if (g_regs.ah() == 0xFF) {
    ReportError(port, kCommNoData + kDataClass);
    return;
  }
  support::SetCommStatus(kCommOk);
  port->LineStatus = g_regs.ah();
  byte = g_regs.al();
}

void FossilSendLineBreak(PortRecord* port) {
  ReportError(port, kCommNotSupported + kDataClass);
}

// The driver hooks its own interrupts and keeps the chip: nothing to do.
void FossilHookInterrupts(PortRecord*, bool) {}
void FossilUnhookInterrupts(PortRecord*, bool) {}
void FossilSaveUartState(PortRecord*, UartSaveArea&) {}
void FossilRestoreUartState(PortRecord*, UartSaveArea&) {}

uint8_t FossilHardwareFlowState(PortRecord* port) {
  return port->RxFlowBits == 1 ? 1 : 0;
}

void FossilFlushBuffers(PortRecord* port, bool flush_input, bool flush_output) {
  support::SetCommStatus(kCommOk);
  if (flush_input) Call(port, kFossilPurgeInput);
  if (flush_output) Call(port, kFossilPurgeOutput);
}

void FossilSetPortResources(uint8_t, uint16_t, uint8_t, uint8_t) {
  // No record is involved, so there is no error hook to call.
  support::SetCommStatus(kCommNotSupported + kDataClass);
}

// Gives up a record that never became a usable port; the driver stays initialised.
void Discard(PortRecord*& port) {
  uint8_t index = port->RegistryIndex;
  ReleasePortRecord(port);
  ClearRegistryEntry(index);
}

}  // namespace

int RateCode(uint32_t baud) {
  for (int code = 0; code < 8; ++code)
    if (kRates[code] / 10 == baud / 10) return code;
  return -1;
}

uint32_t RateOfCode(uint8_t code) {
  return kRates[code & 7];
}

void FossilOpenPort(PortRecord*& port, uint8_t com_number, uint16_t, uint16_t) {
  support::SetCommStatus(kCommOk);
  port = nullptr;
  g_regs.bx = 0;
  CallPort(com_number, kFossilInitialise);
  if (g_regs.ax != kFossilSignature) {
    support::SetCommStatus(kCommNoFossil);
    return;
  }
  if (!AllocatePortRecord(port)) {
    support::SetCommStatus(kCommNoMemory);
    return;
  }
  uint8_t index = TakeRegistryIndex(port, kFirstFossilIndex, kRegistrySize);
  if (index == 0) {
    ReleasePortRecord(port);
    support::SetCommStatus(kCommNoFreeSlot);
    return;
  }
  // The record is new: what its initialisers give (port_record.h) is not set again here.
  PortRecord& p = *port;
  p.ComNumber = com_number;
  p.RegistryIndex = index;
  p.Options = kFossilDefaultOptions;
  p.InSize = 65535;
  p.OutSize = 65535;
  p.CloseProc = FossilClosePort;
  p.ErrorHook = DoNothingErrorHook;
  p.AbortCheck = NeverAbort;
  FossilGetLineParams(port, p.Baud, p.Parity, p.DataBits, p.StopBits, true);
}

void FossilOpenPortWithLine(PortRecord*& port, uint8_t com_number, uint32_t baud, uint8_t parity,
                            uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                            uint16_t out_size, uint16_t options) {
  FossilOpenPort(port, com_number, in_size, out_size);
  if (port == nullptr) return;
  FossilSetLineParams(port, baud, parity, data_bits, stop_bits);
  if (support::GetCommStatus() != kCommOk) {
    Discard(port);
    return;
  }
  port->Options = static_cast<uint16_t>((options & ~kOptionSecondController) |
                                        (port->Options & kOptionSecondController));
}

void FossilClosePort(PortRecord*& port) {
  support::SetCommStatus(kCommOk);
  if (port == nullptr) return;
  Call(port, kFossilDeinitialise);
  uint8_t index = port->RegistryIndex;
  ReleasePortRecord(port);
  ClearRegistryEntry(index);
  support::SetCommStatus(kCommOk);
}

void FossilSetLineParams(PortRecord* port, uint32_t baud, uint8_t parity, uint8_t data_bits,
                         uint8_t stop_bits) {
  support::SetCommStatus(kCommOk);
  int code;
  if (baud == 0) {
    code = RateCode(port->Baud);
    if (code < 0) code = 0;
  } else {
    code = RateCode(baud);
    if (code < 0) {
      ReportError(port, kCommBadBaud);
      return;
    }
  }
  if (parity > kParityEven) {
    ReportError(port, kCommBadParity);
    return;
  }
  g_regs.set_al(static_cast<uint8_t>(code * 32 + kParityCode[parity] * 8 + (stop_bits - 1) * 4 +
                                     (data_bits - 5)));
  const uint16_t sent = g_regs.ax & 0x00FF;  // AH is the function number, 0
  Call(port, kFossilSetLine);
  if (g_regs.ax == sent) {
    // The registers came back as they went: nothing answered, or the driver refused.
    ReportError(port, kCommLineRefused);
    return;
  }
  if (baud != 0) port->Baud = baud;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
}

void FossilGetLineParams(PortRecord* port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                         uint8_t& stop_bits, bool from_hardware) {
  support::SetCommStatus(kCommOk);
  if (!from_hardware) {
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  uint8_t info[kFossilInfoSize];
  ReadDriverInfo(port, info);
  // The driver tells only its rate; the door's lines are 8N1.
  baud = RateOfCode(static_cast<uint8_t>(info[kInfoRate] >> 5));
  parity = kParityNone;
  data_bits = 8;
  stop_bits = 1;
}

bool FossilByteAvailable(PortRecord* port) {
  Call(port, kFossilStatus);
  TakeFullStatus(port);
  return g_regs.ah() & kFossilDataReady;
}

bool FossilTransmitReady(PortRecord* port) {
  Call(port, kFossilStatus);
  TakeFullStatus(port);
  return g_regs.ah() & kFossilRoom;
}

void FossilReadByte(PortRecord* port, uint8_t& byte) {
  support::SetCommStatus(kCommOk);
  byte = 0xFF;
  if (!FossilByteAvailable(port)) {
    ReportError(port, kCommNoData + kDataClass);
    return;
  }
  Call(port, kFossilReceiveWait);
  // A driver that gave up waiting sets the time-out bit 7 of AH (some set the low three bits
  // instead); AL is then no byte at all.
  uint8_t ah = g_regs.ah();
  if ((ah & kFossilTimedOut) || (ah & 7) == 7) {
    ReportError(port, kCommTimeout + kDataClass);
    return;
  }
  byte = g_regs.al();
  port->LineStatus = ah;
}

void FossilWriteByte(PortRecord* port, uint8_t byte) {
  support::SetCommStatus(kCommOk);
  g_regs.set_al(byte);
  if (port->Options & kOptionTransmitWait) {
    Call(port, kFossilTransmitWait);
    TakeFullStatus(port);
    return;
  }
  Call(port, kFossilTransmitNoWait);
  if (g_regs.ax == 0) ReportError(port, kCommBufferFull + kDataClass);
}

// Function 19h: the driver takes what fits of the block in one call (AX answers how much). The
// status the byte path would have left (01h answers the line and modem status with each byte)
// is read once after the block.
void FossilQueueBlock(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& taken) {
  support::SetCommStatus(kCommOk);
  g_regs.cx = length;
  g_regs.es_di = const_cast<uint8_t*>(buffer);
  Call(port, kFossilWriteBlock);
  g_regs.es_di = nullptr;  // the block is the caller's
  taken = g_regs.ax;
  if (port->Options & kOptionTransmitWait) {
    Call(port, kFossilStatus);
    TakeFullStatus(port);
  }
}

void FossilSetHardwareFlow(PortRecord* port, bool enable, uint16_t, uint16_t,
                           uint16_t flow_options) {
  support::SetCommStatus(kCommOk);
  // The driver applies its own thresholds; only the XON/XOFF choice travels with the call.
  uint8_t soft = 0;
  if (port->SoftFlowOptions & 0x02) soft |= 0x01;  // obey XON/XOFF on transmit
  if (port->SoftFlowOptions & 0x01) soft |= 0x08;  // send XON/XOFF on receive
  if (!enable) {
    g_regs.set_al(soft);
    Call(port, kFossilFlowControl);
    port->RxFlowBits = 0;
    return;
  }
  // The driver knows only CTS/RTS together.
  if (!(flow_options & 0x08) || !(flow_options & 0x02)) {
    ReportError(port, kCommBadArgument);
    return;
  }
  g_regs.set_al(static_cast<uint8_t>(0x02 | soft));
  Call(port, kFossilFlowControl);
  port->RxFlowBits = 1;
}

void FossilGetBufferCounts(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                           uint16_t& in_used, uint16_t& out_used) {
  uint8_t info[kFossilInfoSize];
  ReadDriverInfo(port, info);
  const uint16_t in_size = Word(info, kInfoInSize);
  const uint16_t in_left = Word(info, kInfoInFree);
  const uint16_t out_size = Word(info, kInfoOutSize);
  const uint16_t out_left = Word(info, kInfoOutFree);
  const bool less_one = port->Options & kOptionRoomLessOne;

  in_free = in_left;
  in_used = static_cast<uint16_t>(in_size - in_left);
  if (port->Options & kOptionExactRoom) {
    out_free = (less_one && out_left == out_size - 1) ? out_size : out_left;
  } else {
    // Coarse mode: all the room there is once the buffer is more than 90% free, else none.
    out_free = (out_size != 0 && uint32_t{out_left} * 100 / out_size > 90) ? 65535 : 0;
  }
  out_used = static_cast<uint16_t>(out_size - out_left);
  if (less_one && out_used == 1) out_used = 0;
}

void SelectFossilDriver() {
  const auto kick = PortOps.KickTransmitter;
  PortOps = PortOperations{
      FossilOpenPortWithLine,
      FossilOpenPort,
      FossilClosePort,
      FossilSetLineParams,
      FossilGetLineParams,
      FossilSetModemLines,
      FossilGetModemLines,
      FossilReadByte,
      FossilPeekByte,
      FossilWriteByte,
      kick,
      FossilByteAvailable,
      FossilTransmitReady,
      FossilSendLineBreak,
      FossilHookInterrupts,
      FossilUnhookInterrupts,
      FossilSaveUartState,
      FossilRestoreUartState,
      CommonReportError,
      FossilReadLineStatus,
      FossilReadModemStatus,
      FossilSetHardwareFlow,
      FossilHardwareFlowState,
      FossilGetBufferCounts,
      FossilFlushBuffers,
      FossilSetPortResources,
      FossilQueueBlock,
  };
}

}  // namespace ports
