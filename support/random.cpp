#include "support/random.h"

#include "platform/dos/clock.h"

namespace support {
namespace {
uint32_t g_seed = 0;
}  // namespace

void Randomize() {
  platform::WallTime t = platform::Now();
  g_seed =
      static_cast<uint32_t>(t.hundredths | (t.second << 8) | (t.minute << 16) | (t.hour << 24));
}

void SetRandSeed(uint32_t seed) {
  g_seed = seed;
}
uint32_t RandSeed() {
  return g_seed;
}

uint16_t Random(uint16_t range) {
  g_seed = g_seed * 134775813u + 1u;
  // The high half of the product spreads the generator's best bits over the range.
  return static_cast<uint16_t>((static_cast<uint64_t>(g_seed) * range) >> 32);
}

}  // namespace support
