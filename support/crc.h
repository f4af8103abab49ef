// CRC tables shared by the serial, transfer and archive code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace support {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint16_t crc = static_cast<uint16_t>(n << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[n] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[n] = crc;
  }
  return table;
}
}  // namespace detail

// Table: byte => CRC-16 of that byte shifted in at the top (polynomial 0x1021, MSB first).
inline constexpr std::array<uint16_t, 256> kCrc16Table = detail::MakeCrc16Table();
// Table: byte => CRC-32 step of the reflected polynomial 0xEDB88320 (ZIP and ZMODEM).
inline constexpr std::array<uint32_t, 256> kCrc32Table = detail::MakeCrc32Table();

static_assert(kCrc16Table[1] == 0x1021);
static_assert(kCrc16Table[255] == 0x1EF0);
static_assert(kCrc32Table[1] == 0x77073096u);
static_assert(kCrc32Table[255] == 0x2D02EF8Du);

// One CRC-16 step: the data byte is shifted in at the low end of the register.
constexpr uint16_t UpdateCrc16(uint8_t data, uint16_t crc) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[crc >> 8] ^ data);
}

// One CRC-32 step on a running register (callers start with 0xFFFFFFFF and invert at the end).
constexpr uint32_t UpdateCrc32(uint8_t data, uint32_t crc) {
  return kCrc32Table[(crc ^ data) & 0xFF] ^ (crc >> 8);
}

// Runs a block through UpdateCrc32.
uint32_t UpdateCrc32Block(const uint8_t* data, size_t length, uint32_t crc);

// The address the start-up step publishes for the transfer code.
const uint32_t* Crc32Table();

}  // namespace support
