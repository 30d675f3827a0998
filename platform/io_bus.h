// The emulated I/O port space: devices mapped at port ranges, reached by inb/outb.
// Every port access is a service point: pending device interrupts are delivered
// right after it (when IF is set).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class Uart16550;

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // Register access relative to the device's base port.
  virtual uint8_t In(uint16_t offset) = 0;
  virtual void Out(uint16_t offset, uint8_t value) = 0;
  // The device as a UART, whose per-byte registers the bus reaches without a virtual call.
  virtual Uart16550* AsUart() { return nullptr; }
};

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
  // The same for the kit's drivers: UART registers through their inline paths.
  uint8_t DriverIn(uint16_t port);
  void DriverOut(uint16_t port, uint8_t value);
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

// Port access from the kit's drivers (the bus of machine()), each a service point.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

}  // namespace platform
