// The I/O bus: a COM port's registers reach its UART straight once used, and every change
// of the mappings (a trap laid over the chip, the chip taken off) is seen at once.
#include "platform/chips/io_bus.h"

#include <gtest/gtest.h>

#include "platform/chips/uart16550.h"

namespace {

using platform::IoBus;
using platform::Uart16550;
using platform::UartReg;

// A device that answers every port with one value and counts its accesses.
class Stub final : public platform::IoDevice {
 public:
  explicit Stub(uint8_t v) : value(v) {}
  uint8_t In(uint16_t) override {
    ++ins;
    return value;
  }
  void Out(uint16_t, uint8_t) override { ++outs; }
  uint8_t value;
  int ins = 0, outs = 0;
};

TEST(IoBusTest, DriverAccessFollowsEveryRemapOfAComPort) {
  IoBus bus;
  Uart16550 uart;
  Stub trap(0x5A), other(0x33);
  bus.Map(0x3F8, 8, &uart);
  bus.Map(0x2F8, 8, &other);
  const uint16_t scr = 0x3F8 + +UartReg::kScr;
  bus.DriverOut(scr, 0x42);  // the scratch register holds what is written
  EXPECT_EQ(bus.DriverIn(scr), 0x42);
  EXPECT_EQ(bus.DriverIn(0x2F8), 0x33);  // another port's device, past the COM port's
  EXPECT_EQ(bus.DriverIn(scr), 0x42);
  // A trap over the chip's ports takes every access from now on, and the chip gets it
  // back when the trap goes.
  bus.Map(0x3F8, 8, &trap);
  EXPECT_EQ(bus.DriverIn(scr), 0x5A);
  bus.DriverOut(scr, 0x99);
  EXPECT_EQ(trap.outs, 1);
  bus.Unmap(&trap);
  EXPECT_EQ(bus.DriverIn(scr), 0x42);
  // A device over part of the eight ports: those go to it, the rest to the chip.
  bus.Map(0x3FA, 1, &trap);
  EXPECT_EQ(bus.DriverIn(scr), 0x42);
  EXPECT_EQ(bus.DriverIn(0x3FA), 0x5A);
  EXPECT_EQ(bus.DriverIn(scr), 0x42);
  EXPECT_EQ(bus.DriverIn(0x3FA), 0x5A);
  bus.Unmap(&trap);
  // The chip taken off: empty ports read 0xFF.
  bus.Unmap(&uart);
  EXPECT_EQ(bus.DriverIn(scr), 0xFF);
  bus.DriverOut(scr, 0x11);
  EXPECT_EQ(bus.DriverIn(scr), 0xFF);
}

}  // namespace
