// One open serial port. The driver's open operation allocates the record and its close releases
// it; every field either driver does not use stays at its initial value.
//
// U marks fields only the UART driver uses, F those only the FOSSIL driver uses. Fields the UART
// interrupt handler writes (it runs on the hardware thread) are atomics; code outside the handler
// that moves a ring pointer together with its count still does so with interrupts disabled.
#pragma once

#include <atomic>
#include <cstdint>

namespace ports {

struct PortRecord;

// Called by ReportError with the hook's data and the code, which it may change.
using ErrorHookProc = void (*)(void* data, uint16_t& code);
// Asked during waits whether the user wants to stop.
using AbortCheckProc = bool (*)(PortRecord* port);
// The driver's close operation: releases everything and sets the pointer to null.
using ClosePortProc = void (*)(PortRecord*& port);

// Table: option bit => meaning. The defaults after open are 0x0077 (UART) and 0xA077 (FOSSIL).
inline constexpr uint16_t kOptionPartialWrites = 0x0004;     // write what fits, no room check
inline constexpr uint16_t kOptionRestoreUart = 0x0010;       // U: close writes SavedUart back
inline constexpr uint16_t kOptionDropLinesAtClose = 0x0020;  // U: close clears modem control
inline constexpr uint16_t kOptionRaiseLinesAtOpen = 0x0040;  // U: OpenPortWithLine raises DTR/RTS
inline constexpr uint16_t kOptionSecondController = 0x1000;  // U: IRQ on the second 8259; protected
inline constexpr uint16_t kOptionTransmitWait = 0x2000;      // F: send with function 01h
inline constexpr uint16_t kOptionExactRoom = 0x4000;         // F: report the driver's exact room
inline constexpr uint16_t kOptionRoomLessOne = 0x8000;       // F: an empty buffer shows size - 1
inline constexpr uint16_t kUartDefaultOptions = 0x0077;
inline constexpr uint16_t kFossilDefaultOptions = 0xA077;

inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;

// Modem status bits (the MSR layout) and modem control bits.
inline constexpr uint8_t kModemCts = 0x10;
inline constexpr uint8_t kModemDsr = 0x20;
inline constexpr uint8_t kModemCarrier = 0x80;
inline constexpr uint8_t kControlDtr = 0x01;
inline constexpr uint8_t kControlRts = 0x02;
inline constexpr uint8_t kControlOut2 = 0x08;

// The UART registers and the interrupt vector found at open, put back at close.
struct UartSaveArea {
  uint8_t InterruptEnable = 0;
  uint8_t ModemControl = 0;
  uint8_t LineControl = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t InterruptId = 0;  // kept only for a 16550A: bits 7..6 say whether the FIFO was on
  void (*Vector)() = nullptr;
};

struct PortRecord {
  uint16_t BaseAddress = 0;  // U
  uint16_t Options = 0;
  uint16_t InSize = 0;  // F: 65535
  std::atomic<uint16_t> InCount{0};
  uint16_t OutSize = 0;               // F: 65535
  std::atomic<uint16_t> OutCount{0};  // F: stays 0
  std::atomic<uint16_t> RxOverflows{0};
  uint16_t FlowHighWater = 0;
  uint16_t FlowLowWater = 0;
  uint32_t Baud = 0;
  uint8_t* InBuffer = nullptr;
  std::atomic<uint8_t*> InHead{nullptr};
  std::atomic<uint8_t*> InTail{nullptr};
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuffer = nullptr;
  std::atomic<uint8_t*> OutHead{nullptr};
  std::atomic<uint8_t*> OutTail{nullptr};
  uint8_t* OutEnd = nullptr;
  uint8_t ComNumber = 0;  // U: 0..7; F: the FOSSIL port number
  uint8_t IntVector = 0;
  uint8_t Irq = 0;
  uint8_t IerValue = 0;
  uint8_t RegistryIndex = 0;             // 1..36
  uint8_t IsrSlot = 0;                   // U: equals RegistryIndex
  std::atomic<uint8_t> ModemStatus{0};   // bit 7 carrier
  std::atomic<uint8_t> ModemControl{0};  // bit 0 DTR, bit 1 RTS, bit 3 OUT2
  std::atomic<uint8_t> LineStatus{0};
  uint8_t LineControl = 0;
  uint8_t SoftFlowOptions = 0;  // bit 0 receive XON/XOFF, bit 1 transmit XON/XOFF
  uint8_t XonChar = 0x11;
  uint8_t XoffChar = 0x13;
  std::atomic<uint8_t> BreakReceived{0};
  std::atomic<uint8_t> TxIdle{1};
  uint8_t InterruptTx = 0;
  std::atomic<uint8_t> Transmitting{0};
  uint8_t BlockWrite = 0;
  uint8_t Is8250B = 0;
  uint8_t Parity = kParityNone;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  std::atomic<uint8_t> LastRxByte{0};
  std::atomic<uint8_t> TxHeld{0};
  uint8_t TxFlowLevels = 0;
  uint8_t TxFlowMask = 0;
  uint8_t RxFlowLevels = 0;
  uint8_t RxFlowBits = 0;  // F: 1 while hardware flow control is on
  std::atomic<uint8_t> RxThrottled{0};
  uint8_t StripErrorClass = 0;  // set by the transfer layer: ReportError keeps only the condition
  ClosePortProc CloseProc = nullptr;
  ErrorHookProc ErrorHook = nullptr;
  void* ErrorHookData = nullptr;
  AbortCheckProc AbortCheck = nullptr;
  UartSaveArea SavedUart;
};

}  // namespace ports
