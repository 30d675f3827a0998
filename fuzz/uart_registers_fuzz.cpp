// Fuzzes the UART and PIC models with register accesses, line events and time: the
// FIFOs stay bounded, IIR always reads a defined ID with bits 5..4 clear, the interrupt
// level reaches the sink only as changes and only while OUT2 gates it on, and the PIC
// only acknowledges vectors of its two chips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/chips/pic8259.h"
#include "platform/chips/uart16550.h"

namespace {

class ScriptLine final : public platform::SerialLine {
 public:
  size_t Pending() const override { return in.size(); }
  size_t Receive(uint8_t* out, size_t max) override {
    size_t n = 0;
    while (n < max && !in.empty()) {
      out[n++] = in.front();
      in.pop_front();
    }
    return n;
  }
  size_t Room() const override { return room; }
  void Send(const uint8_t*, size_t count) override {
    if (count > room) std::abort();  // the chip sends no more than the line has room for
    room -= count;
  }
  bool Drained() const override { return true; }
  bool Dcd() const override { return (inputs & 1) != 0; }
  bool Dsr() const override { return (inputs & 2) != 0; }
  bool Cts() const override { return (inputs & 4) != 0; }
  bool Ri() const override { return (inputs & 8) != 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  void GetLineSettings(uint16_t& d, uint8_t& l) const override {
    d = 3;
    l = 3;
  }
  void SetLineSettings(uint16_t, uint8_t) override {}

  std::deque<uint8_t> in;
  size_t room = 0;
  uint8_t inputs = 0;
};

bool ValidId(uint8_t id) { return id == 0x00 || id == 0x01 || id == 0x02 || id == 0x04 || id == 0x06 || id == 0x0C; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto type = static_cast<platform::UartType>(data[0] & 3);
  platform::Uart16550 uart(type);
  ScriptLine line;
  platform::Pic8259Pair pic;
  bool haveLevel = false, lastLevel = false;
  uart.irqSink = [&](bool level) {
    if (haveLevel && level == lastLevel) std::abort();  // only changes are reported
    haveLevel = true;
    lastLevel = level;
    pic.SetIrqLevel(4, level);
  };
  if ((data[0] & 4) != 0) uart.Attach(&line);
  uint64_t now = 0;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t op = data[i], value = data[i + 1];
    const uint16_t reg = op & 7;
    switch (op >> 5) {
      case 0:
      case 1: {
        const uint8_t v = uart.In(reg);
        if (reg == 2 && (!ValidId(v & platform::kIirIdMask) || (v & 0x30) != 0)) std::abort();
        if (reg == 2 && (v & platform::kIirIdMask) == 0x0C && !uart.FifoMode()) std::abort();
        break;
      }
      case 2:
      case 3: uart.Out(reg, value); break;
      case 4: now += value * 37u; uart.Service(now); break;
      case 5: uart.InjectReceived(value, static_cast<uint8_t>(op << 2)); break;
      case 6:
        line.in.push_back(value);
        line.room = op & 0x1F;
        break;
      default:
        line.inputs = value;
        if ((value & 0x80) != 0) pic.Acknowledge();
        if ((value & 0x40) != 0) pic.master.Out(static_cast<uint16_t>(value & 1), static_cast<uint8_t>(op << 3 | (value >> 1)));
        break;
    }
    if (uart.RxCount() > platform::Uart16550::kFifoSize || uart.TxCount() > platform::Uart16550::kFifoSize) std::abort();
    const uint8_t mcr = uart.ModemControl();
    if (uart.IrqLevel() && ((mcr & +platform::Mcr::kOut2) == 0 || (mcr & +platform::Mcr::kLoopback) != 0)) std::abort();
    if (uart.IrqLevel() != (haveLevel && lastLevel)) std::abort();
    if (pic.Pending()) {
      const uint8_t vector = pic.Acknowledge();
      if (pic.master.LineOfVector(vector) < 0 && pic.slave.LineOfVector(vector) < 0) std::abort();
    }
  }
  return 0;
}
