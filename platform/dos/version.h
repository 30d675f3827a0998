// The DOS version the platform reports (30h): 5.0 unless a test asks for another.
#pragma once
#include <cstdint>

namespace platform::dos {

struct DosVersionNumber {
  uint8_t major = 5;
  uint8_t minor = 0;
};

inline DosVersionNumber gDosVersion{};
inline DosVersionNumber DosVersion() {
  return gDosVersion;
}
inline void SetDosVersion(uint8_t major, uint8_t minor) {
  gDosVersion = {major, minor};
}

}  // namespace platform::dos
