// The emulated I/O port space: devices mapped at port ranges, reached by inb/outb.
// Every port access is a service point: pending device interrupts are delivered
// right after it (when IF is set).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/chips/io_device.h"
#include "platform/chips/uart16550.h"

namespace platform {

class IoBus {
 public:
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(IoDevice* device);
  // Unmapped ports read 0xFF and ignore writes, as an empty ISA slot does.
  uint8_t In(uint16_t port) {
    const Slot* s = SlotAt(port);
    return s != nullptr ? s->device->In(static_cast<uint16_t>(port - s->base)) : uint8_t{0xFF};
  }
  void Out(uint16_t port, uint8_t value) {
    const Slot* s = SlotAt(port);
    if (s != nullptr) s->device->Out(static_cast<uint16_t>(port - s->base), value);
  }
  // The same for the kit's drivers: UART registers through their inline paths, and the
  // COM port last used straight to its chip (no table look-up).
  uint8_t DriverIn(uint16_t port) {
    if ((port & ~7u) == comBase_) return comUart_->FastIn(port & 7u);
    const Slot* s = SlotAt(port);
    if (s == nullptr) return 0xFF;
    const uint16_t offset = static_cast<uint16_t>(port - s->base);
    if (s->uart == nullptr) return s->device->In(offset);
    NoteComPort(port);
    return s->uart->FastIn(offset);
  }
  void DriverOut(uint16_t port, uint8_t value) {
    if ((port & ~7u) == comBase_) {
      comUart_->FastOut(port & 7u, value);
      return;
    }
    const Slot* s = SlotAt(port);
    if (s == nullptr) return;
    const uint16_t offset = static_cast<uint16_t>(port - s->base);
    if (s->uart != nullptr) {
      NoteComPort(port);
      s->uart->FastOut(offset, value);
    } else {
      s->device->Out(offset, value);
    }
  }
  IoDevice* DeviceAt(uint16_t port) const {
    const Slot* s = SlotAt(port);
    return s != nullptr ? s->device : nullptr;
  }

 private:
  struct Range {
    uint16_t base, count;
    IoDevice* device;
  };
  // The device answering one port and the base its offsets count from.
  struct Slot {
    IoDevice* device = nullptr;
    Uart16550* uart = nullptr;  // the same device when it is a UART
    uint16_t base = 0;
  };
  const Slot* SlotAt(uint16_t port) const {
    const Slot& s = table_[port];
    return s.device != nullptr ? &s : nullptr;
  }
  // Fills the port table from the ranges, newer mappings over older ones.
  void Rebuild();
  // Makes `port`'s group of eight the direct path when one UART answers all eight from
  // their first (a COM port's registers).
  void NoteComPort(uint16_t port);
  // The direct path: the base of eight ports one UART answers (kNoComBase: none; no
  // port's group of eight matches it) and that UART.
  static constexpr uint32_t kNoComBase = 1;
  uint32_t comBase_ = kNoComBase;
  Uart16550* comUart_ = nullptr;
  // Frees the table (it comes from calloc, so unused parts never take memory).
  struct FreeTable {
    void operator()(Slot* p) const;
  };
  std::vector<Range> ranges_;
  std::vector<Range> mapped_;  // the ranges the table was last built from
  // One slot per port, zeroed (no device) until a range is mapped over it.
  std::unique_ptr<Slot[], FreeTable> table_{NewTable()};
  static Slot* NewTable();
};

// inb and outb, the kit's drivers' port access, are in platform/machine/machine.h.

}  // namespace platform
