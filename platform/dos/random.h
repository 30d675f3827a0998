// The run-time library's random numbers: a generator from the C++ library, seeded from
// the host's entropy source at first use (or by Randomize), reseedable for tests.
#pragma once
#include <cstdint>

namespace platform::dos {

// A uniformly distributed number 0..range-1; 0 when range is 0.
uint32_t Random(uint32_t range);
// Seeds the generator from the host.
void Randomize();
// Seeds the generator with a fixed value, so a test sees a known sequence.
void RandSeed(uint32_t seed);

}  // namespace platform::dos
