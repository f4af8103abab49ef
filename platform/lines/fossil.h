// The FOSSIL driver of this machine: interrupt 14h as revision 5 of the FOSSIL interface
// (FSC-0015) defines it, over the host lines of the COM ports (host_line.h). Port number 0 in
// DX is COM1, up to 32 for COM33.
//
// Functions: 00h line settings, 01h transmit with wait, 02h receive with wait, 03h status, 04h
// initialise, 05h deinitialise, 06h DTR, 07h timer tick facts, 08h wait for output, 09h purge
// output, 0Ah purge input, 0Bh transmit without wait, 0Ch peek, 0Fh flow control, 18h block
// read, 19h block write, 1Ah break, 1Bh driver information. Others leave the registers alone.
//
// The driver is installed by a static initialiser unless FLIPO_FOSSIL=0, so the door never
// learns that it exists: it only asks interrupt 14h. It runs on the door's thread, the only one
// that may call it; a thread of its own writes out output the door leaves behind. That thread
// sleeps while the door writes its own output out (as an idle door does before each wait): a
// write sets its alarm, and the door stops the alarm once nothing it wrote is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos/intr.h"

namespace platform {

inline constexpr uint16_t kFossilSignature = 0x1954;
inline constexpr uint8_t kFossilRevision = 5;
inline constexpr uint8_t kFossilMaxFunction = 0x1B;
inline constexpr uint16_t kFossilNoPort = 0x00FF;  // DX for "is a driver there?" with 04h
inline constexpr size_t kFossilBufferSize = 8192;
inline constexpr uint16_t kFossilInfoSize = 19;

// Status in AH (line status).
inline constexpr uint8_t kFossilDataReady = 0x01;
inline constexpr uint8_t kFossilOverrun = 0x02;
inline constexpr uint8_t kFossilRoom = 0x20;         // the output buffer can take a byte
inline constexpr uint8_t kFossilOutputEmpty = 0x40;  // and holds nothing
inline constexpr uint8_t kFossilTimeout = 0x80;      // 02h: no byte will come
// Status in AL (modem status).
inline constexpr uint8_t kFossilAlwaysSet = 0x08;
inline constexpr uint8_t kFossilCarrier = 0x80;

// Installs the service behind interrupt 14h unless FLIPO_FOSSIL=0. Idempotent.
void InstallFossilDriver();
// The service itself.
void FossilService(Registers& regs);
// The text the information block names the driver by.
const char* FossilIdentification();
// Why the last 04h on a port could not open its line (empty when it could).
std::string FossilLastError();

// For tests: every port closed without draining, the driver state forgotten.
void ResetFossilForTesting();
// For tests: how long output the door left behind waits for the driver's thread (0 or less:
// the usual 2 ms), and how many times that thread's alarm has rung so far.
void SetFossilUnattendedFlushForTesting(int millis);
uint64_t FossilFlusherRingsForTesting();

}  // namespace platform
