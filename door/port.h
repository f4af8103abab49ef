// The caller's port: choosing the driver, opening the port on the caller's line and closing it,
// and the byte-level seam the door's output and input go through. Until a port is open, sends
// are dropped, reads find nothing and the carrier counts as present.
#pragma once

#include <cstdint>
#include <string>

#include "ports/port_record.h"

namespace transfer {
struct ProtocolRecord;
}  // namespace transfer

namespace door {

// The open port, or null.
extern ports::PortRecord* CallerPort;
// True from a successful open (result 0 or 1) until CloseCallerPort.
extern bool PortIsOpen;
// True when the FOSSIL driver was chosen.
extern bool UseFossil;
// The resource transfer's record; null until it makes one.
extern transfer::ProtocolRecord* TransferProtocol;

// Results of OpenCallerPort.
inline constexpr int16_t kPortOnline = 0;
inline constexpr int16_t kPortNoCarrier = 1;
inline constexpr int16_t kPortBadSize = -1;      // 8901
inline constexpr int16_t kPortNoMemory = -2;     // 8
inline constexpr int16_t kPortNoUart = -3;       // 8906
inline constexpr int16_t kPortNoFreeSlot = -4;   // 2900
inline constexpr int16_t kPortBadBaud = -5;      // 8903
inline constexpr int16_t kPortLineRefused = -6;  // 8900
inline constexpr int16_t kPortBadParity = -7;    // 8907
inline constexpr int16_t kPortDriverError = -8;  // any other status
inline constexpr int16_t kPortLocal = -10;       // "KB": nothing opened

// Opens the port the drop file names (Caller) with the node's settings (CurrentSetup), keeping
// the line settings the BBS left. On 0 or 1 copies the caller's name into `player_name`. Always
// ends with the multitasker detection.
[[nodiscard]] int16_t OpenCallerPort(std::string& player_name);
// Closes the port and gives the interrupt controller its usual order back.
void CloseCallerPort();
// True while the caller is still connected (always true while no port is open).
bool CarrierPresent();
// Whether a FOSSIL driver answers; with the node's force-FOSSIL flag set, true anyway after a
// warning on the local console.
[[nodiscard]] bool DetectFossil();

// The interrupt vector text a non-standard UART's IRQ gets; empty above 15.
const char* VectorTextForIrq(int32_t irq);

// The byte-level seam: room for one more byte, hand one byte over, a byte waiting, take it.
bool CallerTransmitReady();
void CallerWriteByte(uint8_t byte);
bool CallerByteAvailable();
uint8_t CallerReadByte();

}  // namespace door
