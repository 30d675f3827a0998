// The emulated PC's real-mode address space: the first megabyte and the high memory area
// above it, as bytes at linear addresses (segment * 16 + offset). Reserved lazily, so the
// memory that nothing writes costs the host nothing. Its place never moves: host pointers
// into it (the kit's heap blocks) stay valid for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/memory/lazy_memory.h"

namespace platform {

// FFFF:FFFF + 1, rounded up to a paragraph.
constexpr uint32_t kRealMemoryBytes = 0x110000;

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}
// A far pointer (segment in the high word) as a linear address.
constexpr uint32_t LinearOfFar(uint32_t farPointer) {
  return Linear(static_cast<uint16_t>(farPointer >> 16), static_cast<uint16_t>(farPointer));
}
// A linear address below 1 MB as a far pointer: its paragraph and an offset of 0..15.
constexpr uint32_t FarOfLinear(uint32_t linear) {
  return (linear >> 4) << 16 | (linear & 0x0F);
}

class RealMemory {
 public:
  RealMemory() : store_(kRealMemoryBytes) {}

  uint8_t* At(uint32_t linear) { return store_.Data() + linear; }
  const uint8_t* At(uint32_t linear) const { return store_.Data() + linear; }
  // True when [p, p + count) lies inside the address space.
  bool Contains(const void* p, size_t count = 1) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= store_.Data() && count <= kRealMemoryBytes &&
           b <= store_.Data() + (kRealMemoryBytes - count);
  }
  uint32_t LinearOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - store_.Data());
  }

  // Accessors take any linear address below kRealMemoryBytes - 4.
  uint8_t Byte(uint32_t a) const { return *At(a); }
  void SetByte(uint32_t a, uint8_t v) { *At(a) = v; }
  uint16_t Word(uint32_t a) const { return static_cast<uint16_t>(Byte(a) | Byte(a + 1) << 8); }
  void SetWord(uint32_t a, uint16_t v) {
    SetByte(a, static_cast<uint8_t>(v));
    SetByte(a + 1, static_cast<uint8_t>(v >> 8));
  }
  uint32_t Dword(uint32_t a) const { return Word(a) | static_cast<uint32_t>(Word(a + 2)) << 16; }
  void SetDword(uint32_t a, uint32_t v) {
    SetWord(a, static_cast<uint16_t>(v));
    SetWord(a + 2, static_cast<uint16_t>(v >> 16));
  }
  // Bulk moves; the caller keeps them inside the address space (InRange).
  void Write(uint32_t a, const void* src, size_t n) { std::memcpy(At(a), src, n); }
  void Read(uint32_t a, void* dst, size_t n) const { std::memcpy(dst, At(a), n); }
  void Move(uint32_t dst, uint32_t src, size_t n) { std::memmove(At(dst), At(src), n); }
  void Fill(uint32_t a, size_t n, uint8_t v) { std::memset(At(a), v, n); }
  // Zeroes the range and gives its whole pages back to the host.
  void Release(uint32_t a, size_t n) { store_.Release(a, n); }
  static bool InRange(uint32_t a, size_t n) {
    return a <= kRealMemoryBytes && n <= kRealMemoryBytes - a;
  }

 private:
  LazyMemory store_;
};

// The one address space of the process, made at first use.
RealMemory& realMemory();

}  // namespace platform
