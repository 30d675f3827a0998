// The expanded memory manager (INT 67h) and the extended memory driver (INT 2Fh entry):
// detection, allocation limits, mapping through the page frame, moves, and the settings.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/memory_services.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "platform/memory/ems.h"
#include "platform/memory/real_memory.h"
#include "platform/memory/xms.h"

namespace {

using platform::Regs;

// Issues one expanded memory call through its interrupt vector. AH is the function and AL its
// argument, such as the physical page for 44h; the status comes back in AH.
Regs Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  platform::Intr(platform::kEmsVector, r);
  return r;
}

class MemoryDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    // 64 KB of expanded memory makes four 16 KB pages; the extended memory pool is 128 KB.
    platform::StartMemoryServices(64, 128);
  }
  // The drivers are reachable globally, so they are set back to size zero for the tests that
  // follow.
  void TearDown() override {
    platform::InstallEms(0);
    platform::InstallXms(0);
  }
};

TEST_F(MemoryDriversTest, EmsIsFoundBySignatureAndMapsPagesThroughTheFrame) {
  platform::RealMemory& m = platform::realMemory();
  const uint32_t vector = platform::GetIntVec(platform::kEmsVector);
  ASSERT_NE(vector, 0u);
  // Programs look for the name at offset 10 of the segment the vector points to, whatever the
  // vector's own offset. Eight bytes are compared, without a terminator.
  EXPECT_EQ(
      std::memcmp(m.At(platform::Linear(static_cast<uint16_t>(vector >> 16), 10)), "EMMXXXX0", 8),
      0);
  EXPECT_EQ(Ems(0x4000).ah(), 0);
  EXPECT_GE(Ems(0x4600).al(), 0x30);
  EXPECT_EQ(Ems(0x4100).bx, platform::kEmsFrameSegment);
  // DX is the total number of pages and BX the number still free.
  Regs counts = Ems(0x4200);
  EXPECT_EQ(counts.dx, 4);
  EXPECT_EQ(counts.bx, 4);

  EXPECT_EQ(Ems(0x4300, 0).ah(), platform::EmsStatus::ZeroPages);
  EXPECT_EQ(Ems(0x4300, 5).ah(), platform::EmsStatus::MoreThanTotal);
  Regs a = Ems(0x4300, 3);
  ASSERT_EQ(a.ah(), 0);
  // Two pages would fit the total of 4, but only 1 is left after 3 were taken, hence a different
  // status from the request for 5.
  EXPECT_EQ(Ems(0x4300, 2).ah(), platform::EmsStatus::MoreThanFree);
  const uint16_t h = a.dx;

  // Write two logical pages through physical page 0 and read them back.
  const uint32_t frame = platform::Linear(platform::kEmsFrameSegment, 0);
  ASSERT_EQ(Ems(0x4400, 0, h).ah(), 0);
  m.Fill(frame, platform::kEmsPageBytes, 0x11);
  ASSERT_EQ(Ems(0x4400, 1, h).ah(), 0);
  m.Fill(frame, platform::kEmsPageBytes, 0x22);
  ASSERT_EQ(Ems(0x4401, 0, h).ah(), 0);  // logical 0 on physical page 1
  // Logical page 0 kept its 0x11 while page 1 was filled through the same frame address, so
  // mapping switches storage and does not copy over it.
  EXPECT_EQ(m.Byte(frame + platform::kEmsPageBytes + 100), 0x11);
  ASSERT_EQ(Ems(0x4400, 0xFFFF, h).ah(), 0);  // unmapped: the frame shows nothing stored
  EXPECT_EQ(m.Byte(frame), 0xFF);
  // Mapping the page again brings its 0x22 back: unmapping hides the contents without losing them.
  ASSERT_EQ(Ems(0x4400, 1, h).ah(), 0);
  EXPECT_EQ(m.Byte(frame + 5), 0x22);

  // The handle owns 3 pages, numbered 0 to 2, so 3 is the first bad one; likewise the frame has
  // physical pages 0 to 3.
  EXPECT_EQ(Ems(0x4400, 3, h).ah(), platform::EmsStatus::BadLogicalPage);
  EXPECT_EQ(Ems(0x4404, 0, h).ah(), platform::EmsStatus::BadPhysicalPage);
  EXPECT_EQ(Ems(0x4400, 0, 77).ah(), platform::EmsStatus::BadHandle);
  ASSERT_EQ(Ems(0x4500, 0, h).ah(), 0);
  EXPECT_EQ(Ems(0x4500, 0, h).ah(), platform::EmsStatus::BadHandle);
  EXPECT_EQ(Ems(0x4200).bx, 4);
}

TEST_F(MemoryDriversTest, XmsIsFoundThroughTheMultiplexAndMovesBlocks) {
  Regs r;
  r.ax = 0x4300;
  platform::Intr(platform::kMultiplexVector, r);
  ASSERT_EQ(r.al(), 0x80);
  r.ax = 0x4310;
  platform::Intr(platform::kMultiplexVector, r);
  // The driver is not called by interrupt: the multiplex returns its entry point in ES:BX, packed
  // here as segment and offset for the far calls.
  const uint32_t entry = static_cast<uint32_t>(r.es) << 16 | r.bx;
  ASSERT_NE(entry, 0u);
  auto call = [&](uint16_t ax, uint16_t dx = 0) {
    Regs x;
    x.ax = ax;
    x.dx = dx;
    platform::CallFar(entry, x);
    return x;
  };
  EXPECT_EQ(call(0x0000).ax, platform::kXmsVersion);
  EXPECT_EQ(call(0x0800).dx, 128);
  // One KB more than the pool holds. The error code is in BL, so BH is masked off.
  EXPECT_EQ(call(0x0900, 129).bx & 0xFF, platform::XmsError::AllAllocated);
  Regs a = call(0x0900, 64);
  ASSERT_EQ(a.ax, 1);
  const uint16_t h = a.dx;
  // Function 08h gives the largest free block in AX and the total free in DX.
  EXPECT_EQ(call(0x0800).ax, 64);

  // A move structure and two conventional buffers in emulated memory.
  platform::RealMemory& m = platform::realMemory();
  const uint32_t move = platform::Linear(0x5000, 0);
  const uint32_t from = platform::Linear(0x5100, 0), to = platform::Linear(0x6100, 0);
  // Since 7 is odd, any 256 bytes in a row all differ, so a copy shifted by a few bytes would not
  // compare equal.
  for (uint32_t i = 0; i < 0x1000; ++i) m.SetByte(from + i, static_cast<uint8_t>(i * 7));
  // Fills the move structure at 5000:0000 and passes it in DS:SI. With handle 0 the offset field
  // is a real-mode address, segment in the high word: 0x51000000 is 5100:0000.
  auto doMove = [&](uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof) {
    m.SetDword(move + platform::XmsMove::Length, length);
    m.SetWord(move + platform::XmsMove::SourceHandle, sh);
    m.SetDword(move + platform::XmsMove::SourceOffset, so);
    m.SetWord(move + platform::XmsMove::DestHandle, dh);
    m.SetDword(move + platform::XmsMove::DestOffset, dof);
    Regs x;
    x.ax = 0x0B00;
    x.ds = 0x5000;
    x.si = 0;
    platform::CallFar(entry, x);
    return x;
  };
  EXPECT_EQ(doMove(0x1000, 0, 0x51000000, h, 0x100).ax, 1);
  EXPECT_EQ(doMove(0x1000, h, 0x100, 0, 0x61000000).ax, 1);
  EXPECT_EQ(std::memcmp(m.At(from), m.At(to), 0x1000), 0);
  struct Bad {
    uint32_t length;
    uint16_t sh;
    uint32_t so;
    uint16_t dh;
    uint32_t dof;
    uint8_t error;
  };
  // Each row breaks one rule: an odd length, a handle never given out, or a range past the 64 KB
  // block. For the source, 65536 - 8 + 16 ends 8 bytes too far; for the destination, 65536 - 16 +
  // 32 ends 16 too far.
  const Bad bad[] = {
      {3, 0, 0x51000000, h, 0, platform::XmsError::BadLength},
      {16, 99, 0, 0, 0x61000000, platform::XmsError::BadSourceHandle},
      {16, h, 64 * 1024 - 8, 0, 0x61000000, platform::XmsError::BadSourceOffset},
      {16, 0, 0x51000000, 99, 0, platform::XmsError::BadDestHandle},
      {32, 0, 0x51000000, h, 64 * 1024 - 16, platform::XmsError::BadDestOffset},
  };
  for (const Bad& b : bad) {
    Regs x = doMove(b.length, b.sh, b.so, b.dh, b.dof);
    EXPECT_EQ(x.ax, 0);
    EXPECT_EQ(x.bx & 0xFF, b.error) << "length " << b.length;
  }
  EXPECT_EQ(call(0x0A00, h).ax, 1);
  EXPECT_EQ(call(0x0A00, h).bx & 0xFF, platform::XmsError::BadHandle);
  EXPECT_EQ(call(0x0800).dx, 128);
}

TEST(MemorySettings, ZeroMeansNoDriver) {
  platform::ResetMachine();
  platform::StartMemoryServices(0, 0);
  EXPECT_EQ(platform::ems(), nullptr);
  EXPECT_EQ(platform::xms(), nullptr);
  Regs r;
  r.ax = 0x4300;
  platform::Intr(platform::kMultiplexVector, r);
  EXPECT_NE(r.al(), 0x80);
  const uint32_t vector = platform::GetIntVec(platform::kEmsVector);
  const uint8_t* name =
      platform::realMemory().At(platform::Linear(static_cast<uint16_t>(vector >> 16), 10));
  // The vector may still point somewhere, so absence is judged by the missing name, as a program
  // would do it.
  EXPECT_NE(std::memcmp(name, "EMMXXXX0", 8), 0);
}

}  // namespace

// Allocation is first fit by address: a freed block's hole is used before the free end,
// the largest free block is the largest gap, and free memory split in gaps too small for
// a request is refused.
TEST(XmsDriverTest, AllocatesFirstFitInTheGapsBetweenBlocks) {
  // Calls the driver object directly, so no interrupt or installed driver is involved.
  platform::XmsDriver d(128);
  auto allocate = [&](uint16_t kb) {
    Regs r;
    r.ax = 0x0900;
    r.dx = kb;
    d.Call(r);
    EXPECT_EQ(r.ax, 1) << kb << " KB";
    return r.dx;
  };
  allocate(32);                      // 0..32
  const uint16_t b = allocate(64);   // 32..96
  allocate(16);                      // 96..112; 16 KB free at the end
  Regs f;
  f.ax = 0x0A00;
  f.dx = b;
  d.Call(f);
  ASSERT_EQ(f.ax, 1);
  EXPECT_EQ(d.LargestFreeKb(), 64u);  // the hole, not the end
  allocate(40);                       // 32..72: 24 KB left of the hole
  EXPECT_EQ(d.LargestFreeKb(), 24u);
  allocate(8);                        // first fit: 72..80, not the end
  // The hole now has 80..96 left, the same size as 112..128 at the end: largest 16, total 32.
  EXPECT_EQ(d.LargestFreeKb(), 16u);
  EXPECT_EQ(d.FreeKb(), 32u);
  Regs big;
  big.ax = 0x0900;
  big.dx = 30;  // 32 KB free, but in two gaps of 16
  d.Call(big);
  EXPECT_EQ(big.ax, 0);
  EXPECT_EQ(big.bx & 0xFF, platform::XmsError::AllAllocated);
}
