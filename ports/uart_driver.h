// The UART driver: PortOps entries that drive an 8250-family UART directly, with its own
// interrupt handler on the port's IRQ, a receive ring filled and a transmit ring drained at
// interrupt time, DTR/RTS receive throttling and CTS/DSR transmit holding. SelectUartDriver
// (ports/port_ops.h) binds the entries; the helpers below are the driver's own, used by the
// door's port set-up.
#pragma once

#include <cstdint>

#include "ports/port_record.h"

namespace ports {

// Where each COM number's UART is: base address, IRQ line and interrupt vector.
struct ComEntry {
  uint16_t Base;
  uint8_t Irq;
  uint8_t Vector;
};
inline constexpr uint8_t kComCount = 8;
extern ComEntry ComTable[kComCount];
// Which COM3/COM4 rows OpenPort copies into the table: 0 the PS/2 rows, 1 the standard rows,
// 2 (the initial value) whichever IsPs2Machine picks; anything else leaves the table alone
// (SetPortResources sets 3).
extern uint8_t ComTableMode;
inline constexpr uint8_t kComModePs2 = 0;
inline constexpr uint8_t kComModeStandard = 1;
inline constexpr uint8_t kComModeDetect = 2;
inline constexpr uint8_t kComModeFixed = 3;

// Table: UART type codes of DetectUartType.
inline constexpr uint8_t kUartNone = 0;
inline constexpr uint8_t kUart8250B = 1;   // no scratch register
inline constexpr uint8_t kUart16450 = 2;   // 8250A/16450: no FIFO
inline constexpr uint8_t kUart16550 = 3;   // FIFO flagged unusable
inline constexpr uint8_t kUart16550A = 4;  // working FIFO

// The UART type at `base`; with `probe`, first the plausibility tests of OpenPort (0 when they
// fail).
uint8_t DetectUartType(uint16_t base, bool probe);
// FIFO on with a receive trigger (below 4: 1 byte, below 8: 4, below 14: 8, else 14), or off.
void SetUartFifo(uint16_t base, bool enable, uint8_t trigger);
// A Micro Channel PS/2: the BIOS model byte and the system configuration table say so.
[[nodiscard]] bool IsPs2Machine();

// The driver's start-up: the interrupt entries recorded, their in-use flags cleared. The port
// layer's start-up runs it before binding.
void InitUartDriver();
// Puts the UART driver's entries into PortOps (all 26).
void BindUartEntries();

// The driver's entries, by name, for SelectUartDriver.
void UartOpenPortWithLine(PortRecord*& port, uint8_t com_number, uint32_t baud, uint8_t parity,
                          uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                          uint16_t options);
void UartOpenPort(PortRecord*& port, uint8_t com_number, uint16_t in_size, uint16_t out_size);
void UartClosePort(PortRecord*& port);

// Number of interrupt entries: one per UART port the registry can hold.
inline constexpr uint8_t kUartEntries = 8;

}  // namespace ports
