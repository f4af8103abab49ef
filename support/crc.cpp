#include "support/crc.h"

namespace support {

uint32_t UpdateCrc32Block(const uint8_t* data, size_t length, uint32_t crc) {
  // Four bytes a round keeps the loop short without a second table.
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    crc = kCrc32Table[(crc ^ data[i + 1]) & 0xFF] ^ (crc >> 8);
    crc = kCrc32Table[(crc ^ data[i + 2]) & 0xFF] ^ (crc >> 8);
    crc = kCrc32Table[(crc ^ data[i + 3]) & 0xFF] ^ (crc >> 8);
  }
  for (; i < length; ++i) crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

const uint32_t* Crc32Table() {
  return kCrc32Table.data();
}

}  // namespace support
