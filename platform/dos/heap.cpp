// The program's heap: first fit over free ranges of its block and of the DOS blocks it
// took when the block ran full.
#include "platform/dos/heap.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "platform/dos/memory.h"
#include "platform/memory/real_memory.h"

namespace platform::dos {

namespace {

// A new DOS block for the heap is at least this large (16 KB).
constexpr uint32_t kGrowParagraphs = 0x400;

// Linear start -> length in bytes, both multiples of 16.
std::map<uint32_t, uint32_t> gFree;
std::map<uint32_t, uint32_t> gUsed;

void AddFree(uint32_t start, uint32_t length) {
  if (length == 0) return;
  auto next = gFree.lower_bound(start);
  if (next != gFree.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      length += prev->second;
      gFree.erase(prev);
    }
  }
  if (next != gFree.end() && start + length == next->first) {
    length += next->second;
    gFree.erase(next);
  }
  gFree[start] = length;
}

void* Take(uint32_t length) {
  for (auto it = gFree.begin(); it != gFree.end(); ++it) {
    if (it->second < length) continue;
    const uint32_t start = it->first;
    const uint32_t rest = it->second - length;
    gFree.erase(it);
    if (rest > 0) gFree[start + length] = rest;
    gUsed[start] = length;
    return realMemory().At(start);
  }
  return nullptr;
}

}  // namespace

void HeapStart(uint16_t firstSegment, uint16_t endSegment) {
  gFree.clear();
  gUsed.clear();
  if (endSegment > firstSegment)
    AddFree(Linear(firstSegment, 0), (endSegment - firstSegment) * 16u);
}

void* HeapAllocate(uint32_t size) {
  if (!DosMemoryStarted()) StartDosMemory();
  if (size > 0xFFFF0) return nullptr;
  const uint32_t length = std::max<uint32_t>(16, (size + 15) & ~15u);
  if (void* p = Take(length)) return p;
  // The heap is full: take a DOS block for it, at least kGrowParagraphs, else what fits.
  const uint16_t need = static_cast<uint16_t>(length / 16);
  uint16_t segment = 0, largest = 0;
  uint16_t want = static_cast<uint16_t>(std::max<uint32_t>(need, kGrowParagraphs));
  if (AllocateMemory(want, segment, largest) != 0) {
    if (largest < need) return nullptr;
    want = largest;
    if (AllocateMemory(want, segment, largest) != 0) return nullptr;
  }
  AddFree(Linear(segment, 0), want * 16u);
  return Take(length);
}

bool HeapFree(void* block) {
  RealMemory& m = realMemory();
  if (block == nullptr || !m.Contains(block)) return false;
  const auto it = gUsed.find(m.LinearOf(block));
  if (it == gUsed.end()) return false;
  const uint32_t start = it->first, length = it->second;
  gUsed.erase(it);
  AddFree(start, length);
  return true;
}

int32_t HeapBlocksInUse() {
  return static_cast<int32_t>(gUsed.size());
}

}  // namespace platform::dos
