// The CPU's registers as a software interrupt or a far call sees them (INT 10h, 14h,
// 15h, 16h, 21h, 2Fh, 67h, the extended memory driver's entry).
#pragma once
#include <cstdint>

namespace platform {

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, ds = 0;
  bool carry = false;
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
};

}  // namespace platform
