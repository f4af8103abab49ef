// The 8250-family UART's programming interface: register offsets from the base address and the
// bits of each register, as the datasheets give them. The chip model (uart16550.h) and the
// door's UART driver (ports/uart_driver.cpp) both read this one map.
#pragma once

#include <cstdint>

namespace platform {

// Table: register offsets from the base address.
inline constexpr uint8_t kUartData = 0;             // RBR read / THR write; DLL with DLAB
inline constexpr uint8_t kUartInterruptEnable = 1;  // IER; DLM with DLAB
inline constexpr uint8_t kUartInterruptId = 2;      // IIR read / FCR write
inline constexpr uint8_t kUartLineControl = 3;      // LCR
inline constexpr uint8_t kUartModemControl = 4;     // MCR
inline constexpr uint8_t kUartLineStatus = 5;       // LSR
inline constexpr uint8_t kUartModemStatus = 6;      // MSR
inline constexpr uint8_t kUartScratch = 7;          // SCR (absent on the 8250B)
inline constexpr uint8_t kUartRegisterCount = 8;

// IER
inline constexpr uint8_t kIerReceivedData = 0x01;   // ERBFI: data ready / FIFO trigger / timeout
inline constexpr uint8_t kIerTransmitEmpty = 0x02;  // ETBEI: holding register empty
inline constexpr uint8_t kIerLineStatus = 0x04;     // ELSI: overrun, parity, framing, break
inline constexpr uint8_t kIerModemStatus = 0x08;    // EDSSI: any modem status delta
inline constexpr uint8_t kIerWritable = 0x0F;       // bits 7..4 always read 0

// IIR
inline constexpr uint8_t kIirNoInterrupt = 0x01;  // bit 0 set: nothing pending
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirTransmitEmpty = 0x02;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirCharacterTimeout = 0x0C;  // FIFO mode only
inline constexpr uint8_t kIirFifoUnusable = 0x80;      // 16550: FIFO on, but not to be trusted
inline constexpr uint8_t kIirFifoEnabled = 0xC0;       // 16550A: FIFO on and working

// FCR
inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrClearReceive = 0x02;
inline constexpr uint8_t kFcrClearTransmit = 0x04;
inline constexpr uint8_t kFcrDmaMode = 0x08;
inline constexpr uint8_t kFcrTriggerMask = 0xC0;  // 00 1 byte, 01 4, 10 8, 11 14

// LCR
inline constexpr uint8_t kLcrWordLengthMask = 0x03;  // 5 + value data bits
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDivisorLatch = 0x80;  // DLAB

// MCR
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;  // on a PC: gates the chip's interrupt onto its IRQ
inline constexpr uint8_t kMcrLoopback = 0x10;
inline constexpr uint8_t kMcrWritable = 0x1F;  // bits 7..5 always read 0

// LSR
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrTransmitHoldingEmpty = 0x20;  // THRE
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;      // TEMT: holding and shift register
inline constexpr uint8_t kLsrFifoError = 0x80;             // an error byte is in the FIFO
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

// MSR
inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRing = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrDeltas = 0x0F;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRing = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;

}  // namespace platform
