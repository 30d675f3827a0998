// The expanded memory manager behind INT 67h: 16 KB logical pages in a lazily reserved
// store, mapped into the four physical pages of a 64 KB page frame at E000h. Mapping
// copies: the frame page's contents go back to the logical page it showed and the new
// logical page is copied in. A pure model on realMemory().
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/interrupts.h"
#include "platform/memory/lazy_memory.h"

namespace platform {

constexpr uint8_t kEmsVector = 0x67;
constexpr uint16_t kEmsFrameSegment = 0xE000;
constexpr uint32_t kEmsPageBytes = 0x4000;
constexpr int kEmsPhysicalPages = 4;
constexpr uint16_t kEmsMaxKb = 32768;  // 2048 pages: the most a 16-bit page count serves here
constexpr uint8_t kEmsVersion = 0x40;  // 4.0
constexpr int kEmsHandles = 255;

// Status codes in AH.
namespace EmsStatus {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadHandle = 0x83;
constexpr uint8_t BadFunction = 0x84;
constexpr uint8_t NoHandles = 0x85;
constexpr uint8_t MoreThanTotal = 0x87;
constexpr uint8_t MoreThanFree = 0x88;
constexpr uint8_t ZeroPages = 0x89;
constexpr uint8_t BadLogicalPage = 0x8A;
constexpr uint8_t BadPhysicalPage = 0x8B;
}  // namespace EmsStatus

class EmsManager {
 public:
  explicit EmsManager(uint32_t kb);
  // One INT 67h call: 40h status, 41h page frame, 42h page counts, 43h allocate, 44h map,
  // 45h deallocate, 46h version, 4Bh handle count, 4Ch pages of a handle.
  void Call(Regs& r);
  uint16_t TotalPages() const { return static_cast<uint16_t>(owner_.size()); }
  uint16_t FreePages() const;
  int OpenHandles() const;

 private:
  struct Mapping {
    int handle = -1;
    uint16_t logical = 0;
  };
  void WriteBack(int physical);
  void Map(int physical, int handle, uint16_t logical);
  uint8_t* PageData(int handle, uint16_t logical);
  LazyMemory store_;
  std::vector<int16_t> owner_;                                // store page -> handle (-1 free)
  std::array<std::vector<uint16_t>, kEmsHandles + 1> pages_;  // handle -> store pages
  std::array<bool, kEmsHandles + 1> open_{};
  std::array<Mapping, kEmsPhysicalPages> mapped_{};
};

// Installs the manager with `kb` of memory at INT 67h (its device header, name
// "EMMXXXX0" at offset 10 of the vector's segment); 0 removes it.
void InstallEms(uint32_t kb);
// The installed manager, nullptr when there is none.
EmsManager* ems();

}  // namespace platform
