// Random numbers from std::mt19937, seeded from std::random_device.
#include "platform/dos/random.h"

#include <random>

namespace platform::dos {

namespace {

// A generator seeded with 128 bits of the host's entropy.
std::mt19937 SeededFromHost() {
  std::random_device host;
  std::seed_seq seed{host(), host(), host(), host()};
  return std::mt19937(seed);
}

std::mt19937& Engine() {
  static std::mt19937 engine = SeededFromHost();
  return engine;
}

}  // namespace

uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(Engine());
}

void Randomize() {
  Engine() = SeededFromHost();
}

void RandSeed(uint32_t seed) {
  Engine().seed(seed);
}

}  // namespace platform::dos
