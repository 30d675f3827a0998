// The pace of a line: character times from the line settings or a fixed rate, batches of
// wire time, the long-run rate of a sender that wakes late, and what an idle wire saves up.
#include "platform/host/line/line_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

TEST(LinePacer, CharacterTimeFollowsTheDivisorAndFormatOrAFixedRate) {
  struct Case {
    uint32_t baud;  // 0: from the divisor
    uint16_t divisor;
    uint8_t lcr;
    int64_t wantNs;
  };
  const Case cases[] = {
      {0, 48, 0x03, 4'166'667},      // 2400 8N1: 10 bits
      {0, 384, 0x1A, 33'333'333},    // 300 7E1: 10 bits
      {0, 12, 0x07, 1'145'833},      // 9600 8N2: 11 bits
      {0, 12, 0x0F, 1'250'000},      // 9600 8O2: 12 bits
      {0, 96, 0x04, 6'250'000},      // 1200 5N1.5: 7.5 bits
      {0, 1, 0x03, 86'806},          // 115200 8N1
      {0, 0, 0x03, 86'806},          // a divisor of 0 reads as 1
      {2400, 1, 0x03, 4'166'667},    // pace=2400 over a line set to 115200
      {38400, 48, 0x1B, 286'458},    // pace=38400, 8E1: 11 bits
      {10, 1, 0x03, 1'000'000'000},  // the slowest rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "baud " << c.baud << " divisor " << c.divisor << " lcr " << int{c.lcr});
    LinePacer p;
    p.SetLine(c.divisor, c.lcr);
    p.Start(c.baud);
    EXPECT_EQ(p.CharNs(), c.wantNs);
  }
}

TEST(LinePacer, OffTakesEverythingAndNeverWaits) {
  LinePacer p;
  EXPECT_FALSE(p.On());
  EXPECT_EQ(p.Room(0), SIZE_MAX);
  p.Sent(100000, 0);
  EXPECT_EQ(p.Room(0), SIZE_MAX);
  EXPECT_EQ(p.BusyNs(0), 0);
}

TEST(LinePacer, TakesABatchThenNothingUntilTheWireIsFree) {
  LinePacer p;
  p.SetLine(48, 0x03);  // 2400 8N1
  p.Start(0);
  const int64_t t0 = 5'000'000'000;
  const size_t batch = p.Room(t0);
  // An idle wire saves up one batch more than the batch itself: 32 ms at 4.17 ms each.
  EXPECT_EQ(batch, 7u);
  p.Sent(batch, t0);
  EXPECT_EQ(p.Room(t0), 0u);
  EXPECT_EQ(p.BusyNs(t0), 7 * p.CharNs() - kPaceBatchNs);
  EXPECT_EQ(p.Room(t0 + p.BusyNs(t0) - 1), 0u);
  // Once free, a batch of 16 ms: three characters.
  const int64_t t1 = t0 + p.BusyNs(t0);
  EXPECT_EQ(p.Room(t1), 3u);
  // Settings changed on the way give the new speed from then on.
  p.SetLine(12, 0x03);  // 9600
  EXPECT_EQ(p.Room(t1), 15u);
}

TEST(LinePacer, ASenderThatWakesLateStillKeepsTheRate) {
  struct Case {
    uint32_t baud;
    int64_t lateNs;  // how late the sender wakes after the wire is free
  };
  for (const Case c : {Case{2400, 0}, Case{2400, 3'000'000}, Case{9600, 700'000},
                       Case{38400, 15'000'000}, Case{300, 5'000'000}}) {
    SCOPED_TRACE(testing::Message() << c.baud << " bps, " << c.lateNs << " ns late");
    LinePacer p;
    p.Start(c.baud);
    // At least 1 KB and two seconds of wire time, so the batch saved up at the start is small.
    const size_t total = std::max<size_t>(1024, static_cast<size_t>(2'000'000'000 / p.CharNs()));
    int64_t now = 1'000'000'000;
    const int64_t start = now;
    size_t sent = 0;
    int wakes = 0;
    while (sent < total) {
      const size_t n = std::min(p.Room(now), total - sent);
      ASSERT_GT(n, 0u);
      p.Sent(n, now);
      sent += n;
      // Never more on the wire than its time allows, give or take the two batches saved up.
      const int64_t elapsed = now - start;
      EXPECT_LE(static_cast<int64_t>(sent),
                elapsed / p.CharNs() + 2 * (kPaceBatchNs / p.CharNs()) + 2);
      now += p.BusyNs(now) + c.lateNs;
      ++wakes;
    }
    const double expected = static_cast<double>(total) * p.CharNs();
    const double took = static_cast<double>(now - c.lateNs - start);
    EXPECT_NEAR(took / expected, 1.0, 0.03);
    // Batches, not a wake-up per character (at 300 bps a character is longer than a batch).
    const int64_t perBatch = std::max<int64_t>(1, kPaceBatchNs / p.CharNs());
    EXPECT_LE(wakes, static_cast<int>(total / static_cast<size_t>(perBatch)) + 2);
  }
}

}  // namespace
}  // namespace platform
