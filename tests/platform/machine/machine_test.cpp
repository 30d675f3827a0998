/*
 * Exercises the emulated PC's global machine object: its clock and BIOS data bytes, the idle and
 * service calls that drive host bridges, the hooks, and the reset. Tests swap in a clock they can
 * count or step, and use a pipe as the host side, where one unread byte makes a bridge due for
 * service. Since the machine is shared, the fixture resets it around each test, and tests that
 * register local bridges have them removed before they go out of scope.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::LocalMsFromDate;

// A clock that jumps forward by a day's third on every read and counts the reads, so a
// value assembled from two reads would show.
class CountingClock final : public platform::ClockSource {
 public:
  explicit CountingClock(int64_t start) : now_(start) {}
  int64_t NowLocalMs() override {
    ++reads;
    const int64_t v = now_;
    // Starting from 23:59:59.999, a second read would land at 08:00:00.122 the next day, far from
    // the expected tick.
    now_ += 28'800'123;
    return v;
  }
  int RealMsFor(int64_t) override { return 0; }
  int reads = 0;

 private:
  int64_t now_;
};

// A bridge on one end of a pipe that records what the machine asks of it.
class PipeBridge final : public platform::HostBridge {
 public:
  PipeBridge() {
    int fds[2];
    if (pipe(fds) == 0) {
      readFd = fds[0];
      writeFd = fds[1];
    }
  }
  ~PipeBridge() override {
    close(readFd);
    close(writeFd);
  }
  int PollFd() const override { return readFd; }
  short PollEvents() const override { return POLLIN; }
  void Service() override {
    ++services;
    if (drain) {
      char buf[64];
      (void)!read(readFd, buf, sizeof buf);
    }
    // Runs after the drain, still inside the machine's poll round, so a test can change the bridge
    // list at that moment.
    if (onService) onService();
  }
  void Flush() override { ++flushes; }
  void Send() { (void)!write(writeFd, "k", 1); }

  int readFd = -1, writeFd = -1;
  int services = 0, flushes = 0;
  bool drain = true;
  std::function<void()> onService;
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetMachine(); }
  // Hooks set by the tests capture locals by reference, so they must not stay on the machine for
  // the next test to call.
  void TearDown() override { platform::ResetMachine(); }
  // Ownership moves to the machine; the returned pointer only lets the test step the clock and is
  // valid while the machine keeps it.
  platform::ManualClock* UseManualClock(int64_t ms) {
    auto c = std::make_unique<platform::ManualClock>(ms);
    platform::ManualClock* raw = c.get();
    platform::machine().SetClock(std::move(c));
    return raw;
  }
};

TEST_F(MachineTest, BiosTicksTakeOneClockRead) {
  auto clock = std::make_unique<CountingClock>(LocalMsFromDate(1996, 3, 5, 0, 0, 0) + 86'399'999);
  CountingClock* c = clock.get();
  platform::machine().SetClock(std::move(clock));
  // The start is the last millisecond of the day, so the count must be the highest one, not yet
  // wrapped to 0.
  EXPECT_EQ(platform::machine().BiosTicks(), platform::kTicksPerDay - 1);
  EXPECT_EQ(c->reads, 1);
}

TEST_F(MachineTest, TickCountReadBackToBackRunsOnTheLoopsOwnTime) {
  platform::ManualClock* clock = UseManualClock(LocalMsFromDate(1996, 3, 5, 1, 0, 0));
  platform::Machine& m = platform::machine();
  const int32_t tick = m.BiosTicks();
  const uint8_t low = m.ReadBiosByte(0x6C);
  ASSERT_EQ(low, static_cast<uint8_t>(tick));
  // The clock stands still, yet the loop sees the ticks go by, one every tick's worth of
  // reads (at kTickLoopReadUs each).
  int reads = 0;
  while (m.ReadBiosByte(0x6C) == low && reads < 100000) ++reads;
  const uint8_t next = m.ReadBiosByte(0x6C);
  ASSERT_EQ(next, static_cast<uint8_t>(low + 1));
  // Starts at 1 for the read just above, which already fell in this tick. The read that ended the
  // first loop did too, which the tolerance of 1 below absorbs.
  reads = 1;
  while (m.ReadBiosByte(0x6C) == next && reads < 100000) ++reads;
  EXPECT_NEAR(reads, 54925 / platform::kTickLoopReadUs, 1) << "reads in one tick of 54.925 ms";
  // Anything else at a service point ends the loop: the next read starts from the clock.
  (void)m.ReadBiosByte(0x17);
  EXPECT_EQ(m.ReadBiosByte(0x6C), low);
  // One real tick gives tick + 1, so the ticks the loop ran up by itself have left no trace in the
  // count.
  clock->AdvanceTicks(1);
  EXPECT_EQ(m.BiosTicks(), tick + 1);
}

TEST_F(MachineTest, BiosDataBytes) {
  platform::ManualClock* clock = UseManualClock(LocalMsFromDate(1996, 3, 5, 0, 0, 0));
  clock->AdvanceTicks(0x123456);
  platform::Machine& m = platform::machine();
  ASSERT_EQ(m.BiosTicks(), 0x123456);
  // The count is stored low byte first: 0x00123456 reads as 56, 34, 12, 00.
  EXPECT_EQ(m.ReadBiosByte(0x6C), 0x56);
  EXPECT_EQ(m.ReadBiosByte(0x6D), 0x34);
  EXPECT_EQ(m.ReadBiosByte(0x6E), 0x12);
  EXPECT_EQ(m.ReadBiosByte(0x6F), 0x00);

  m.keyboard.SetShiftFlags(platform::kLeftShift | platform::kCtrl);
  EXPECT_EQ(m.ReadBiosByte(0x17), 0x06);
  // Head and tail are equal when the key buffer is empty, both at its first slot, 0x1E.
  EXPECT_EQ(m.ReadBiosByte(0x1A), 0x1E);
  EXPECT_EQ(m.ReadBiosByte(0x1C), 0x1E);
  // A key takes two bytes of the buffer: three pushes move the tail to 0x1E + 6 = 0x24, and one
  // read moves the head to 0x20.
  for (uint8_t ch : {'a', 'b', 'c'}) m.keyboard.Push({ch, 0, 0});
  m.keyboard.Read();
  EXPECT_EQ(m.ReadBiosByte(0x1A), 0x20);  // head: buffer offset of key 1
  EXPECT_EQ(m.ReadBiosByte(0x1C), 0x24);  // tail: buffer offset of key 3
  for (uint16_t other : {0x00, 0x1B, 0x1D, 0x18, 0x70, 0xFF}) EXPECT_EQ(m.ReadBiosByte(other), 0) << other;

  const platform::DosDateTime now = m.Now();
  EXPECT_EQ(now.year, 1996);
  EXPECT_EQ(now.dayOfWeek, 2);
  EXPECT_EQ(now.hour, 18);  // 0x123456 ticks is 18:12:08
  EXPECT_EQ(now.minute, 12);
}

TEST_F(MachineTest, IdleHookReplacesTheWaitAndAdvancesAManualClock) {
  // Thirty ticks are about 1.65 seconds, so the run crosses midnight and the expected count has to
  // wrap.
  platform::ManualClock* clock = UseManualClock(LocalMsFromDate(1996, 3, 5, 23, 59, 59));
  PipeBridge bridge;
  platform::machine().AddBridge(&bridge);
  int calls = 0;
  platform::machine().idleHook = [&] {
    ++calls;
    clock->AdvanceTicks(1);
  };
  const int32_t start = platform::machine().BiosTicks();
  for (int i = 0; i < 30; ++i) platform::machine().Idle();
  EXPECT_EQ(calls, 30);
  EXPECT_EQ(platform::machine().BiosTicks(), (start + 30) % platform::kTicksPerDay);
  EXPECT_EQ(bridge.flushes, 0);
  // The bridge is a local that dies before TearDown runs, so the machine must let go of its
  // pointer here.
  platform::machine().RemoveBridge(&bridge);
}

TEST_F(MachineTest, IdleFlushesBridgesAndWakesForHostInput) {
  UseManualClock(LocalMsFromDate(1996, 3, 5, 12, 0, 0));
  PipeBridge a, b;
  platform::machine().AddBridge(&a);
  platform::machine().AddBridge(&b);
  platform::machine().AddBridge(&a);  // added once only
  // Only b's pipe becomes readable: both bridges are flushed, but b alone is serviced.
  b.Send();
  platform::machine().Idle();
  EXPECT_EQ(a.flushes, 1);
  EXPECT_EQ(b.flushes, 1);
  EXPECT_EQ(a.services, 0);
  EXPECT_EQ(b.services, 1);
  platform::machine().RemoveBridge(&a);
  platform::machine().RemoveBridge(&b);
  // One removal was enough for a although it was added twice, so its flush count stays at 1.
  platform::machine().Idle();
  EXPECT_EQ(a.flushes, 1);
}

TEST_F(MachineTest, ServicePointRunsPendingWorkAndPollsAtMostAboutOncePerMillisecond) {
  PipeBridge bridge;
  bridge.drain = false;  // stays readable: every poll would service it
  bridge.Send();
  platform::machine().AddBridge(&bridge);
  int work = 0;
  platform::machine().pendingWork = [&] { ++work; };
  platform::machine().ServicePoint();
  EXPECT_EQ(work, 1);
  EXPECT_EQ(bridge.services, 1);
  for (int i = 0; i < 1000; ++i) platform::machine().ServicePoint();
  // Pending work is not rate limited: one run from the first call plus 1000 from the loop.
  EXPECT_EQ(work, 1001);
  EXPECT_LT(bridge.services, 20);  // a thousand calls take far less than 20 ms
  platform::machine().RemoveBridge(&bridge);
}

TEST_F(MachineTest, ABridgeRemovedDuringAPollRoundIsNotServiced) {
  PipeBridge a, b;
  a.Send();
  b.Send();
  // Both pipes are readable in the same round. Servicing a, which was added first, removes b,
  // whose readiness must then be ignored.
  a.onService = [&] { platform::machine().RemoveBridge(&b); };
  platform::machine().AddBridge(&a);
  platform::machine().AddBridge(&b);
  platform::machine().ServicePoint();
  EXPECT_EQ(a.services, 1);
  EXPECT_EQ(b.services, 0);
  platform::machine().RemoveBridge(&a);
}

TEST_F(MachineTest, ShortWaitUsesItsHookOrServicesReadyBridges) {
  int hooked = 0;
  platform::machine().shortWaitHook = [&] { ++hooked; };
  PipeBridge bridge;
  bridge.Send();
  platform::machine().AddBridge(&bridge);
  platform::machine().ShortWait();
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(bridge.services, 0);
  // The hook left the byte unread in the pipe, so without it the same call finds the bridge ready.
  platform::machine().shortWaitHook = nullptr;
  platform::machine().ShortWait();
  EXPECT_EQ(bridge.services, 1);
  platform::machine().RemoveBridge(&bridge);
}

TEST_F(MachineTest, ResetMachineGivesAFreshMachineAndInterruptGuardRestoresTheFlag) {
  platform::machine().keyboard.Push({'x', 0, 0});
  platform::machine().interruptsEnabled = true;
  {
    platform::InterruptGuard outer;
    EXPECT_FALSE(platform::machine().interruptsEnabled);
    {
      // The inner guard saw the flag already false and puts back false; only the outer one brings
      // back true.
      platform::InterruptGuard inner;
    }
    EXPECT_FALSE(platform::machine().interruptsEnabled);
  }
  EXPECT_TRUE(platform::machine().interruptsEnabled);
  platform::ResetMachine();
  EXPECT_FALSE(platform::machine().keyboard.KeyPressed());
}

}  // namespace
