// The extended memory driver: found through INT 2Fh (AX 4300h answers 80h, AX 4310h gives
// the driver's entry point in ES:BX) and called there with the function in AH. Extended
// memory blocks live in a lazily reserved store, allocated in kilobytes; the move
// function (0Bh) copies between blocks and conventional memory (handle 0, offset as a far
// pointer). A pure model on realMemory().
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/machine/interrupts.h"
#include "platform/memory/lazy_memory.h"

namespace platform {

constexpr uint8_t kMultiplexVector = 0x2F;
constexpr uint16_t kXmsMaxKb = 65535;  // the most a 16-bit kilobyte count names
constexpr uint16_t kXmsVersion = 0x0200;
constexpr int kXmsHandles = 32;

// Error codes in BL (AX = 0).
namespace XmsError {
constexpr uint8_t NotImplemented = 0x80;
constexpr uint8_t AllAllocated = 0xA0;
constexpr uint8_t NoHandles = 0xA1;
constexpr uint8_t BadHandle = 0xA2;
constexpr uint8_t BadSourceHandle = 0xA3;
constexpr uint8_t BadSourceOffset = 0xA4;
constexpr uint8_t BadDestHandle = 0xA5;
constexpr uint8_t BadDestOffset = 0xA6;
constexpr uint8_t BadLength = 0xA7;
}  // namespace XmsError

// Offsets of the move structure (DS:SI of function 0Bh).
namespace XmsMove {
constexpr int Length = 0;        // dword, even
constexpr int SourceHandle = 4;  // word
constexpr int SourceOffset = 6;  // dword (seg:off when the handle is 0)
constexpr int DestHandle = 10;
constexpr int DestOffset = 12;
constexpr int Size = 16;
}  // namespace XmsMove

class XmsDriver {
 public:
  explicit XmsDriver(uint32_t kb);
  // One call of the driver: 00h version, 08h free memory, 09h allocate, 0Ah free,
  // 0Bh move, 0Eh handle information.
  void Call(Regs& r);
  uint32_t FreeKb() const;
  uint32_t LargestFreeKb() const;
  int OpenHandles() const { return static_cast<int>(blocks_.size()); }

 private:
  struct Block {
    uint32_t startKb;
    uint32_t sizeKb;
  };
  // The free gaps before, between and after the blocks, in address order.
  std::vector<Block> FreeGaps() const;
  void Move(Regs& r);
  // The bytes [offset, offset + length) of one side of a move; nullptr when they lie
  // outside its block (or outside conventional memory for handle 0).
  uint8_t* Side(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle);
  LazyMemory store_;
  uint32_t totalKb_;
  std::map<uint16_t, Block> blocks_;
  uint16_t nextHandle_ = 1;
};

// Installs the driver with `kb` of memory (0: no driver) and the multiplex interrupt
// that finds it (INT 2Fh also serves the idle call AX 1680h).
void InstallXms(uint32_t kb);
XmsDriver* xms();

}  // namespace platform
