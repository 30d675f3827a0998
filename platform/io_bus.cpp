// The I/O port bus: a short list of mapped ranges, searched newest first.
#include "platform/io_bus.h"

#include <algorithm>

#include "platform/machine.h"

namespace platform {

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  if (device == nullptr || count == 0) return;
  // A range running past the top of the port space is cut at 0xFFFF.
  const uint32_t end = std::min<uint32_t>(uint32_t{base} + count, 0x10000);
  ranges_.push_back({base, static_cast<uint16_t>(end - base), device});
}

void IoBus::Unmap(IoDevice* device) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [device](const Range& r) { return r.device == device; }),
                ranges_.end());
}

IoDevice* IoBus::DeviceAt(uint16_t port) const {
  // The newest mapping wins where ranges overlap.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (port >= it->base && port - it->base < it->count) return it->device;
  return nullptr;
}

uint8_t IoBus::In(uint16_t port) {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (port >= it->base && port - it->base < it->count) return it->device->In(static_cast<uint16_t>(port - it->base));
  return 0xFF;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (port >= it->base && port - it->base < it->count) {
      it->device->Out(static_cast<uint16_t>(port - it->base), value);
      return;
    }
}

uint8_t inb(uint16_t port) {
  Machine& m = machine();
  const uint8_t value = m.io.In(port);
  m.ServicePoint();
  return value;
}

void outb(uint16_t port, uint8_t value) {
  Machine& m = machine();
  m.io.Out(port, value);
  m.ServicePoint();
}

}  // namespace platform
