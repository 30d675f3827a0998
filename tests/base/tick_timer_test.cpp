#include "base/tick_timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/bios/clock.h"
#include "platform/machine/machine.h"

namespace {

constexpr int64_t kDay = 86400000;

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    auto clock = std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 0, 0, 0));
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    day0_ = platform::LocalMsFromDate(1996, 3, 5, 0, 0, 0);
  }
  void TearDown() override { platform::ResetMachine(); }

  // Puts the clock at the first millisecond of BIOS tick `tick` on day `day` (0 = start day).
  void SetTick(int32_t tick, int day = 0) {
    const int64_t base = day0_ + day * kDay;
    int64_t ms = base + static_cast<int64_t>(tick) * kDay / TicksPerDay;
    while (platform::TicksFromLocalMs(ms) < tick) ++ms;
    while (ms > base && platform::TicksFromLocalMs(ms - 1) >= tick) --ms;
    clock_->Set(ms);
    ASSERT_EQ(platform::machine().BiosTicks(), tick);
  }

  platform::ManualClock* clock_ = nullptr;
  int64_t day0_ = 0;
};

TEST_F(TickTimerTest, ConversionsRoundAsDocumented) {
  EXPECT_EQ(SecsToTicks(180), 3277);
  EXPECT_EQ(TicksToSecs(3277), 180);
  EXPECT_EQ(TicksToSecs(8), 0);
  EXPECT_EQ(TicksToSecs(9), 0);
  EXPECT_EQ(TicksToSecs(10), 1);
  EXPECT_EQ(SecsToTicks(0), 0);
  EXPECT_EQ(SecsToTicks(86400), 1573043);  // one day in 32-bit arithmetic, no overflow
}

TEST_F(TickTimerTest, TimerAcrossMidnight) {
  SetTick(1572990);
  TickTimer t;
  NewTimer(t, 100);
  EXPECT_EQ(t.StartTick, 1572990);
  EXPECT_EQ(t.EndTick, 1573090);
  EXPECT_FALSE(TimerExpired(t));
  SetTick(1573039);
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(ElapsedTicks(t), 49);
  SetTick(40, 1);
  EXPECT_FALSE(TimerExpired(t));  // 40 + 1573040 = 1573080 <= 1573090
  EXPECT_EQ(ElapsedTicks(t), 90);
  EXPECT_EQ(ElapsedSeconds(t), 5);
  SetTick(50, 1);
  EXPECT_FALSE(TimerExpired(t));
  SetTick(51, 1);
  EXPECT_TRUE(TimerExpired(t));
  SetTick(60, 1);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TickTimerTest, ZeroCapAndNegativeDurations) {
  SetTick(1000);
  TickTimer zero;
  NewTimer(zero, 0);
  EXPECT_FALSE(TimerExpired(zero));  // not during the tick it started in
  SetTick(1001);
  EXPECT_TRUE(TimerExpired(zero));

  TickTimer big;
  NewTimer(big, 2000000);
  EXPECT_EQ(big.EndTick - big.StartTick, TicksPerDay);
  SetTick(999, 1);
  EXPECT_FALSE(TimerExpired(big));  // a day later, one tick short of the end

  SetTick(500);
  TickTimer neg;
  NewTimer(neg, -5);
  EXPECT_EQ(neg.EndTick, 495);
  EXPECT_TRUE(TimerExpired(neg));

  TickTimer secs;
  NewTimerSecs(secs, 180);
  EXPECT_EQ(secs.EndTick - secs.StartTick, 3277);
  SetTick(500 + 3277);
  EXPECT_EQ(ElapsedSeconds(secs), 180);
  EXPECT_FALSE(TimerExpired(secs));
}

TEST_F(TickTimerTest, DelayTicksReturnsAtOnceForNothingToWait) {
  SetTick(100);
  int waits = 0;
  platform::machine().shortWaitHook = [&] { ++waits; };
  platform::machine().idleHook = [&] { ++waits; };
  DelayTicks(0);
  DelayTicks(-7);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(platform::machine().BiosTicks(), 100);
}

TEST_F(TickTimerTest, DelayTicksWaitsUntilPastTheEndWithoutIdling) {
  SetTick(TicksPerDay - 2);
  int idles = 0;
  platform::machine().idleHook = [&] { ++idles; };
  // Each short wait of the loop lets one tick go by (and crosses midnight on the way).
  platform::machine().shortWaitHook = [&] { clock_->AdvanceTicks(1); };
  DelayTicks(3);
  const int32_t now = platform::machine().BiosTicks();
  EXPECT_EQ(now, 2);  // end tick TicksPerDay + 1; expired at the first tick after it
  EXPECT_EQ(idles, 0);
}

TEST_F(TickTimerTest, CalibrationIsBoundedOnAStoppedClock) {
  SetTick(1234);
  CalibrateDelay();  // the tick never changes: gives up and keeps the default
  EXPECT_EQ(DelayLoopsPerMs, DefaultDelayLoopsPerMs);
  DelayMs(0);
  DelayMs(2);  // bounded by the loop count, not by the clock
  EXPECT_EQ(platform::machine().BiosTicks(), 1234);
}

// A clock that moves 1 ms every `readsPerMs` reads: calibration then measures a known
// loop rate.
class CountingClock final : public platform::ClockSource {
 public:
  CountingClock(int64_t start, int readsPerMs) : now_(start), per_(readsPerMs) {}
  int64_t NowLocalMs() override {
    if (++reads_ % per_ == 0) ++now_;
    return now_;
  }
  int RealMsFor(int64_t) override { return 0; }

 private:
  int64_t now_;
  int per_;
  int64_t reads_ = 0;
};

TEST_F(TickTimerTest, CalibrationMeasuresLoopsPerMillisecond) {
  platform::machine().SetClock(std::make_unique<CountingClock>(day0_ + 3600000, 200));
  CalibrateDelay();
  // Each loop iteration reads the tick byte once or a few times: about 200 or a fraction.
  EXPECT_GT(DelayLoopsPerMs, 20u);
  EXPECT_LE(DelayLoopsPerMs, 202u);
  DelayLoopsPerMs = DefaultDelayLoopsPerMs;
}

}  // namespace
