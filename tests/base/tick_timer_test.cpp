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

// A host clock in microseconds that moves `stepUs` at every read (the time a read takes
// on a host that is fast, or slow and loaded), once jumps `jumpUs` at read `jumpAt` (the
// process descheduled), and moves by what a delay loop's wait asks.
class HostLikeClock final : public platform::ClockSource {
 public:
  HostLikeClock(int64_t startMs, int64_t stepUs, int64_t jumpAt = -1, int64_t jumpUs = 0)
      : us_(startMs * 1000), step_(stepUs), jumpAt_(jumpAt), jump_(jumpUs) {}
  int64_t NowLocalUs() override {
    us_ += step_;
    if (++reads_ == jumpAt_) us_ += jump_;
    return us_;
  }
  int64_t NowLocalMs() override { return NowLocalUs() / 1000; }
  int RealMsFor(int64_t) override { return 0; }
  void Wait(int64_t us) { us_ += us; }
  int64_t Us() const { return us_; }

 private:
  int64_t us_;
  int64_t step_;
  int64_t jumpAt_;
  int64_t jump_;
  int64_t reads_ = 0;
};

class DelayLoopTest : public TickTimerTest {
 protected:
  HostLikeClock* Use(int64_t stepUs, int64_t jumpAt = -1, int64_t jumpUs = 0) {
    auto c = std::make_unique<HostLikeClock>(day0_ + 3600000, stepUs, jumpAt, jumpUs);
    HostLikeClock* raw = c.get();
    platform::machine().SetClock(std::move(c));
    platform::machine().delayWaitHook = [raw, this](int64_t aheadUs) {
      ++waits_;
      raw->Wait(aheadUs);
    };
    return raw;
  }
  void TearDown() override {
    DelayLoopsPerMs = DefaultDelayLoopsPerMs;
    TickTimerTest::TearDown();
  }
  int waits_ = 0;
};

TEST_F(DelayLoopTest, CalibrationFindsTheSameCountOnAFastAStoppedAndALoadedHost) {
  // 0: the clock does not move by itself; 1 us a read (a fast host); 200 us a read (a host
  // giving the door a small share of a loaded CPU, slower than the loop's own reads:
  // calibration reads the clock once, at its start).
  for (int64_t stepUs : {0, 1, 200}) {
    Use(stepUs);
    DelayLoopsPerMs = 1;
    CalibrateDelay();
    EXPECT_EQ(DelayLoopsPerMs, DefaultDelayLoopsPerMs) << stepUs;
    EXPECT_EQ(waits_, 0) << "calibration waited for the host, step " << stepUs;
  }
}

TEST_F(DelayLoopTest, DelayTakesItsTimeOnTheHostClockWhateverTheLoad) {
  struct Case {
    const char* what;
    int64_t stepUs, jumpAt, jumpUs;
  } cases[] = {
      {"fast host", 0, -1, 0},
      {"host time passing while the loop runs", 300, -1, 0},
      {"descheduled 30 ms midway", 1, 100, 30000},
  };
  for (const Case& c : cases) {
    waits_ = 0;
    HostLikeClock* clock = Use(c.stepUs, c.jumpAt, c.jumpUs);
    CalibrateDelay();  // on the same host: the count does not depend on it
    ASSERT_EQ(DelayLoopsPerMs, DefaultDelayLoopsPerMs) << c.what;
    waits_ = 0;
    platform::machine().BiosTicks();  // the door does something between
    const int64_t start = clock->Us();
    DelayMs(200);
    const int64_t took = clock->Us() - start;
    EXPECT_GE(took, 190000) << c.what;
    EXPECT_LE(took, 210000) << c.what;
    EXPECT_GT(waits_, 0) << c.what;
    EXPECT_LE(waits_, 201) << c.what;  // a wait per millisecond at most, no spinning
  }
}

TEST_F(TickTimerTest, DelayMsOfZeroAndCalibrationOnAStoppedClock) {
  SetTick(1234);
  int waits = 0;
  platform::machine().delayWaitHook = [&](int64_t) { ++waits; };
  DelayMs(0);
  EXPECT_EQ(waits, 0);
  CalibrateDelay();  // the loop's own time moves the tick it reads: no host time needed
  EXPECT_EQ(DelayLoopsPerMs, DefaultDelayLoopsPerMs);
  EXPECT_EQ(platform::machine().BiosTicks(), 1234);
}

}  // namespace
