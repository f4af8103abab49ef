// ZMODEM at the byte level: headers and data subpackets built, escaped, checked and written to
// the port, and headers from the receiver recognised one byte at a time without ever blocking.
//
// The header parser is a small unit of its own (ParseHeaderByte): a byte goes in, and the
// answer is "need more", "a header", "garbage" or "the peer cancelled"; it does no I/O and its
// state lives in the sender, so a header may arrive across any number of steps.
// ReceiveHeaderStep feeds it the bytes waiting at the port and turns the answer into the status
// word. All output goes through the port's WriteByte, WriteString and WriteBlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/zmodem_sender.h"

namespace transfer {

// Table: protocol constant => byte.
inline constexpr uint8_t kZpad = 0x2A;  // '*', header lead-in
inline constexpr uint8_t kZdle = 0x18;  // escape; also CAN
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kZbin = 0x41;    // binary header, CRC-16
inline constexpr uint8_t kZhex = 0x42;    // hex header
inline constexpr uint8_t kZbin32 = 0x43;  // binary header, CRC-32
inline constexpr uint8_t kZcrce = 0x68;   // end of frame
inline constexpr uint8_t kZcrcg = 0x69;   // go on, no answer wanted
inline constexpr uint8_t kZcrcq = 0x6A;   // go on, ZACK wanted
inline constexpr uint8_t kZcrcw = 0x6B;   // wait for ZACK
inline constexpr uint8_t kZrub0 = 0x6C;   // escaped 0x7F
inline constexpr uint8_t kZrub1 = 0x6D;   // escaped 0xFF
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;

// Table: frame type => number.
inline constexpr uint8_t kZrqinit = 0;
inline constexpr uint8_t kZrinit = 1;
inline constexpr uint8_t kZack = 3;
inline constexpr uint8_t kZfile = 4;
inline constexpr uint8_t kZskip = 5;
inline constexpr uint8_t kZnak = 6;
inline constexpr uint8_t kZabort = 7;
inline constexpr uint8_t kZfin = 8;
inline constexpr uint8_t kZrpos = 9;
inline constexpr uint8_t kZdata = 10;
inline constexpr uint8_t kZeof = 11;
inline constexpr uint8_t kZcrc = 13;
inline constexpr uint8_t kZchallenge = 14;
inline constexpr uint8_t kZcan = 16;
inline constexpr uint8_t kZcommand = 18;

// ZRINIT capability flags (ZF0).
inline constexpr uint8_t kCanFc32 = 0x20;
inline constexpr uint8_t kEscCtl = 0x40;

// Header parser states.
inline constexpr uint8_t kHuntPad = 0;
inline constexpr uint8_t kHuntPads = 1;
inline constexpr uint8_t kHuntKind = 2;
inline constexpr uint8_t kBinary16 = 3;
inline constexpr uint8_t kBinary32 = 4;
inline constexpr uint8_t kHexHeader = 5;
inline constexpr uint8_t kHeaderComplete = 6;

inline constexpr uint8_t kCancelRun = 5;  // CANs in a row that end the transfer

// Runs a block through the CRC-32 register, eight bytes a round (callers start with 0xFFFFFFFF).
uint32_t UpdateCrc32Run(const uint8_t* data, size_t length, uint32_t crc);

// CRC of the frame being built or checked, by FrameUsesCrc32.
void UpdateFrameCrc(ZmodemSender& sender, uint8_t byte);
void SendFrameCrc(ZmodemSender& sender);
[[nodiscard]] bool FrameCrcGood(ZmodemSender& sender);

// The escaped form of a byte (1 or 2 bytes in `text`); answers the length. LastSent follows.
uint8_t EscapeByte(ZmodemSender& sender, uint8_t byte, uint8_t text[2]);
void PutEscaped(ZmodemSender& sender, uint8_t byte);

void SendHexHeader(ZmodemSender& sender, uint8_t type);
void SendBinaryHeader(ZmodemSender& sender, uint8_t type);
// Escapes `length` data bytes into WorkBuffer and runs them through the CRC; writes nothing.
void BuildSubpacket(ZmodemSender& sender, const uint8_t* buffer, uint16_t length);
// Adds the frame end and the CRC after the escaped data and writes it all as one block; advances
// the counters.
void FinishSubpacket(ZmodemSender& sender);
void SendAttention(ZmodemSender& sender);

enum class ParseOutcome : uint8_t {
  NeedMore,   // nothing complete yet
  Header,     // RxHeaderType and RxHeaderData hold a header whose CRC checked
  Garbled,    // a header failed its check (or held a frame end); the parser hunts again
  Cancelled,  // five CANs in a row
};
ParseOutcome ParseHeaderByte(ZmodemSender& sender, uint8_t byte);

// Feeds the waiting bytes to the parser: leaves 9937 (a header), 9938 (nothing complete yet),
// 9915 through ReportError (garbled, ErrorCount + 1) or 9902 (cancelled by the peer). Reads at
// most `budget` bytes, so a receiver that floods the line cannot hold the caller's loop.
void ReceiveHeaderStep(ZmodemSender& sender, uint32_t budget = 4096);

// The 32-bit position or value of a header, ZP0 least significant.
uint32_t HeaderValue(const uint8_t data[4]);
void SetHeaderValue(uint8_t data[4], uint32_t value);

}  // namespace transfer
