#include "platform/machine/interrupts.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/chips/io_bus.h"
#include "platform/chips/uart16550.h"
#include "platform/machine/machine.h"

namespace {

using platform::machine;

// What the test interrupt handler saw; handlers are plain functions, so this is global.
struct IsrLog {
  int calls = 0;
  std::vector<uint8_t> iirs;
  bool ifDuringHandler = true;
  bool sendEoi = true;
  uint16_t base = 0x3F8;
};
IsrLog gLog;

// A minimal UART handler: reads IIR until nothing is pending, serves each cause, EOIs.
void TestIsr() {
  ++gLog.calls;
  gLog.ifDuringHandler = machine().interruptsEnabled;
  for (int guard = 0; guard < 32; ++guard) {
    const uint8_t iir = platform::inb(static_cast<uint16_t>(gLog.base + 2));
    gLog.iirs.push_back(iir);
    if ((iir & 0x01) != 0) break;
    switch (iir & 0x06) {
      case 0x06: platform::inb(static_cast<uint16_t>(gLog.base + 5)); break;
      case 0x04:
        while ((platform::inb(static_cast<uint16_t>(gLog.base + 5)) & 0x01) != 0) platform::inb(gLog.base);
        break;
      case 0x00: platform::inb(static_cast<uint16_t>(gLog.base + 6)); break;
      default: break;  // THRE: cleared by the IIR read
    }
  }
  if (gLog.sendEoi) platform::outb(0x20, 0x20);
}

void DoubleAx(platform::Regs& r) {
  r.ax = static_cast<uint16_t>(r.ax * 2);
  r.carry = true;
}
void OtherService(platform::Regs& r) { r.bx = 7; }

class InterruptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    gLog = IsrLog{};
    auto c = std::make_unique<platform::ManualClock>(1'000'000);
    clock = c.get();
    machine().SetClock(std::move(c));
  }
  void TearDown() override {
    machine().RemoveUart(&uart);
    platform::ResetMachine();
  }
  // COM1 as a driver opens it: handler on vector 0x0C, IRQ 4 unmasked, OUT2 and IER set.
  void OpenCom1(uint8_t ier) {
    machine().AddUart(&uart, 0x3F8, 4);
    platform::SetIntVec(0x0C, platform::RegisterIsr(TestIsr));
    platform::outb(0x21, static_cast<uint8_t>(platform::inb(0x21) & ~0x10));
    platform::outb(0x3FC, 0x0B);
    platform::outb(0x3F9, ier);
  }
  platform::Uart16550 uart;
  platform::ManualClock* clock = nullptr;
};

TEST_F(InterruptsTest, VectorsStartAtTheIretStubAndSoftwareInterruptsRunTheirService) {
  for (int v : {0x00, 0x0C, 0x14, 0x2F, 0xFF}) EXPECT_EQ(platform::GetIntVec(static_cast<uint8_t>(v)), 0u);
  platform::Regs regs;
  regs.ax = 21;
  platform::Intr(0x14, regs);  // nothing there: unchanged
  EXPECT_EQ(regs.ax, 21);
  EXPECT_FALSE(regs.carry);

  const uint32_t a = platform::RegisterSoftInt(DoubleAx);
  const uint32_t b = platform::RegisterSoftInt(OtherService);
  const uint32_t isr = platform::RegisterIsr(TestIsr);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, isr);
  EXPECT_EQ(platform::RegisterSoftInt(DoubleAx), a);  // registering again keeps the address
  platform::SetIntVec(0x14, a);
  EXPECT_EQ(platform::GetIntVec(0x14), a);
  platform::Intr(0x14, regs);
  EXPECT_EQ(regs.ax, 42);
  EXPECT_TRUE(regs.carry);
  platform::SetIntVec(0x14, a + 2);  // not an entry point of anything
  platform::Intr(0x14, regs);
  EXPECT_EQ(regs.ax, 42);

  platform::ResetMachine();  // a fresh machine has a fresh table
  EXPECT_EQ(platform::GetIntVec(0x14), 0u);
}

TEST_F(InterruptsTest, FarWordsAtRegisteredAddresses) {
  const uint32_t entry = platform::RegisterSoftInt(DoubleAx);
  EXPECT_EQ(platform::GetFarWord(entry + 6), 0);
  platform::SetFarWord(entry + 6, 0x1954);
  EXPECT_EQ(platform::GetFarWord(entry + 6), 0x1954);
  EXPECT_EQ(platform::GetFarWord(entry + 4), 0);
  EXPECT_EQ(platform::GetFarWord(platform::GetIntVec(0x14) + 6), 0);  // the stub has no signature
}

TEST_F(InterruptsTest, HardwareHandlerRunsWithInterruptsOffAndTheFlagComesBack) {
  platform::SetIntVec(0x0C, platform::RegisterIsr(TestIsr));
  gLog.sendEoi = false;
  machine().interruptsEnabled = true;
  platform::DispatchHardwareInterrupt(0x0C);
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_FALSE(gLog.ifDuringHandler);
  EXPECT_TRUE(machine().interruptsEnabled);
  machine().interruptsEnabled = false;
  platform::DispatchHardwareInterrupt(0x0C);
  EXPECT_FALSE(machine().interruptsEnabled);
}

TEST_F(InterruptsTest, UnmappedPortsReadFFAndTheBusFindsMappedDevices) {
  EXPECT_EQ(platform::inb(0x3F8), 0xFF);  // no COM1 yet
  platform::outb(0x3FF, 0x12);            // ignored
  machine().AddUart(&uart, 0x3F8, 4);
  EXPECT_EQ(machine().io.DeviceAt(0x3F8), &uart);
  EXPECT_EQ(machine().io.DeviceAt(0x3FF), &uart);
  EXPECT_EQ(machine().io.DeviceAt(0x400), nullptr);
  platform::outb(0x3FF, 0x12);
  EXPECT_EQ(platform::inb(0x3FF), 0x12);
  EXPECT_EQ(platform::inb(0x21), 0xF8);  // the PIC is on the bus too
  machine().RemoveUart(&uart);
  EXPECT_EQ(platform::inb(0x3FF), 0xFF);
}

TEST_F(InterruptsTest, DeliveredAtServicePointsOnlyWithIfUnmaskedAndOut2) {
  struct Case {
    bool interruptsOn, unmasked, out2;
    int expectedCalls;
  };
  const Case cases[] = {
      {true, true, true, 1},
      {false, true, true, 0},
      {true, false, true, 0},
      {true, true, false, 0},
  };
  for (const Case& c : cases) {
    platform::ResetMachine();
    gLog = IsrLog{};
    platform::Uart16550 uart;  // a fresh chip each time
    machine().AddUart(&uart, 0x3F8, 4);
    platform::SetIntVec(0x0C, platform::RegisterIsr(TestIsr));
    machine().interruptsEnabled = c.interruptsOn;
    if (c.unmasked) platform::outb(0x21, 0xE8);
    platform::outb(0x3FC, c.out2 ? 0x0B : 0x03);
    platform::outb(0x3F9, 0x02);  // THRE interrupt: pending at once
    EXPECT_EQ(gLog.calls, c.expectedCalls) << c.interruptsOn << c.unmasked << c.out2;
    machine().RemoveUart(&uart);
  }
}

TEST_F(InterruptsTest, HandlerSeesTheCauseAndEndsIt) {
  OpenCom1(0x02);
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.iirs, (std::vector<uint8_t>{0x02, 0x01}));
  EXPECT_FALSE(gLog.ifDuringHandler);
  EXPECT_TRUE(machine().interruptsEnabled);
  EXPECT_FALSE(uart.IrqLevel());
  // A received byte raises the level again and is delivered at the next service point.
  uart.InjectReceived('k');
  platform::inb(0x3FD);
  EXPECT_EQ(gLog.calls, 1);  // RX interrupt not enabled
  platform::outb(0x3F9, 0x03);
  EXPECT_EQ(gLog.calls, 2);
  EXPECT_EQ(gLog.iirs.back(), 0x01);
}

TEST_F(InterruptsTest, InterruptGuardDefersDeliveryUntilRestored) {
  OpenCom1(0x01);
  {
    platform::InterruptGuard cli;
    uart.InjectReceived('a');
    platform::inb(0x3FD);
    machine().ServicePoint();
    EXPECT_EQ(gLog.calls, 0);
  }
  EXPECT_EQ(gLog.calls, 0);
  machine().ServicePoint();
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_EQ(uart.RxCount(), 0u);
}

TEST_F(InterruptsTest, WithoutEoiTheIrqStaysInServiceAndBlocksItself) {
  gLog.sendEoi = false;
  OpenCom1(0x03);
  EXPECT_EQ(gLog.calls, 1);
  uart.InjectReceived('a');
  platform::outb(0x3F9, 0x00);
  platform::outb(0x3F9, 0x03);  // a new edge
  EXPECT_EQ(gLog.calls, 1);     // IRQ 4 still in service
  platform::outb(0x20, 0x20);
  EXPECT_EQ(gLog.calls, 2);
}

TEST_F(InterruptsTest, AnInterruptOnTheStubVectorIsMaskedByTheDefaultHandler) {
  machine().AddUart(&uart, 0x3F8, 4);
  platform::outb(0x21, 0xE8);
  platform::outb(0x3FC, 0x08);
  platform::outb(0x3F9, 0x02);  // vector 0x0C still points at the stub
  EXPECT_EQ(platform::inb(0x21) & 0x10, 0x10);
  platform::outb(0x20, 0x0B);
  EXPECT_EQ(platform::inb(0x20), 0x00);  // nothing left in service
}

TEST_F(InterruptsTest, ChipsSharingAnIrqHoldTheLineTogether) {
  platform::Uart16550 com3;
  machine().AddUart(&uart, 0x3F8, 4);
  machine().AddUart(&com3, 0x3E8, 4);
  machine().interruptsEnabled = false;
  auto irr = [] {
    platform::outb(0x20, 0x0A);
    return platform::inb(0x20) & 0x10;
  };
  platform::outb(0x21, 0xE8);
  platform::outb(0x3FC, 0x08);
  platform::outb(0x3F9, 0x02);  // COM1 raises the line
  platform::outb(0x3EC, 0x08);
  platform::outb(0x3E9, 0x02);  // COM3 too: no new edge
  EXPECT_NE(irr(), 0);
  EXPECT_EQ(machine().pic.Acknowledge(), 0x0C);
  platform::outb(0x20, 0x20);
  platform::inb(0x3FA);         // COM1 drops out, COM3 still holds the line high
  platform::outb(0x3F9, 0x00);
  platform::outb(0x3F9, 0x02);  // so COM1 rising again makes no edge
  EXPECT_EQ(irr(), 0);
  platform::inb(0x3FA);
  platform::inb(0x3EA);  // both low
  platform::outb(0x3E9, 0x00);
  platform::outb(0x3E9, 0x02);
  EXPECT_NE(irr(), 0);
  machine().RemoveUart(&com3);
  EXPECT_EQ(platform::inb(0x3EA), 0xFF);
}

TEST_F(InterruptsTest, CharacterTimeOutIsDeliveredFromIdleAsTheClockMoves) {
  machine().idleHook = [this] { clock->AdvanceMs(1); };
  OpenCom1(0x01);
  platform::outb(0x3FA, 0x81);  // FIFO, trigger 8
  // 38400 8N1 (reset divisor 12 is 9600: four characters take 4.2 ms).
  platform::outb(0x3FB, 0x83);
  platform::outb(0x3F8, 3);
  platform::outb(0x3F9, 0);
  platform::outb(0x3FB, 0x03);
  platform::outb(0x3F9, 0x01);
  uart.InjectReceived('x');
  uart.InjectReceived('y');
  platform::inb(0x3FD);
  EXPECT_EQ(gLog.calls, 0);
  machine().Idle();  // +1 ms: just under four character times from the bytes
  EXPECT_EQ(gLog.calls, 0);
  machine().Idle();
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.iirs.front(), 0xCC);
  EXPECT_EQ(uart.RxCount(), 0u);
}

}  // namespace
