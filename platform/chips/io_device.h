// A device on the emulated I/O port space: registers read and written relative to the
// base port it is mapped at.
#pragma once
#include <cstdint>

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

}  // namespace platform
