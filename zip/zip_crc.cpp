#include <array>

#include "support/crc.h"
#include "zip/archiver_state.h"

namespace zip::detail {
namespace {

// Table: [k][byte] => CRC-32 of the byte followed by k zero bytes. Row 0 is the ZIP table; the
// other rows let eight bytes be folded in with one lookup each, independently of one another.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlicingTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = support::kCrc32Table;
  for (int k = 1; k < 8; ++k)
    for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}
constexpr auto kSlicing = MakeSlicingTables();
static_assert(kSlicing[0][1] == 0x77073096u);

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t length) {
  while (length >= 8) {
    uint32_t low = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24);
    uint32_t high = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                    uint32_t(data[7]) << 24;
    crc = kSlicing[7][low & 0xFF] ^ kSlicing[6][(low >> 8) & 0xFF] ^
          kSlicing[5][(low >> 16) & 0xFF] ^ kSlicing[4][low >> 24] ^ kSlicing[3][high & 0xFF] ^
          kSlicing[2][(high >> 8) & 0xFF] ^ kSlicing[1][(high >> 16) & 0xFF] ^
          kSlicing[0][high >> 24];
    data += 8;
    length -= 8;
  }
  while (length--) crc = support::UpdateCrc32(*data++, crc);
  return crc;
}

}  // namespace zip::detail
