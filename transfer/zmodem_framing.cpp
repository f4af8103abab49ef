#include "transfer/zmodem_framing.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FLIPO_CRC32_FOLDING 1
#endif

#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "ports/tick_timer.h"
#include "support/crc.h"
#include "support/status.h"

namespace transfer {
namespace {

constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
constexpr uint16_t kGarbledReport = 19915;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr uint8_t kAttentionBreak = 0xDD;
constexpr uint8_t kAttentionPause = 0xDE;
constexpr int32_t kAttentionPauseTicks = 18;

// Table: byte => needs a ZDLE in front (index 0: plain rules, 1: every control escaped). The
// carriage return after an at sign depends on the byte before it and is decided separately.
constexpr std::array<std::array<bool, 256>, 2> MakeEscapeTable() {
  std::array<std::array<bool, 256>, 2> table{};
  for (int controls = 0; controls < 2; ++controls) {
    for (int b = 0; b < 256; ++b) {
      bool escape = false;
      if (controls && (b & 0x60) == 0) {
        escape = true;
      } else if ((b & 0x11) != 0) {
        escape =
            b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93;
      }
      table[static_cast<size_t>(controls)][static_cast<size_t>(b)] = escape;
    }
  }
  return table;
}
constexpr auto kEscapeTable = MakeEscapeTable();
static_assert(kEscapeTable[0][0x18] && kEscapeTable[0][0x91] && !kEscapeTable[0][0x0D]);
static_assert(kEscapeTable[1][0x01] && kEscapeTable[1][0x81] && !kEscapeTable[1][0x20]);

// Table: byte => what the subpacket builder does with it (index as above). Plain bytes are
// copied in runs; a carriage return waits for the byte before it to be known.
enum : uint8_t { kCopy = 0, kEscape = 1, kMaybeEscape = 2 };
constexpr std::array<std::array<uint8_t, 256>, 2> MakeByteClassTable() {
  std::array<std::array<uint8_t, 256>, 2> table{};
  for (size_t controls = 0; controls < 2; ++controls) {
    for (size_t b = 0; b < 256; ++b) {
      uint8_t kind = kCopy;
      if (kEscapeTable[controls][b]) {
        kind = kEscape;
      } else if ((b & 0x7F) == 0x0D) {
        kind = kMaybeEscape;
      }
      table[controls][b] = kind;
    }
  }
  return table;
}
constexpr auto kByteClass = MakeByteClassTable();
static_assert(kByteClass[0][0x0D] == kMaybeEscape && kByteClass[1][0x0D] == kEscape);
static_assert(kByteClass[0][0x8D] == kMaybeEscape && kByteClass[0][0x40] == kCopy);

// Table: slice => CRC-32 step of a byte followed by that many zero bytes, so that eight bytes
// go through the register with eight independent lookups instead of a chain of eight.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = support::kCrc32Table;
  for (size_t k = 1; k < 8; ++k) {
    for (size_t n = 0; n < 256; ++n) {
      uint32_t prev = slices[k - 1][n];
      slices[k][n] = (prev >> 8) ^ support::kCrc32Table[prev & 0xFF];
    }
  }
  return slices;
}
constexpr auto kCrc32Slices = MakeCrc32Slices();

uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool NeedsEscape(uint8_t escape_controls, uint8_t last_sent, uint8_t b) {
  if (kEscapeTable[escape_controls ? 1 : 0][b]) return true;
  // On some packet-switched networks '@' followed by CR calls up the network's own prompt.
  return (b & 0x7F) == 0x0D && (last_sent & 0x7F) == 0x40;
}

ports::PortRecord* PortOf(ZmodemSender& sender) {
  return sender.Protocol->Port;
}

void AppendHex(std::string& text, uint8_t b) {
  text.push_back(kHexDigits[b >> 4]);
  text.push_back(kHexDigits[b & 0x0F]);
}

uint8_t HexDigitValue(uint8_t c) {
  for (uint8_t i = 0; i < 16; ++i) {
    if (static_cast<uint8_t>(kHexDigits[i]) == c) return i;
  }
  return 0;
}

// The receive side's CRC register, apart from the one of the frame being built.
void UpdateRxCrc(ZmodemSender& sender, uint8_t b) {
  if (sender.RxUsesCrc32) {
    sender.RxCrc = support::UpdateCrc32(b, sender.RxCrc);
  } else {
    sender.RxCrc = support::UpdateCrc16(b, static_cast<uint16_t>(sender.RxCrc));
  }
}

bool RxCrcGood(ZmodemSender& sender) {
  if (sender.RxUsesCrc32) return sender.RxCrc == kCrc32Residue;
  UpdateRxCrc(sender, 0);
  UpdateRxCrc(sender, 0);
  return (sender.RxCrc & 0xFFFF) == 0;
}

bool CountCan(ZmodemSender& sender, uint8_t b) {
  if (b != kCan) {
    sender.CanCount = 0;
    return false;
  }
  if (sender.CanCount < 255) ++sender.CanCount;
  return sender.CanCount >= kCancelRun;
}

// One byte of the header body (type, four data bytes, CRC) at index `index`.
ParseOutcome TakeHeaderByte(ZmodemSender& sender, uint8_t& index, uint8_t value, uint8_t last) {
  if (index == 0) sender.RxHeaderType = value;
  if (index >= 1 && index <= 4) sender.RxHeaderData[index - 1] = value;
  UpdateRxCrc(sender, value);
  if (index++ < last) return ParseOutcome::NeedMore;
  if (!RxCrcGood(sender)) {
    sender.HeaderState = kHuntPad;
    return ParseOutcome::Garbled;
  }
  sender.HeaderState = kHeaderComplete;
  sender.LastHeaderType = sender.RxHeaderType;
  return ParseOutcome::Header;
}

ParseOutcome HuntByte(ZmodemSender& sender, uint8_t b) {
  if (b == kXon || b == kXoff) return ParseOutcome::NeedMore;
  b &= 0x7F;
  if (CountCan(sender, b)) return ParseOutcome::Cancelled;
  switch (sender.HeaderState) {
    case kHuntPad:
      if (b == kZpad) sender.HeaderState = kHuntPads;
      break;
    case kHuntPads:
      if (b == kZdle) {
        sender.HeaderState = kHuntKind;
      } else if (b != kZpad) {
        sender.HeaderState = kHuntPad;
      }
      break;
    default:
      if (b == kZbin || b == kZbin32) {
        sender.LastWasHex = 0;
        sender.HeaderState = b == kZbin ? kBinary16 : kBinary32;
        sender.BinIndex = 0;
        sender.ZdlePending = 0;
        sender.FlowCharSeen = 0;
      } else if (b == kZhex) {
        sender.LastWasHex = 1;
        sender.HeaderState = kHexHeader;
        sender.HexIndex = 0;
        sender.HexHalfPending = 0;
      } else {
        sender.HeaderState = kHuntPad;
      }
      break;
  }
  return ParseOutcome::NeedMore;
}

ParseOutcome BinaryByte(ZmodemSender& sender, uint8_t b) {
  uint8_t value = b;
  if (sender.ZdlePending) {
    sender.ZdlePending = 0;
    if (b == kCan) {
      if (CountCan(sender, b)) return ParseOutcome::Cancelled;
    } else {
      sender.CanCount = 0;
      if (b >= kZcrce && b <= kZcrcw) {
        // A frame end has no place inside a header: the header is lost, so say so now rather
        // than let its remaining bytes be read as another header's.
        sender.HeaderState = kHuntPad;
        return ParseOutcome::Garbled;
      }
      if (b == kZrub0) {
        value = 0x7F;
      } else if (b == kZrub1) {
        value = 0xFF;
      } else {
        value = static_cast<uint8_t>(b ^ 0x40);
      }
    }
  } else if (b == kXon || b == kXoff || b == (kXon | 0x80) || b == (kXoff | 0x80)) {
    sender.FlowCharSeen = 1;
    return ParseOutcome::NeedMore;
  } else if (b == kZdle) {
    if (CountCan(sender, b)) return ParseOutcome::Cancelled;
    sender.ZdlePending = 1;
    return ParseOutcome::NeedMore;
  } else {
    sender.CanCount = 0;
  }
  sender.FlowCharSeen = 0;
  if (sender.BinIndex == 0) {
    sender.RxUsesCrc32 = sender.HeaderState == kBinary32 ? 1 : 0;
    sender.RxCrc = sender.RxUsesCrc32 ? 0xFFFFFFFFu : 0;
  }
  return TakeHeaderByte(sender, sender.BinIndex, value, sender.RxUsesCrc32 ? 8 : 6);
}

ParseOutcome HexByte(ZmodemSender& sender, uint8_t b) {
  if (CountCan(sender, b)) return ParseOutcome::Cancelled;
  uint8_t digit = HexDigitValue(b);
  if (!sender.HexHalfPending) {
    sender.HexHigh = static_cast<uint8_t>(digit << 4);
    sender.HexHalfPending = 1;
    return ParseOutcome::NeedMore;
  }
  sender.HexHalfPending = 0;
  if (sender.HexIndex == 0) {
    sender.RxUsesCrc32 = 0;
    sender.RxCrc = 0;
  }
  return TakeHeaderByte(sender, sender.HexIndex, static_cast<uint8_t>(sender.HexHigh | digit), 6);
}

}  // namespace

#if defined(FLIPO_CRC32_FOLDING)
namespace {

// CRC-32 by carry-less multiplication: four 128-bit lanes are folded forward over the data 64
// bytes a round, then into one lane, which is reduced to 32 bits (a Barrett reduction). The
// constants are powers of x modulo the bit-reflected polynomial 0xEDB88320, one pair for each
// distance a fold moves a lane (512 and 128 bits), one for the last 32 bits, and the quotient
// floor(x^64 / P) beside P itself for the reduction. `length` is at least 64 and a multiple of 16.
#define FLIPO_CARRYLESS __attribute__((target("pclmul")))

FLIPO_CARRYLESS inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x moved forward by the distance k stands for, with the next 16 bytes added.
FLIPO_CARRYLESS inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

FLIPO_CARRYLESS uint32_t Crc32Folded(const uint8_t* data, size_t length, uint32_t crc) {
  const __m128i fold64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i last32 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load16(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load16(data + 16), x3 = Load16(data + 32), x4 = Load16(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x1 = Fold(x1, fold64, Load16(data));
    x2 = Fold(x2, fold64, Load16(data + 16));
    x3 = Fold(x3, fold64, Load16(data + 32));
    x4 = Fold(x4, fold64, Load16(data + 48));
  }
  x1 = Fold(Fold(Fold(x1, fold16, x2), fold16, x3), fold16, x4);
  for (; length >= 16; data += 16, length -= 16) x1 = Fold(x1, fold16, Load16(data));
  // 128 bits to 64, then to 32 (both add 32 zero bits, which the reduction takes back out).
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold16, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), last32, 0x00));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, barrett, 0x00));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// Asked during the program's start, possibly before the runtime's own look at the processor:
// the look is made here first. A CRC worked out before this is set uses the tables.
const bool kHaveCarrylessMultiply = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") != 0;
}();

}  // namespace
#endif

uint32_t UpdateCrc32Run(const uint8_t* data, size_t length, uint32_t crc) {
#if defined(FLIPO_CRC32_FOLDING)
  if (length >= 64 && kHaveCarrylessMultiply) {
    const size_t folded = length & ~size_t{15};
    crc = Crc32Folded(data, folded, crc);
    data += folded;
    length -= folded;
  }
#endif
  const auto& t = kCrc32Slices;
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t one = LoadLittle32(data) ^ crc;
    uint32_t two = LoadLittle32(data + 4);
    crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
          t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
  }
  for (; length > 0; ++data, --length) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc;
}

void UpdateFrameCrc(ZmodemSender& sender, uint8_t byte) {
  uint32_t& crc = sender.Protocol->Crc;
  if (sender.FrameUsesCrc32) {
    crc = support::UpdateCrc32(byte, crc);
  } else {
    crc = support::UpdateCrc16(byte, static_cast<uint16_t>(crc));
  }
}

void SendFrameCrc(ZmodemSender& sender) {
  uint32_t& crc = sender.Protocol->Crc;
  if (sender.FrameUsesCrc32) {
    crc = ~crc;
    for (int i = 0; i < 4; ++i) PutEscaped(sender, static_cast<uint8_t>(crc >> (8 * i)));
    return;
  }
  UpdateFrameCrc(sender, 0);
  UpdateFrameCrc(sender, 0);
  PutEscaped(sender, static_cast<uint8_t>(crc >> 8));
  PutEscaped(sender, static_cast<uint8_t>(crc));
}

bool FrameCrcGood(ZmodemSender& sender) {
  uint32_t& crc = sender.Protocol->Crc;
  if (sender.FrameUsesCrc32) return crc == kCrc32Residue;
  UpdateFrameCrc(sender, 0);
  UpdateFrameCrc(sender, 0);
  return (crc & 0xFFFF) == 0;
}

uint8_t EscapeByte(ZmodemSender& sender, uint8_t byte, uint8_t text[2]) {
  if (NeedsEscape(sender.EscapeControls, sender.LastSent, byte)) {
    text[0] = kZdle;
    text[1] = static_cast<uint8_t>(byte ^ 0x40);
    sender.LastSent = text[1];
    return 2;
  }
  text[0] = byte;
  sender.LastSent = byte;
  return 1;
}

void PutEscaped(ZmodemSender& sender, uint8_t byte) {
  uint8_t text[2];
  uint8_t length = EscapeByte(sender, byte, text);
  for (uint8_t i = 0; i < length; ++i) ports::WriteByte(PortOf(sender), text[i]);
}

void SendHexHeader(ZmodemSender& sender, uint8_t type) {
  uint8_t saved_crc32 = sender.FrameUsesCrc32;
  sender.FrameUsesCrc32 = 0;
  sender.Protocol->Crc = 0;
  ports::WriteString(PortOf(sender), std::string_view("**\x18"
                                                      "B",
                                                      4));
  std::string text;
  AppendHex(text, type);
  UpdateFrameCrc(sender, type);
  for (uint8_t b : sender.TxHeaderData) {
    AppendHex(text, b);
    UpdateFrameCrc(sender, b);
  }
  UpdateFrameCrc(sender, 0);
  UpdateFrameCrc(sender, 0);
  AppendHex(text, static_cast<uint8_t>(sender.Protocol->Crc >> 8));
  AppendHex(text, static_cast<uint8_t>(sender.Protocol->Crc));
  text.push_back('\r');
  text.push_back(static_cast<char>(0x8A));
  if (type != kZfin && type != kZack) text.push_back(static_cast<char>(kXon));
  ports::WriteString(PortOf(sender), text);
  sender.FrameUsesCrc32 = saved_crc32;
  sender.LastHeaderType = type;
}

void SendBinaryHeader(ZmodemSender& sender, uint8_t type) {
  sender.FrameUsesCrc32 = sender.UseCrc32;
  ports::WriteByte(PortOf(sender), kZpad);
  ports::WriteByte(PortOf(sender), kZdle);
  if (sender.FrameUsesCrc32) {
    PutEscaped(sender, kZbin32);
    sender.Protocol->Crc = 0xFFFFFFFFu;
  } else {
    PutEscaped(sender, kZbin);
    sender.Protocol->Crc = 0;
  }
  PutEscaped(sender, type);
  UpdateFrameCrc(sender, type);
  for (uint8_t b : sender.TxHeaderData) {
    PutEscaped(sender, b);
    UpdateFrameCrc(sender, b);
  }
  SendFrameCrc(sender);
  sender.LastHeaderType = type;
}

namespace {

// Copies the bytes from `in` that go out as they are, up to the first that needs a look (one
// to escape, or a carriage return that may be), and returns where that one is (or `end`).
// `out` moves on past the copy. Sixteen bytes are looked at a time where the processor has the
// instructions: the stores may run past the copy, never past twice the bytes looked at.
const uint8_t* CopyPlainRun(const uint8_t* in, const uint8_t* end, uint8_t*& out,
                            uint8_t controls) {
#if defined(__SSE2__)
  const __m128i low7 = _mm_set1_epi8(0x7F);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const __m128i c = _mm_and_si128(v, low7);
    __m128i look;
    if (controls) {
      // Every byte whose low seven bits are below 0x20 is escaped.
      look = _mm_cmplt_epi8(c, _mm_set1_epi8(0x20));
    } else {
      // DLE, XON, XOFF and CR in either half, and ZDLE (0x18 alone: 0x98 goes out plain).
      look = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(0x10)),
                                       _mm_cmpeq_epi8(c, _mm_set1_epi8(0x11))),
                          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(0x13)),
                                                    _mm_cmpeq_epi8(c, _mm_set1_epi8(0x0D))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x18))));
    }
    const int mask = _mm_movemask_epi8(look);
    if (mask != 0) {
      const int plain = __builtin_ctz(static_cast<unsigned>(mask));
      out += plain;
      return in + plain;
    }
    in += 16;
    out += 16;
  }
#endif
  const std::array<uint8_t, 256>& kind = kByteClass[controls ? 1 : 0];
  const uint8_t* run = in;
  while (in < end && kind[*in] == kCopy) ++in;
  const size_t n = static_cast<size_t>(in - run);
  std::memcpy(out, run, n);
  out += n;
  return in;
}

}  // namespace

void BuildSubpacket(ZmodemSender& sender, const uint8_t* buffer, uint16_t length) {
  sender.FrameUsesCrc32 = sender.UseCrc32;
  const uint8_t controls = sender.EscapeControls ? 1 : 0;
  const std::array<uint8_t, 256>& kind = kByteClass[controls];
  uint8_t* out = sender.WorkBuffer;
  uint8_t last = sender.LastSent;
  const uint8_t* in = buffer;
  const uint8_t* const end = buffer + length;
  while (in < end) {
    // Most bytes go out as they are: find the run and copy it whole.
    const uint8_t* run = in;
    in = CopyPlainRun(in, end, out, controls);
    if (in != run) {
      last = in[-1];
      if (in == end) break;
    }
    uint8_t b = *in++;
    if (kind[b] == kEscape || (last & 0x7F) == 0x40) {
      *out++ = kZdle;
      b = static_cast<uint8_t>(b ^ 0x40);
    }
    *out++ = b;
    last = b;
  }
  uint32_t crc = 0;
  if (sender.FrameUsesCrc32) {
    crc = UpdateCrc32Run(buffer, length, 0xFFFFFFFFu);
  } else {
    for (uint16_t i = 0; i < length; ++i)
      crc = support::UpdateCrc16(buffer[i], static_cast<uint16_t>(crc));
  }
  sender.LastSent = last;
  sender.Protocol->Crc = crc;
  sender.WorkCount = static_cast<uint16_t>(out - sender.WorkBuffer);
}

void FinishSubpacket(ZmodemSender& sender) {
  // The frame end and the CRC join the data in the work buffer, so the whole subpacket is
  // handed to the port in one block. They are escaped here rather than when the data was
  // built, because a header sent while the subpacket waited for room moves LastSent on.
  uint8_t* out = sender.WorkBuffer + sender.WorkCount;
  uint32_t& crc = sender.Protocol->Crc;
  uint8_t last = sender.LastSent;
  auto put = [&out, &last, &sender](uint8_t b) {
    if (NeedsEscape(sender.EscapeControls, last, b)) {
      *out++ = kZdle;
      b = static_cast<uint8_t>(b ^ 0x40);
    }
    *out++ = b;
    last = b;
  };
  // The frame end is not escaped data: the rule for a carriage return after an at sign still
  // looks at the last data byte when it comes to the CRC.
  UpdateFrameCrc(sender, sender.EndType);
  *out++ = kZdle;
  *out++ = sender.EndType;
  if (sender.FrameUsesCrc32) {
    crc = ~crc;
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    UpdateFrameCrc(sender, 0);
    UpdateFrameCrc(sender, 0);
    put(static_cast<uint8_t>(crc >> 8));
    put(static_cast<uint8_t>(crc));
  }
  if (sender.EndType == kZcrcw) *out++ = kXon;
  sender.LastSent = last;
  uint16_t written = 0;
  ports::WriteBlock(PortOf(sender), sender.WorkBuffer,
                    static_cast<uint16_t>(out - sender.WorkBuffer), written);
  ProtocolRecord& record = *sender.Protocol;
  record.FilePosition += sender.DataLength;
  record.BytesTransferred += sender.DataLength;
  record.BytesRemaining =
      record.BytesRemaining > sender.DataLength ? record.BytesRemaining - sender.DataLength : 0;
  record.StatusDue = 1;
}

void SendAttention(ZmodemSender& sender) {
  support::SetCommStatus(0);
  ports::PortRecord* port = PortOf(sender);
  for (uint8_t b : sender.AttentionString) {
    if (b == 0) break;
    if (b == kAttentionBreak) {
      ports::SendLineBreak(port);
    } else if (b == kAttentionPause) {
      ports::TickTimer pause;
      ports::StartTimer(pause, kAttentionPauseTicks);
      while (!ports::TimerDone(pause)) {
      }
    } else {
      ports::WriteByte(port, b);
    }
    if (support::GetCommStatus() != 0) return;
  }
}

ParseOutcome ParseHeaderByte(ZmodemSender& sender, uint8_t byte) {
  if (sender.HeaderState == kHeaderComplete) sender.HeaderState = kHuntPad;
  switch (sender.HeaderState) {
    case kBinary16:
    case kBinary32:
      return BinaryByte(sender, byte);
    case kHexHeader:
      return HexByte(sender, byte);
    default:
      return HuntByte(sender, byte);
  }
}

void ReceiveHeaderStep(ZmodemSender& sender, uint32_t budget) {
  ports::PortRecord* port = PortOf(sender);
  support::SetCommStatus(kStatusNothingYet);
  while (budget > 0 && ports::ByteAvailable(port)) {
    --budget;
    uint8_t byte = 0xFF;
    ports::ReadByte(port, byte);
    uint16_t condition = ports::Condition(support::GetCommStatus());
    if (condition == ports::kCommNoData || condition == ports::kCommTimeout) {
      support::SetCommStatus(kStatusNothingYet);
      return;
    }
    // Line errors and dropped bytes still deliver a byte; a header they spoil fails its CRC.
    support::SetCommStatus(kStatusNothingYet);
    switch (ParseHeaderByte(sender, byte)) {
      case ParseOutcome::NeedMore:
        break;
      case ParseOutcome::Header:
        support::SetCommStatus(kStatusHeaderReceived);
        return;
      case ParseOutcome::Garbled:
        ++sender.Protocol->ErrorCount;
        ports::ReportError(port, kGarbledReport);
        return;
      case ParseOutcome::Cancelled:
        ports::ReportError(port, kStatusCancelled);
        return;
    }
  }
}

uint32_t HeaderValue(const uint8_t data[4]) {
  return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

void SetHeaderValue(uint8_t data[4], uint32_t value) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace transfer
