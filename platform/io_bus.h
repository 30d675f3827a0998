// The emulated I/O port space: devices mapped at port ranges, reached by inb/outb.
// Every port access is a service point: pending device interrupts are delivered
// right after it (when IF is set).
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // Register access relative to the device's base port.
  virtual uint8_t In(uint16_t offset) = 0;
  virtual void Out(uint16_t offset, uint8_t value) = 0;
};

class IoBus {
 public:
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(IoDevice* device);
  // Unmapped ports read 0xFF and ignore writes, as an empty ISA slot does.
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  IoDevice* DeviceAt(uint16_t port) const;

 private:
  struct Range {
    uint16_t base, count;
    IoDevice* device;
  };
  std::vector<Range> ranges_;
};

// Port access from the kit's drivers (the bus of machine()), each a service point.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

}  // namespace platform
