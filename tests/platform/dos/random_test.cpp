// The run-time library's random numbers.
#include "platform/dos/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::dos {
namespace {

TEST(RandomTest, RangeSeedAndHostSeeding) {
  // Results lie below the argument, so 1 leaves only 0; a range of 0 gives 0 too.
  EXPECT_EQ(Random(0), 0u);
  EXPECT_EQ(Random(1), 0u);
  RandSeed(7);
  std::vector<uint32_t> first;
  for (int i = 0; i < 200; ++i) first.push_back(Random(15));
  RandSeed(7);
  std::vector<uint32_t> again;
  for (int i = 0; i < 200; ++i) again.push_back(Random(15));
  EXPECT_EQ(first, again) << "a fixed seed repeats its sequence";
  // With 200 draws from 15 values, a given value is missed about once in a million sequences. The
  // fixed seed makes the outcome the same on every run.
  std::vector<bool> seen(15);
  for (uint32_t v : first) {
    ASSERT_LT(v, 15u);
    seen[v] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // Two host seedings give different sequences (128 bits of entropy each).
  Randomize();
  std::vector<uint32_t> a;
  for (int i = 0; i < 8; ++i) a.push_back(Random(1u << 30));
  Randomize();
  std::vector<uint32_t> b;
  for (int i = 0; i < 8; ++i) b.push_back(Random(1u << 30));
  // Eight 30-bit draws make a chance match negligible.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform::dos
