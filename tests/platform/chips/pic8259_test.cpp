#include "platform/chips/pic8259.h"

#include <gtest/gtest.h>

#include "platform/chips/io_bus.h"

namespace {

using platform::IoBus;
using platform::Pic8259Pair;

// A PIC pair on its own bus, driven through its ports as a driver would.
class PicTest : public ::testing::Test {
 protected:
  void SetUp() override { pic.Attach(bus); }
  uint8_t ReadIrr(uint16_t command) {
    bus.Out(command, 0x0A);
    return bus.In(command);
  }
  uint8_t ReadIsr(uint16_t command) {
    bus.Out(command, 0x0B);
    return bus.In(command);
  }
  void Unmask(int irq) {
    if (irq < 8) {
      bus.Out(0x21, static_cast<uint8_t>(bus.In(0x21) & ~(1u << irq)));
    } else {
      bus.Out(0xA1, static_cast<uint8_t>(bus.In(0xA1) & ~(1u << (irq - 8))));
      bus.Out(0x21, static_cast<uint8_t>(bus.In(0x21) & ~0x04u));
    }
  }
  IoBus bus;
  Pic8259Pair pic;
};

TEST_F(PicTest, StartsAsTheBiosLeavesIt) {
  EXPECT_EQ(bus.In(0x21), 0xF8);  // IRQ 0, 1, 2 unmasked
  EXPECT_EQ(bus.In(0xA1), 0xFF);
  EXPECT_EQ(pic.master.vectorBase(), 0x08);
  EXPECT_EQ(pic.slave.vectorBase(), 0x70);
  EXPECT_FALSE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x0F);  // nothing pending: spurious IRQ 7
  EXPECT_EQ(ReadIsr(0x20), 0x00);
}

TEST_F(PicTest, MaskedRequestIsLatchedAndDeliveredWhenUnmasked) {
  pic.SetIrqLevel(4, true);
  EXPECT_EQ(ReadIrr(0x20), 0x10);
  EXPECT_FALSE(pic.Pending());
  Unmask(4);
  ASSERT_TRUE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  EXPECT_EQ(ReadIrr(0x20), 0x00);
  EXPECT_EQ(ReadIsr(0x20), 0x10);
  bus.Out(0x20, 0x20);
  EXPECT_EQ(ReadIsr(0x20), 0x00);
}

TEST_F(PicTest, EdgeTriggeredLineNeedsANewRisingEdge) {
  Unmask(3);
  pic.SetIrqLevel(3, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
  bus.Out(0x20, 0x20);
  pic.SetIrqLevel(3, true);  // still high: no edge
  EXPECT_FALSE(pic.Pending());
  pic.SetIrqLevel(3, false);
  EXPECT_FALSE(pic.Pending());
  pic.SetIrqLevel(3, true);
  EXPECT_TRUE(pic.Pending());
  // A pulse while masked is remembered in IRR.
  bus.Out(0x21, 0xFF);
  pic.SetIrqLevel(3, false);
  EXPECT_EQ(ReadIrr(0x20) & 0x08, 0x08);
}

TEST_F(PicTest, LevelTriggeredModeFollowsTheLine) {
  bus.Out(0x20, 0x19);  // ICW1: level, cascade, ICW4
  bus.Out(0x21, 0x08);
  bus.Out(0x21, 0x04);
  bus.Out(0x21, 0x01);
  bus.Out(0x21, 0xF7);  // only IRQ 3
  pic.SetIrqLevel(3, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
  bus.Out(0x20, 0x20);
  EXPECT_TRUE(pic.Pending());  // still high: requests again
  pic.SetIrqLevel(3, false);
  EXPECT_FALSE(pic.Pending());
  EXPECT_EQ(ReadIrr(0x20), 0x00);
}

TEST_F(PicTest, HigherPriorityInServiceBlocksLowerAndNonSpecificEoiEndsTheHighest) {
  Unmask(3);
  Unmask(4);
  pic.SetIrqLevel(4, true);
  pic.SetIrqLevel(3, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);  // IRQ 3 before IRQ 4
  EXPECT_FALSE(pic.Pending());         // IRQ 4 waits for IRQ 3's end
  pic.SetIrqLevel(1, true);            // IRQ 1 outranks IRQ 3 and nests
  ASSERT_TRUE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x09);
  EXPECT_EQ(ReadIsr(0x20), 0x0A);
  bus.Out(0x20, 0x20);  // ends IRQ 1, the highest in service
  EXPECT_EQ(ReadIsr(0x20), 0x08);
  EXPECT_FALSE(pic.Pending());
  bus.Out(0x20, 0x20);
  ASSERT_TRUE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedLine) {
  Unmask(3);
  Unmask(4);
  pic.SetIrqLevel(4, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  pic.SetIrqLevel(3, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
  bus.Out(0x20, 0x64);  // specific EOI for IRQ 4
  EXPECT_EQ(ReadIsr(0x20), 0x08);
}

TEST_F(PicTest, SetPriorityMakesTheNextLineHighest) {
  Unmask(3);
  Unmask(4);
  pic.SetIrqLevel(3, true);
  pic.SetIrqLevel(4, true);
  bus.Out(0x20, 0xC3);  // IRQ 3 lowest: IRQ 4 is now highest
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  bus.Out(0x20, 0x20);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
}

TEST_F(PicTest, SlaveRequestsCascadeThroughIrq2) {
  pic.SetIrqLevel(10, true);
  EXPECT_FALSE(pic.Pending());  // masked on the slave
  bus.Out(0xA1, 0xFB);          // unmask IRQ 10
  bus.Out(0x21, 0xFC);          // but mask the cascade on the master
  EXPECT_FALSE(pic.Pending());
  bus.Out(0x21, 0xF8);
  ASSERT_TRUE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x72);
  EXPECT_EQ(ReadIsr(0x20), 0x04);
  EXPECT_EQ(ReadIsr(0xA0), 0x04);
  // A second slave request waits for both ends of interrupt.
  bus.Out(0xA1, 0xF3);
  pic.SetIrqLevel(11, true);
  EXPECT_FALSE(pic.Pending());
  bus.Out(0xA0, 0x20);
  EXPECT_FALSE(pic.Pending());  // master still has IRQ 2 in service
  bus.Out(0x20, 0x20);
  ASSERT_TRUE(pic.Pending());
  EXPECT_EQ(pic.Acknowledge(), 0x73);
}

TEST_F(PicTest, InitialisationSequenceSetsVectorBaseAndClearsMasks) {
  bus.Out(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  EXPECT_EQ(bus.In(0x21), 0x00);
  bus.Out(0x21, 0x20);  // ICW2
  bus.Out(0x21, 0x04);  // ICW3
  bus.Out(0x21, 0x01);  // ICW4
  bus.Out(0x21, 0xEF);  // OCW1: only IRQ 4
  EXPECT_EQ(bus.In(0x21), 0xEF);
  pic.SetIrqLevel(4, true);
  EXPECT_EQ(pic.Acknowledge(), 0x24);
  // Auto-EOI leaves nothing in service.
  bus.Out(0x20, 0x11);
  bus.Out(0x21, 0x08);
  bus.Out(0x21, 0x04);
  bus.Out(0x21, 0x03);
  pic.SetIrqLevel(5, false);
  pic.SetIrqLevel(5, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0D);
  EXPECT_EQ(ReadIsr(0x20), 0x00);
}

TEST_F(PicTest, PollCommandAcknowledgesTheHighestRequest) {
  Unmask(4);
  bus.Out(0x20, 0x0C);
  EXPECT_EQ(bus.In(0x20), 0x00);  // nothing requested
  pic.SetIrqLevel(4, true);
  bus.Out(0x20, 0x0C);
  EXPECT_EQ(bus.In(0x20), 0x84);
  EXPECT_EQ(ReadIsr(0x20), 0x10);
}

TEST_F(PicTest, DefaultHandlerMasksAndEndsAStrayInterrupt) {
  Unmask(5);
  Unmask(12);
  pic.SetIrqLevel(12, true);
  const uint8_t v = pic.Acknowledge();
  ASSERT_EQ(v, 0x74);
  EXPECT_EQ(pic.IrqOfVector(v), 12);
  pic.DefaultHandler(v);
  EXPECT_EQ(bus.In(0xA1) & 0x10, 0x10);
  EXPECT_EQ(ReadIsr(0xA0), 0x00);
  EXPECT_EQ(ReadIsr(0x20), 0x00);
  pic.SetIrqLevel(5, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0D);
  EXPECT_EQ(pic.IrqOfVector(0x0A), -1);  // the cascade vector is no device's
  EXPECT_EQ(pic.IrqOfVector(0x21), -1);
}

}  // namespace
