// DOS conventional memory: the start layout, the memory services over the MCB chain and
// the program's heap growing into DOS blocks.
#include "platform/dos/memory.h"

#include <gtest/gtest.h>

#include "platform/dos/heap.h"
#include "platform/memory/real_memory.h"

namespace dos = platform::dos;

namespace {

class DosMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dos::HeapBlocksInUse(), 0) << "a test before this one left heap blocks";
    dos::ResetDosMemory({.heapParagraphs = 0x100});
  }
  void TearDown() override { dos::ResetDosMemory(); }

  // The chain is whole, ends in one 'Z' block at the top of memory.
  static void ExpectChainWhole() {
    bool ok = false;
    const auto chain = dos::MemoryChain(&ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(chain.empty());
    for (size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(chain[i].signature, dos::kMcbMiddle);
    EXPECT_EQ(chain.back().signature, dos::kMcbLast);
    EXPECT_EQ(chain.back().mcb + 1 + chain.back().size, dos::kTopOfMemory);
  }
};

TEST_F(DosMemoryTest, StartLayoutHasTheProgramsPspEnvironmentAndBlock) {
  ExpectChainWhole();
  platform::RealMemory& m = platform::realMemory();
  const uint16_t psp = dos::ProgramPsp();
  EXPECT_EQ(dos::CurrentPsp(), psp);
  // The first MCB through the list of lists.
  EXPECT_EQ(m.Word(platform::LinearOfFar(dos::ListOfLists()) - 2), dos::kFirstMcbSegment);
  // Own block: PSP plus the heap asked for, owned by the PSP, a free rest after it.
  const uint16_t own = static_cast<uint16_t>(psp - 1);
  EXPECT_EQ(dos::McbOwner(own), psp);
  EXPECT_EQ(dos::McbSize(own), 0x110);
  EXPECT_EQ(m.Byte(platform::Linear(psp, 0)), 0xCD);
  EXPECT_EQ(m.Word(platform::Linear(psp, dos::Psp::TopOfMemory)), psp + 0x110);
  // The environment block is the program's and holds the process environment.
  const uint16_t env = m.Word(platform::Linear(psp, dos::Psp::Environment));
  EXPECT_EQ(dos::McbOwner(static_cast<uint16_t>(env - 1)), psp);
  setenv("ZEPHYR_MEMORY_TEST", "present", 1);
  dos::ResetDosMemory({.heapParagraphs = 0x100});
  const uint16_t env2 = m.Word(platform::Linear(dos::ProgramPsp(), dos::Psp::Environment));
  const std::string block(reinterpret_cast<const char*>(m.At(platform::Linear(env2, 0))), 0x8000);
  EXPECT_NE(block.find(std::string("ZEPHYR_MEMORY_TEST=present\0", 28)), std::string::npos);
  unsetenv("ZEPHYR_MEMORY_TEST");
}

TEST_F(DosMemoryTest, AllocateFreeAndResizeKeepTheChainWhole) {
  uint16_t a = 0, b = 0, largest = 0;
  ASSERT_EQ(dos::AllocateMemory(0x200, a, largest), 0);
  ASSERT_EQ(dos::AllocateMemory(0x300, b, largest), 0);
  EXPECT_EQ(b, a + 0x201);
  EXPECT_EQ(dos::McbOwner(static_cast<uint16_t>(a - 1)), dos::ProgramPsp());
  ExpectChainWhole();

  // Too much: error 8 with the largest free block; nothing changes.
  uint16_t none = 0;
  EXPECT_EQ(dos::AllocateMemory(0xFFFF, none, largest), dos::kInsufficientMemory);
  const uint16_t freeAfter = static_cast<uint16_t>(b + 0x300);
  EXPECT_EQ(largest, dos::McbSize(freeAfter));

  // Freed neighbours merge when a later walk meets them: a's place serves a bigger block.
  ASSERT_EQ(dos::FreeMemory(a), 0);
  ASSERT_EQ(dos::FreeMemory(b), 0);
  uint16_t c = 0;
  ASSERT_EQ(dos::AllocateMemory(0x480, c, largest), 0);
  EXPECT_EQ(c, a);
  ExpectChainWhole();

  // Shrink, then grow back over the free block the shrink left.
  ASSERT_EQ(dos::ResizeMemory(c, 0x100, largest), 0);
  EXPECT_EQ(dos::McbSize(static_cast<uint16_t>(c - 1)), 0x100);
  ASSERT_EQ(dos::ResizeMemory(c, 0x480, largest), 0);
  EXPECT_EQ(dos::McbSize(static_cast<uint16_t>(c - 1)), 0x480);
  // Growing past what follows fails, tells the most, and leaves the block alone.
  uint16_t d = 0;
  ASSERT_EQ(dos::AllocateMemory(0x10, d, largest), 0);
  EXPECT_EQ(dos::ResizeMemory(c, 0x500, largest), dos::kInsufficientMemory);
  EXPECT_EQ(largest, 0x480);
  EXPECT_EQ(dos::McbSize(static_cast<uint16_t>(c - 1)), 0x480);
  ExpectChainWhole();

  // Not a block of the chain.
  EXPECT_EQ(dos::FreeMemory(static_cast<uint16_t>(c + 1)), dos::kInvalidBlock);
  EXPECT_EQ(dos::ResizeMemory(0x1234, 1, largest), dos::kInvalidBlock);
}

TEST_F(DosMemoryTest, HeapLivesInTheProgramsBlockAndGrowsIntoDosBlocks) {
  platform::RealMemory& m = platform::realMemory();
  const uint16_t psp = dos::ProgramPsp();
  void* first = dos::HeapAllocate(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m.LinearOf(first), platform::Linear(psp + 0x10, 0));  // right after the PSP
  EXPECT_EQ(m.LinearOf(first) % 16, 0u);
  // The block holds 0x100 paragraphs of heap: more than that takes a DOS block.
  void* big = dos::HeapAllocate(0x100 * 16);
  ASSERT_NE(big, nullptr);
  const uint16_t extra = static_cast<uint16_t>(m.LinearOf(big) / 16 - 1);
  EXPECT_EQ(dos::McbOwner(extra), psp);
  EXPECT_GT(extra, psp);
  EXPECT_EQ(dos::HeapBlocksInUse(), 2);
  // Freed space is used again; a block the heap never gave is refused.
  EXPECT_TRUE(dos::HeapFree(first));
  EXPECT_FALSE(dos::HeapFree(first));
  EXPECT_EQ(dos::HeapAllocate(16), first);
  EXPECT_TRUE(dos::HeapFree(first));
  EXPECT_TRUE(dos::HeapFree(big));
  EXPECT_EQ(dos::HeapBlocksInUse(), 0);
  // When conventional memory is used up the heap answers nothing.
  EXPECT_EQ(dos::HeapAllocate(700 * 1024), nullptr);
  ExpectChainWhole();
}

TEST_F(DosMemoryTest, DefaultLayoutGivesTheProgramAllMemory) {
  dos::ResetDosMemory();
  const uint16_t own = static_cast<uint16_t>(dos::ProgramPsp() - 1);
  EXPECT_EQ(dos::McbSignature(own), dos::kMcbLast);
  EXPECT_EQ(own + 1 + dos::McbSize(own), dos::kTopOfMemory);
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(dos::AllocateMemory(0xFFFF, seg, largest), dos::kInsufficientMemory);
  EXPECT_EQ(largest, 0);
}

}  // namespace
