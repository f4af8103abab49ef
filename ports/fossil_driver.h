// The FOSSIL driver's PortOps entries. Every entry reaches the driver through interrupt 14h with
// the register conventions of the FOSSIL standard (revision 5 functions); the driver owns the
// hardware, its buffers and the interrupt handling, and this side only calls it. SelectFossilDriver
// (ports/port_ops.h) binds these.
#pragma once

#include <cstdint>

#include "platform/dos/intr.h"
#include "ports/port_record.h"

namespace ports {

// Interrupt 14h functions.
inline constexpr uint8_t kFossilSetLine = 0x00;
inline constexpr uint8_t kFossilTransmitWait = 0x01;
inline constexpr uint8_t kFossilReceiveWait = 0x02;
inline constexpr uint8_t kFossilStatus = 0x03;
inline constexpr uint8_t kFossilInitialise = 0x04;
inline constexpr uint8_t kFossilDeinitialise = 0x05;
inline constexpr uint8_t kFossilSetDtr = 0x06;
inline constexpr uint8_t kFossilPurgeOutput = 0x09;
inline constexpr uint8_t kFossilPurgeInput = 0x0A;
inline constexpr uint8_t kFossilTransmitNoWait = 0x0B;
inline constexpr uint8_t kFossilPeek = 0x0C;
inline constexpr uint8_t kFossilFlowControl = 0x0F;
inline constexpr uint8_t kFossilWriteBlock = 0x19;
inline constexpr uint8_t kFossilDriverInfo = 0x1B;

// The answer of function 04h when a driver is there.
inline constexpr uint16_t kFossilSignature = 0x1954;
// Size of the driver information block of function 1Bh.
inline constexpr uint16_t kFossilInfoSize = 21;

// Status bits of functions 01h and 03h: AH the line, AL the modem.
inline constexpr uint8_t kFossilDataReady = 0x01;  // AH
inline constexpr uint8_t kFossilRoom = 0x20;       // AH: room in the output buffer
inline constexpr uint8_t kFossilTimedOut = 0x80;   // AH after a receive or transmit with wait

// The rate code of bits 7..5 of function 00h and of information byte 18 for a bit rate, or -1
// when the driver has none; and the rate of a code.
int RateCode(uint32_t baud);
uint32_t RateOfCode(uint8_t code);

void FossilOpenPortWithLine(PortRecord*& port, uint8_t com_number, uint32_t baud, uint8_t parity,
                            uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                            uint16_t out_size, uint16_t options);
void FossilOpenPort(PortRecord*& port, uint8_t com_number, uint16_t in_size, uint16_t out_size);
void FossilClosePort(PortRecord*& port);
void FossilSetLineParams(PortRecord* port, uint32_t baud, uint8_t parity, uint8_t data_bits,
                         uint8_t stop_bits);
void FossilGetLineParams(PortRecord* port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                         uint8_t& stop_bits, bool from_hardware);
void FossilReadByte(PortRecord* port, uint8_t& byte);
void FossilWriteByte(PortRecord* port, uint8_t byte);
[[nodiscard]] bool FossilByteAvailable(PortRecord* port);
[[nodiscard]] bool FossilTransmitReady(PortRecord* port);
void FossilGetBufferCounts(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                           uint16_t& in_used, uint16_t& out_used);
void FossilSetHardwareFlow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                           uint16_t flow_options);

}  // namespace ports
