/*
 * Drives DoorGetKey and its helpers with keys from the machine's keyboard buffer and from a
 * scripted caller's line, on a clock that moves only when a test moves it. A wait for a key keeps
 * calling the idle hook. AdvanceOnIdle uses that to let time pass, and its extra step can push a
 * key or look at the output between two polls. Waits that end the program go through haltHook, so
 * ExitCodeOf gets the code, and the timeouts can be compared as exact numbers.
 */
#include "kit/input/key_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/macros.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/halt_capture.h"
#include "tests/support/scripted_port.h"

namespace {

using testsupport::CaptureStdout;
using testsupport::ExitCodeOf;
using testsupport::gLine;
using testsupport::gStdout;
using testsupport::Halted;
using testsupport::ScriptedPort;
using testsupport::ThrowHalt;

// SetUp and ElapsedMs both count from 10:00:00 on this day, and the start hours and end times in
// the tests rely on that hour.
constexpr int kYear = 2024, kMonth = 3, kDay = 5;

class KeyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    auto clock = std::make_unique<platform::ManualClock>(
        platform::LocalMsFromDate(kYear, kMonth, kDay, 10, 0, 0));
    // Taken before the move, which leaves the unique_ptr empty. The machine owns the clock from
    // then on.
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    ResetDoorState();
    // Off, because tests that don't call GoRemote have no line to take a carrier from.
    DoorState.CarrierCheck = false;
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    PortDriverDefaults();
    PortResult = 0;
    AnsiPowerOn();
    platform::dos::ExitProc = nullptr;
    platform::dos::haltHook = ThrowHalt;
    savedWriter_ = platform::dos::StdoutWriter;
    platform::dos::StdoutWriter = CaptureStdout;
    gStdout.clear();
    gLine = &line_;
  }
  void TearDown() override {
    platform::dos::haltHook = nullptr;
    platform::dos::StdoutWriter = savedWriter_;
    // The port is a member of the fixture, so the pointer is cleared and not deleted.
    DoorState.DoorPort = nullptr;
    gLine = nullptr;
    PortDriverDefaults();
    platform::ResetMachine();
  }

  void GoRemote() { testsupport::GoRemoteOn(port_); }

  // An extended key has character 0 and is known by its scan code alone, such as 0 with 0x48 for
  // Up; an ordinary key carries both.
  void PushLocal(uint8_t ch, uint8_t scan) { platform::machine().keyboard.Push({ch, scan, 0}); }

  // Every idle call of the wait moves the clock on by `ms`, then runs `extra`.
  void AdvanceOnIdle(int64_t ms, std::function<void()> extra = {}) {
    platform::machine().idleHook = [this, ms, extra] {
      // The count goes up before extra runs, and the clock moves after it. With steps of 1000 ms,
      // a key pushed at idles_ == 150 goes in when 149 seconds have passed, and the next poll
      // finds it at 150.
      ++idles_;
      if (extra) extra();
      clock_->AdvanceMs(ms);
    };
  }

  int64_t ElapsedMs() const {
    return clock_->NowLocalMs() - platform::LocalMsFromDate(kYear, kMonth, kDay, 10, 0, 0);
  }

  platform::ManualClock* clock_ = nullptr;
  ScriptedPort line_;
  ComPort port_;
  int idles_ = 0;
  void (*savedWriter_)(std::string_view) = nullptr;
};

// Probes the edges of the mapped ranges. Mapped codes up to 0x7F gain 0x80, so 0x48 gives 0xC8.
// From 0x80 to 0x8C that would overflow a byte, and the codes gain 6 instead, so 0x85 gives 0x8B.
// Codes outside the ranges, such as 0x4C, come back unchanged.
TEST(MapScanCode, ExtendedKeysByTable) {
  struct Case {
    uint8_t scan, code;
  };
  const Case cases[] = {
      {0x0F, 0x8F}, {0x10, 0x90}, {0x19, 0x99}, {0x1A, 0x1A}, {0x1D, 0x1D}, {0x1E, 0x9E},
      {0x26, 0xA6}, {0x27, 0x27}, {0x2B, 0x2B}, {0x2C, 0xAC}, {0x32, 0xB2}, {0x33, 0x33},
      {0x3A, 0x3A}, {0x3B, 0xBB}, {0x44, 0xC4}, {0x45, 0x45}, {0x46, 0x46}, {0x47, 0xC7},
      {0x48, 0xC8}, {0x49, 0xC9}, {0x4A, 0x4A}, {0x4B, 0xCB}, {0x4C, 0x4C}, {0x4D, 0xCD},
      {0x4E, 0x4E}, {0x4F, 0xCF}, {0x50, 0xD0}, {0x53, 0xD3}, {0x54, 0xD4}, {0x71, 0xF1},
      {0x7F, 0xFF}, {0x80, 0x86}, {0x85, 0x8B}, {0x86, 0x8C}, {0x8C, 0x92}, {0x8D, 0x8D},
      {0xFF, 0xFF}, {0x01, 0x01}, {0x0E, 0x0E},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapScanCode(c.scan), c.code) << "scan 0x" << std::hex << int(c.scan);
}

// Only a key with character 0 goes through the scan code table. 'q' comes with scan code 0x10,
// which the table would turn into 0x90, but the character is what is returned.
TEST_F(KeyInputTest, LocalExtendedKeysAreMappedAndTypeAheadIsFlushed) {
  PushLocal(0, 0x48);    // Up
  PushLocal('a', 0x1E);  // type-ahead behind it
  EXPECT_EQ(DoorGetKey(), kKeyUp);
  EXPECT_FALSE(DoorState.LastKeyRemote);
  EXPECT_FALSE(platform::machine().keyboard.KeyPressed());

  PushLocal(0, 0x2C);  // Alt-Z: an extended key that is no hot key
  EXPECT_EQ(DoorGetKey(), kKeyAltZ);
  PushLocal(0, 0x85);
  EXPECT_EQ(DoorGetKey(), 0x8B);  // F11
  PushLocal('q', 0x10);
  EXPECT_EQ(DoorGetKey(), 'q');
}

// Local arrow keys arrive as scan codes, so a local Esc can't be the start of a sequence and needs
// no wait for more bytes.
TEST_F(KeyInputTest, LocalEscReturnsAtOnceWithoutSequenceWait) {
  int shortWaits = 0;
  platform::machine().shortWaitHook = [&] { ++shortWaits; };
  PushLocal(27, 0x01);
  EXPECT_EQ(DoorGetKey(), kKeyEsc);
  EXPECT_EQ(shortWaits, 0);
}

// The letter after ESC [ is matched in either case. A last byte without a mapping is returned as
// itself, with the bracket ("\x1b[Z" gives 'Z') or without it ("\x1bx" gives 'x').
TEST_F(KeyInputTest, CallerEscapeSequences) {
  struct Case {
    std::string sent;
    uint8_t key;
  };
  const Case cases[] = {
      {"\x1b[A", kKeyUp},   {"\x1b[a", kKeyUp},   {"\x1b[B", kKeyDown}, {"\x1b[C", kKeyRight},
      {"\x1b[D", kKeyLeft}, {"\x1b[H", kKeyHome}, {"\x1b[k", kKeyEnd},  {"\x1bx", 'x'},
      {"\x1b[Z", 'Z'},      {"\x1b[1", '1'},
  };
  GoRemote();
  AdvanceOnIdle(10);
  for (const Case& c : cases) {
    line_.rx.assign(c.sent.begin(), c.sent.end());
    EXPECT_EQ(DoorGetKey(), c.key) << "sent " << c.sent.substr(1);
    EXPECT_TRUE(DoorState.LastKeyRemote);
    // A byte left over would come back as a key of its own in the next wait.
    EXPECT_TRUE(line_.rx.empty());
  }
}

// The short-wait hook counts but doesn't move the clock, so the wait for a second byte has to end
// by its number of polls.
TEST_F(KeyInputTest, LoneCallerEscIsReturnedAfterThePollCount) {
  GoRemote();
  AdvanceOnIdle(10);
  int shortWaits = 0;
  platform::machine().shortWaitHook = [&] { ++shortWaits; };
  line_.rx = {27};
  EXPECT_EQ(DoorGetKey(), kKeyEsc);
  EXPECT_EQ(shortWaits, 1999);
}

// The keyboard is asked first. The flush after a local key empties only the local buffer, so the
// caller's 'r' is still there for the second call.
TEST_F(KeyInputTest, LocalKeyWinsOverWaitingCallerByte) {
  GoRemote();
  AdvanceOnIdle(10);
  line_.rx = {'r'};
  PushLocal('l', 0x26);
  EXPECT_EQ(DoorGetKey(), 'l');
  EXPECT_FALSE(DoorState.LastKeyRemote);
  EXPECT_EQ(DoorGetKey(), 'r');
  EXPECT_TRUE(DoorState.LastKeyRemote);
}

// GoRemote comes first so that a port with a waiting byte really exists. The local key comes only
// at the third idle call, which gives the wait several chances to touch the port, and KeyWaiting
// must stay false although 'r' is still unread.
TEST_F(KeyInputTest, LocalModeNeverPollsThePort) {
  GoRemote();
  DoorState.LocalMode = true;
  DoorState.CarrierCheck = false;
  line_.rx = {'r'};
  AdvanceOnIdle(10, [this] {
    if (idles_ == 3) PushLocal('l', 0x26);
  });
  EXPECT_EQ(DoorGetKey(), 'l');
  EXPECT_EQ(line_.charReadyCalls, 0);
  EXPECT_EQ(line_.rx.size(), 1u);
  EXPECT_FALSE(KeyWaiting());
}

// The overrun is reported together with a byte that did arrive, so 'a' is still handed over, while
// 'b' and 'c' go in a single flush.
TEST_F(KeyInputTest, ReadErrorDiscardsTheRestButKeepsTheByte) {
  GoRemote();
  line_.rx = {'a', 'b', 'c'};
  line_.getCharResult = PortWarning + PortOverrun;
  uint8_t key = 0;
  ReadRemoteKey(key);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(line_.inputFlushes, 1);
  EXPECT_TRUE(line_.rx.empty());
}

TEST_F(KeyInputTest, LostCarrierEndsWithNinetyNine) {
  GoRemote();
  line_.carrier = false;
  EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 99);
  EXPECT_EQ(gStdout, "No carrier..., Exiting with error level 99.\r\n");
}

// No limits are set here, so this also pins the ones ResetDoorState leaves: a warning after 120
// seconds and the end after 180.
TEST_F(KeyInputTest, InactivityWarningAtTwoMinutesAndEndAtThree) {
  GoRemote();
  int64_t warnedAtMs = -1;
  AdvanceOnIdle(1000, [&] {
    if (warnedAtMs < 0 && line_.tx.find("Warning") != std::string::npos) warnedAtMs = ElapsedMs();
  });
  EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
  EXPECT_EQ(warnedAtMs, 120000);
  EXPECT_EQ(ElapsedMs(), 180000);

  // The warning is written one row up and the cursor is then put back. Bells take no column, so 38
  // printed characters need 38 steps to the left.
  const std::string warning = "\x1b[1A\a\aWarning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
  // Searching backwards from position 0 can match only at the very start, so nothing was sent
  // before the warning.
  ASSERT_EQ(line_.tx.rfind(warning, 0), 0u) << line_.tx;
  const std::string end = "\r\nZEPHYR: Inactivity occured at 10:03:00 on " + DateString('L') + ".";
  EXPECT_EQ(line_.tx.substr(line_.tx.size() - end.size()), end) << line_.tx;
}

TEST_F(KeyInputTest, EveryKeyWaitHasItsOwnInactivityCount) {
  // 150 seconds in the first wait, then a key; the second wait starts from zero.
  AdvanceOnIdle(1000, [this] {
    if (idles_ == 150) PushLocal('a', 0x1E);
  });
  EXPECT_EQ(DoorGetKey(), 'a');
  // The first wait passed the 120-second mark. If its count carried over, the second wait would
  // end after 30 seconds instead of 180.
  EXPECT_TRUE(DoorState.InactivityWarned);
  const int64_t secondWaitStart = ElapsedMs();
  EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
  EXPECT_EQ(ElapsedMs() - secondWaitStart, 180000);
}

TEST_F(KeyInputTest, TwoMinuteWarningOnceThenExpiry) {
  GoRemote();
  DoorState.DoorInfoLoaded = true;
  DoorState.TimeLimitMinutes = 3;
  DoorState.StartHour = 10;
  DoorState.StartMinute = 0;
  // Raised far beyond this test's three minutes. Left alone, the inactivity limit would also fall
  // at 180 seconds and compete with the time limit.
  DoorState.InactivitySeconds = 1000;
  DoorState.InactivityWarnSeconds = 900;
  AdvanceOnIdle(1000);
  EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
  EXPECT_EQ(ElapsedMs(), 180000);  // ends as the clock reaches 10:03

  // Built like the inactivity warning: 53 printed characters, then 53 steps back.
  const std::string warning =
      "\x1b[1A\a\aWarning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D";
  const size_t first = line_.tx.find(warning);
  ASSERT_NE(first, std::string::npos) << line_.tx;
  EXPECT_EQ(line_.tx.find(warning, first + 1), std::string::npos);
  EXPECT_EQ(line_.tx.substr(first + warning.size()),
            "\r\nYour time limit has expired, please call back tomorrow.");
}

// A limit of -5 from 10:00 leaves -5 minutes at 10:00. The call ends in the first pass, before the
// waiting key is handed over and without a two-minute warning.
TEST_F(KeyInputTest, TimeAlreadyPastZeroEndsTheCallAtOnce) {
  DoorState.DoorInfoLoaded = true;
  DoorState.TimeLimitMinutes = -5;
  DoorState.StartHour = 10;
  AdvanceOnIdle(1000);
  PushLocal('a', 0x1E);
  EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
  EXPECT_EQ(idles_, 1);
  EXPECT_FALSE(DoorState.TwoMinuteWarned);
}

TEST_F(KeyInputTest, NoTimeLimitWithoutDoorInfoRecord) {
  // The unloaded record leaves 0 minutes from 00:00: far below zero at 10:00.
  ASSERT_LT(MinutesRemaining(), 0);
  // Five idle calls give the time limit several chances to strike before the key comes.
  AdvanceOnIdle(1000, [this] {
    if (idles_ == 5) PushLocal('a', 0x1E);
  });
  EXPECT_EQ(DoorGetKey(), 'a');
  EXPECT_FALSE(DoorState.TwoMinuteWarned);
}

TEST_F(KeyInputTest, SwitchTOffMeansNoTimeLimit) {
  DoorState.DoorInfoLoaded = true;
  DoorState.TimeLimitOn = false;
  DoorState.TimeLimitMinutes = -5;
  AdvanceOnIdle(1000, [this] {
    if (idles_ == 5) PushLocal('a', 0x1E);
  });
  EXPECT_EQ(DoorGetKey(), 'a');
}

// The result is the limit minus the whole minutes since the start, carried over midnight and not
// held at zero. From 22:30 to 0:10 is 100 minutes, so a limit of 120 leaves 20; from 10:15 to
// 10:21 is 6, so a limit of 5 leaves -1.
TEST_F(KeyInputTest, MinutesRemainingAcrossMidnight) {
  struct Case {
    int startHour, startMinute, limit, hour, minute, second, expected;
  };
  const Case cases[] = {
      {23, 50, 30, 0, 10, 0, 10},   // started in hour 23
      {22, 30, 120, 0, 10, 0, 20},  // started earlier, still running after midnight
      {10, 0, 60, 10, 30, 59, 30},  // seconds are not counted
      {10, 15, 5, 10, 21, 0, -1},
      {0, 0, 0, 0, 0, 30, 0},  // no record: 0 only in the first minute of the day
  };
  for (const Case& c : cases) {
    DoorState.StartHour = static_cast<uint16_t>(c.startHour);
    DoorState.StartMinute = static_cast<uint16_t>(c.startMinute);
    DoorState.TimeLimitMinutes = static_cast<int16_t>(c.limit);
    clock_->SetTimeOfDay(c.hour, c.minute, c.second);
    EXPECT_EQ(MinutesRemaining(), c.expected) << c.startHour << ":" << c.startMinute << " +"
                                              << c.limit << " at " << c.hour << ":" << c.minute;
  }
}

}  // namespace
