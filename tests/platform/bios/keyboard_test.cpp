// BIOS keyboard buffer: ring, head/tail flush, shift flags and Pascal-style ReadKey.
#include "platform/bios/keyboard.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// An extended key takes two ReadKey calls: the first returns 0 and the second the scan code held
// back, so 'b' stays queued until 0x48 has been fetched.
TEST(KeyboardTest, ExtendedKeyReadsZeroThenScanCode) {
  Keyboard k;
  k.Push({'a', 0x1E, 0});
  k.Push({0, 0x48, kLeftShift});
  k.Push({'b', 0x30, 0});
  EXPECT_EQ(k.ReadKey(), 'a');
  EXPECT_EQ(k.ReadKey(), 0);
  EXPECT_TRUE(k.ReadKeyPending());
  EXPECT_EQ(k.ShiftFlags(), kLeftShift) << "flags are the key's";
  EXPECT_EQ(k.ReadKey(), 0x48);
  EXPECT_EQ(k.ReadKey(), 'b');
  EXPECT_EQ(k.ShiftFlags(), 0);
  EXPECT_FALSE(k.ReadKeyPending());
  EXPECT_EQ(k.ReadKey(), 0) << "nothing waiting";
}

TEST(KeyboardTest, FullBufferDropsTheSixteenthKey) {
  Keyboard k;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(k.Push({static_cast<uint8_t>('a' + i), 0, 0})) << i;
  // The refused Push returns false and leaves the fifteen queued keys as they were, which the
  // count and the reads in order confirm.
  EXPECT_FALSE(k.Push({'z', 0, 0}));
  EXPECT_EQ(k.Count(), 15);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(k.Read().ch, 'a' + i);
  EXPECT_FALSE(k.KeyPressed());
  // The ring wraps: after reading, the freed slots take keys again.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(k.Push({static_cast<uint8_t>('0' + i), 0, 0}));
  EXPECT_EQ(k.Count(), 10);
  EXPECT_EQ(k.Read().ch, '0');
}

TEST(KeyboardTest, HeadGetsTailDiscardsTypeAhead) {
  Keyboard k;
  k.Push({'x', 0x2D, 0});
  k.Push({'y', 0x15, 0});
  k.Read();
  k.Push({'z', 0x2C, 0});
  EXPECT_NE(k.Head(), k.Tail());
  // Equal head and tail mean an empty ring, so this drops 'y' and 'z' unread. The next Push and
  // Read show the ring still works from that position.
  k.SetHead(k.Tail());
  EXPECT_FALSE(k.KeyPressed());
  EXPECT_EQ(k.Count(), 0);
  k.Push({'q', 0x10, 0});
  EXPECT_EQ(k.Read().ch, 'q');
}

}  // namespace
}  // namespace platform
