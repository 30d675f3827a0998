// The host side of one serial port: what a UART or the resident serial service sees
// of the real line (socket, tty, pty, stdio). Implemented by the host line bridges;
// used by the device models. No method makes a system call per byte: bridges buffer
// and move data at service and idle points.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The rate of divisor latch 1: a line's speed is this divided by its divisor.
constexpr uint32_t kDivisorClockHz = 115200;

// Length of one character on the wire in half bits, from a line control register value:
// the start bit, 5..8 data bits, the parity bit and 1, 1.5 (5 data bits) or 2 stop bits.
constexpr int CharacterHalfBits(uint8_t lcr) {
  const int dataBits = 5 + (lcr & 0x03);
  int halfBits = 2 + 2 * dataBits;
  if ((lcr & 0x08) != 0) halfBits += 2;
  halfBits += (lcr & 0x04) == 0 ? 2 : (dataBits == 5 ? 3 : 4);
  return halfBits;
}

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Caller → door: bytes already read from the host and not yet taken.
  virtual size_t Pending() const = 0;
  // Takes up to `max` received bytes; returns how many.
  virtual size_t Receive(uint8_t* out, size_t max) = 0;
  // Drops every byte received and not yet taken (a receiver's reset or a driver's flush:
  // what the caller sent before it never reaches the door).
  virtual void DiscardReceived() {
    uint8_t scrap[64];
    while (Receive(scrap, sizeof scrap) > 0) {
    }
  }

  // Door → caller: room left in the bridge's outgoing buffer (0 = host cannot take more).
  virtual size_t Room() const = 0;
  // Queues bytes for the host (batched; pushed out at idle points or when full).
  virtual void Send(const uint8_t* data, size_t count) = 0;
  // Nothing queued for the host any more.
  virtual bool Drained() const = 0;

  // Modem status inputs as the door's chip sees them.
  virtual bool Dcd() const = 0;  // line up (and bytes still pending after a close)
  virtual bool Dsr() const = 0;
  virtual bool Cts() const = 0;  // host can take more
  virtual bool Ri() const = 0;
  // Modem control outputs from the chip: DTR low long enough = hang up; RTS low =
  // stop reading the host so back-pressure reaches the caller.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;

  // Line settings: divisor latch (115200 / baud) and LCR. A tty reports and applies
  // its real speed and format; other lines keep what was set (default 115200 8N1).
  virtual void GetLineSettings(uint16_t& divisor, uint8_t& lcr) const = 0;
  virtual void SetLineSettings(uint16_t divisor, uint8_t lcr) = 0;
};

}  // namespace platform
