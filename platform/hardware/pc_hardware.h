// The PC's hardware as the door's serial driver sees it: the I/O port space (PortIn/PortOut)
// with the UARTs at the COM base addresses and the two 8259 controllers, the interrupt vectors,
// and the CPU's interrupt flag.
//
// Interrupts are real: a hardware thread moves bytes between the UARTs and their lines and, when
// a UART's enables and OUT2, the controller's mask and in-service state and the interrupt flag
// allow, acknowledges the controller and calls the handler in the vector, as the CPU would. The
// handler runs on that thread with interrupts off; code outside it that disables interrupts
// excludes it until the flag is restored, so the driver's interrupts-off sections mean what
// they mean on the machine.
//
// Wiring: COM1 0x3F8 IRQ 4, COM2 0x2F8 IRQ 3, COM3 0x3E8 IRQ 4, COM4 0x2E8 IRQ 3; on a PS/2
// (the machine profile's model byte) COM3 and COM4 answer at 0x3220 and 0x3228, both IRQ 3, and
// COM5-COM8 at 0x4220, 0x4228, 0x5220, 0x5228 on IRQ 3. Each UART's line is the FLIPO_COMn
// endpoint of its COM number, opened when the chip is first touched. FLIPO_LINE_PACE=1 paces
// every line at its UART's programmed bit rate.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hardware/uart16550.h"

namespace platform {

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// Interrupt vectors hold handler functions (null: the BIOS's default, which acknowledges the
// controller and masks the line).
using InterruptHandler = void (*)();
void SetInterruptVector(uint8_t vector, InterruptHandler handler);
InterruptHandler GetInterruptVector(uint8_t vector);

// The interrupt flag. Each thread of the host program is its own CPU context; the door runs on
// one, the hardware thread runs handlers on another with the flag clear.
bool InterruptsEnabled();
// CLI after remembering the flag (PUSHF; CLI): answers whether interrupts were on.
bool DisableInterrupts();
// POPF: interrupts come back on only if they were on before the matching disable.
void RestoreInterrupts(bool were_enabled);
void EnableInterrupts();

// Interrupts off for the guard's lifetime; the previous flag comes back afterwards.
class InterruptGuard {
 public:
  InterruptGuard() : were_enabled_(DisableInterrupts()) {}
  ~InterruptGuard() { RestoreInterrupts(were_enabled_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool were_enabled_;
};

// The controllers' I/O ports.
inline constexpr uint16_t kMasterPicCommand = 0x20;
inline constexpr uint16_t kMasterPicData = 0x21;
inline constexpr uint16_t kSlavePicCommand = 0xA0;
inline constexpr uint16_t kSlavePicData = 0xA1;
inline constexpr int kCascadeIrq = 2;

inline constexpr int kMaxUarts = 8;

// Where COMn (1..8) answers on this machine, and its IRQ; base 0 when the machine has none.
struct UartWiring {
  uint16_t base = 0;
  uint8_t irq = 0;
};
UartWiring ComWiring(int com);

// Machine set-up for tests and benchmarks. Each takes effect at once.
//
// Power-on state: controllers reset, vectors cleared, UARTs reset with the profile's wiring,
// lines closed (they reopen from FLIPO_COMn when next touched), pacing from FLIPO_LINE_PACE.
void ResetHardware();
// The chip on COMn's card, and its IRQ jumper.
void SetUartKind(int com, UartKind kind);
void SetUartIrq(int com, uint8_t irq);
// Puts `line` behind COMn instead of its FLIPO_COMn endpoint (null: no line at all).
void AttachUartLine(int com, std::unique_ptr<UartLine> line);
// The modem's CTS, DSR, RI, DCD on COMn: `mask` bits take `levels` (mask 0 gives them back).
void ForceModemInputs(int com, uint8_t mask, uint8_t levels);
// A byte arriving on COMn with line status error bits.
void InjectReceived(int com, uint8_t byte, uint8_t errors);
void SetLinePacing(bool on);
bool LinePacing();
// Stops the hardware thread and closes the lines (the platform's shutdown step does this).
void StopHardware();
// For tests: how long output an idle door's own interrupts left in the chips waits for the door
// to hand it over before the thread takes it (0 or less: the usual 2 ms), and how many of the
// hardware thread's sleeps have ended so far.
void SetHandOverDelayForTesting(int millis);
uint64_t HardwareSleepsEndedForTesting();

// Counts of port writes, for tests that check what a driver sent to the controllers.
struct PortWriteLog {
  uint16_t port;
  uint8_t value;
};
// Records every PortOut to `port` from now on (up to 256 entries); Take answers and clears.
void WatchPortWrites(uint16_t port);
int TakePortWrites(PortWriteLog* entries, int capacity);

}  // namespace platform
