// The I/O port bus: the mapped ranges and a port table built from them.
#include "platform/chips/io_bus.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace platform {

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  if (device == nullptr || count == 0) return;
  // A range running past the top of the port space is cut at 0xFFFF.
  const uint32_t end = std::min<uint32_t>(uint32_t{base} + count, 0x10000);
  ranges_.push_back({base, static_cast<uint16_t>(end - base), device});
  Rebuild();
}

void IoBus::Unmap(IoDevice* device) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [device](const Range& r) { return r.device == device; }),
                ranges_.end());
  Rebuild();
}

IoBus::Slot* IoBus::NewTable() {
  // Zeroed memory is a table of empty slots; calloc leaves untouched pages unmapped.
  void* p = std::calloc(0x10000, sizeof(Slot));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

void IoBus::FreeTable::operator()(Slot* p) const { std::free(p); }

void IoBus::Rebuild() {
  // Only the ports of the ranges (old and new) are ever set, so only they are cleared.
  for (const Range& r : mapped_)
    for (uint32_t port = r.base; port < uint32_t{r.base} + r.count; ++port) table_[port] = Slot{};
  // Oldest first, so the newest mapping wins where ranges overlap.
  for (const Range& r : ranges_)
    for (uint32_t port = r.base; port < uint32_t{r.base} + r.count; ++port) table_[port] = Slot{r.device, r.device->AsUart(), r.base};
  mapped_ = ranges_;
  comBase_ = kNoComBase;  // found again by the next access
  comUart_ = nullptr;
}

void IoBus::NoteComPort(uint16_t port) {
  const uint32_t base = port & ~7u;
  Uart16550* uart = table_[base].uart;
  if (uart == nullptr) return;
  for (uint32_t p = base; p < base + 8; ++p)
    if (table_[p].uart != uart || table_[p].base != base) return;
  comBase_ = base;
  comUart_ = uart;
}

}  // namespace platform
