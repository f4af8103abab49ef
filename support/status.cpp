#include "support/status.h"

#include "support/crc.h"

namespace support {
namespace {
uint16_t g_comm_status = 0;
}  // namespace

uint16_t GetCommStatus() {
  return g_comm_status;
}
void SetCommStatus(uint16_t value) {
  g_comm_status = value;
}

void InitSupport() {
  g_comm_status = 0;
  // The CRC-32 table is a compile-time constant; publishing it is taking its address.
  (void)Crc32Table();
}

}  // namespace support
