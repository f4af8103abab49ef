// The program's random numbers: a 32-bit linear congruential generator, seeded from the clock at
// start-up and settable for tests, so a game can be replayed from its seed.
#pragma once

#include <cstdint>

namespace support {

// Seeds from the clock (hundredths, seconds, minutes, hours of the day).
void Randomize();
void SetRandSeed(uint32_t seed);
uint32_t RandSeed();
// A number from 0 to range - 1 (0 when range is 0).
uint16_t Random(uint16_t range);

}  // namespace support
