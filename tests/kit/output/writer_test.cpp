#include "kit/output/writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/port.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/halt_capture.h"

namespace {

namespace di = DoorInfoField;

// The caller's side of the line, through the shared driver table.
struct FakeLine {
  std::string sent;
  bool carrier = true;
  int busyPolls = 0;  // transmit-ready polls that still report a full buffer
  int readyPolls = 0;
  int inputFlushes = 0, outputFlushes = 0;
};
// The driver table holds plain function pointers, so its lambdas cannot capture; they reach the
// running test's line through this global, which is set only between SetUp and TearDown.
FakeLine* g_line = nullptr;

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7)));
    platform::machine().idleHook = [] {};
    platform::machine().shortWaitHook = [] {};
    ResetDoorState();
    DoorState.CarrierCheck = false;  // local mode, as DoorStart leaves it
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    AnsiPowerOn();
    savedDelay_ = AnsiDelay;
    AnsiDelay = [](uint16_t) {};
    savedDriver_ = PortDriver;
    g_line = &line_;
    PortDriver.PortPutChar = [](ComPort*, uint8_t c) { g_line->sent.push_back(static_cast<char>(c)); };
    // Each poll is counted. While busyPolls is above zero a poll uses one up and reports no room,
    // so a value of 3 gives three refusals and then room.
    PortDriver.PortTransmitReady = [](ComPort*) {
      ++g_line->readyPolls;
      if (g_line->busyPolls == 0) return true;
      --g_line->busyPolls;
      return false;
    };
    // The two values differ only in bit 7, the carrier detect bit of a UART modem status register;
    // the other bits stay the same when the carrier drops.
    PortDriver.PortModemStatus = [](ComPort*) -> uint8_t { return g_line->carrier ? 0xB0 : 0x30; };
    PortDriver.PortFlushBuffers = [](ComPort*, bool in, bool out) {
      g_line->inputFlushes += in;
      g_line->outputFlushes += out;
    };
  }
  void TearDown() override {
    // The driver goes back before g_line is cleared, so no installed function is left that would
    // follow a null pointer.
    PortDriver = savedDriver_;
    g_line = nullptr;
    platform::dos::haltHook = nullptr;
    AnsiDelay = savedDelay_;
    DoorInfo.fill(0);
    ResetDoorState();
    platform::ResetMachine();
  }
  platform::Console& Con() { return platform::machine().console; }
  std::string Row(int r, int n) { return Con().RowText(r).substr(0, static_cast<size_t>(n)); }
  uint8_t AttrAt(int c, int r) { return Con().At(c, r).attr; }

  void Remote() {
    DoorState.LocalMode = false;
    DoorState.CarrierCheck = true;
    DoorState.DoorPort = &port_;
  }

  void (*savedDelay_)(uint16_t) = nullptr;
  PortDriverTable savedDriver_{};
  FakeLine line_;
  ComPort port_{};
};

TEST_F(WriterTest, ExpandsPipeThenMacrosThenColourCodes) {
  DoorState.AnsiOn = true;
  SetDoorInfoString(di::UserName, "Bob|07@X1E");
  DoorWrite("|14@USERNAME@!");
  // The pipe code before the macro became yellow; the one inside the name stays as text;
  // the @X code that the macro brought in became yellow on blue.
  EXPECT_EQ(Row(1, 7), "Bob|07!");
  EXPECT_EQ(AttrAt(1, 1), 0x0E);
  EXPECT_EQ(AttrAt(4, 1), 0x0E);
  EXPECT_EQ(AttrAt(7, 1), 0x1E);
}

// The limit of 255 characters includes the line end, and a screen row holds 80. 253 characters
// fill three rows and 13 columns of row 4, and CR LF then moves to column 1 of row 5. With 254
// only the CR fits, so the cursor returns to column 1 of row 4. With 255 it stays behind the 15
// characters on row 4, at column 16.
TEST_F(WriterTest, LineEndComesAfterExpansionAndIsCutAt255) {
  struct Case {
    size_t length;
    int col, row;  // cursor after DoorWriteLn
  } cases[] = {
      {0, 1, 2},    // empty text: exactly CR LF
      {253, 1, 5},  // room for CR LF
      {254, 1, 4},  // CR only: LF lost
      {255, 16, 4}, // no line end at all
  };
  for (const Case& c : cases) {
    platform::ResetMachine();
    AnsiPowerOn();
    DoorWriteLn(std::string(c.length, 'A'));
    EXPECT_EQ(Con().WhereX(), c.col) << c.length;
    EXPECT_EQ(Con().WhereY(), c.row) << c.length;
  }
  // Expansion counts: a 25-character name brings 230 + 25 to 255, and the line end is lost.
  platform::ResetMachine();
  AnsiPowerOn();
  SetDoorInfoString(di::UserName, std::string(25, 'N'));
  // Before expansion the text has only 240 characters, 10 for the macro and 230 after it, so a
  // limit applied at that point would have kept the CR LF.
  DoorWriteLn("@USERNAME@" + std::string(230, 'a'));
  EXPECT_EQ(Con().WhereX(), 16);
  EXPECT_EQ(Con().WhereY(), 4);
  EXPECT_EQ(Row(1, 26), std::string(25, 'N') + "a");

  platform::ResetMachine();
  AnsiPowerOn();
  DoorNewLine();
  DoorWrite("x");
  EXPECT_EQ(Con().WhereX(), 2);
  EXPECT_EQ(Con().WhereY(), 2);
}

TEST_F(WriterTest, QuietModeDropsBells) {
  DoorState.QuietMode = true;
  DoorWrite("\a\ab\ac\a");
  DoorWriteChar(7);
  EXPECT_EQ(Con().Bells(), 0u);
  EXPECT_EQ(Row(1, 3), "bc ");
  DoorState.QuietMode = false;
  DoorWrite("d\ae");
  DoorWriteChar(7);
  EXPECT_EQ(Con().Bells(), 2u);
  EXPECT_EQ(Row(1, 4), "bcde");
}

TEST_F(WriterTest, ColourCallsNeedAnsiButCursorCallsDoNot) {
  DoorState.AnsiOn = false;
  Con().textAttr = 0x07;
  SetForeground(14);
  SetBackground(4);
  SetPipeColour(14, 1);
  EXPECT_EQ(Con().textAttr, 0x07);
  DoorGotoXY(15, 14);
  EXPECT_EQ(Con().WhereX(), 15);
  EXPECT_EQ(Con().WhereY(), 14);
  DoorWrite("Z");
  ClearScreen();
  EXPECT_EQ(Con().At(15, 14).ch, ' ');
  DoorGotoXY(3, 2);
  DoorSaveCursor();
  DoorGotoXY(40, 20);
  DoorRestoreCursor();
  EXPECT_EQ(Con().WhereX(), 3);
  EXPECT_EQ(Con().WhereY(), 2);

  DoorState.AnsiOn = true;
  SetForeground(14);
  EXPECT_EQ(Con().textAttr, 0x0E);
  SetBackground(4);
  EXPECT_EQ(Con().textAttr, 0x4E);
  SetBackground(8);  // no such background: nothing is sent
  EXPECT_EQ(Con().textAttr, 0x4E);
  DoorWrite("q");
  // The cursor is still at column 3, row 2 from the restore above, so the q lands there only if
  // the refused background printed nothing.
  EXPECT_EQ(Con().At(3, 2).ch, 'q');  // and nothing was drawn for it either
  EXPECT_EQ(Con().At(4, 2).ch, ' ');
  SetForeground(128 + 2);  // blinking green keeps the background and the bold state
  // 0xCA is blink 0x80, background 4 as 0x40, bold 0x08 kept from the yellow, and green 0x02.
  EXPECT_EQ(Con().textAttr, 0xCA);
}

TEST_F(WriterTest, SetPipeColourForcesPipeCodesForItsOneWrite) {
  DoorState.AnsiOn = true;
  DoorState.PipeCodes = false;
  SetPipeColour(14, 1);
  EXPECT_EQ(Con().textAttr, 0x1E);
  EXPECT_FALSE(DoorState.PipeCodes);
  DoorWrite("|07");  // pipe codes are off again
  EXPECT_EQ(Row(1, 3), "|07");
  SetPipeColour(7, 0);
  EXPECT_EQ(Con().textAttr, 0x07);
}

TEST_F(WriterTest, SwitchesSelectTheExpansions) {
  DoorState.AnsiOn = true;
  SetDoorInfoString(di::UserName, "Al");
  DoorState.MacroCodes = false;
  DoorWrite("@X1EHi @USERNAME@");
  EXPECT_EQ(Row(1, 13), "Hi @USERNAME@");
  // The @X codes do not depend on the macro switch, although both kinds start with @.
  EXPECT_EQ(AttrAt(1, 1), 0x1E);

  DoorState.MacroCodes = true;
  DoorState.ColourCodes = false;
  DoorState.PipeCodes = false;
  DoorNewLine();
  DoorWrite("@USERNAME@ @X1E|07");
  EXPECT_EQ(Row(2, 10), "Al @X1E|07");
}

TEST_F(WriterTest, TwoDigits) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(10), "10");
  EXPECT_EQ(TwoDigits(47), "47");
  // Two digits is the least width, not a limit: 255 keeps all three.
  EXPECT_EQ(TwoDigits(255), "255");
}

TEST_F(WriterTest, FlushDiscardsLocalTypeAhead) {
  auto& kb = platform::machine().keyboard;
  kb.Push({'a', 0x1E, 0});
  kb.Push({'b', 0x30, 0});
  ASSERT_TRUE(kb.KeyPressed());
  FlushInputs();
  EXPECT_FALSE(kb.KeyPressed());
  EXPECT_TRUE(platform::machine().interruptsEnabled);
  kb.Push({'c', 0x2E, 0});
  FlushAll();  // local mode: no port is touched
  EXPECT_FALSE(kb.KeyPressed());
  kb.Push({'d', 0x20, 0});
  FlushLocalTypeAhead();
  EXPECT_FALSE(kb.KeyPressed());
  kb.Push({'e', 0x12, 0});
  EXPECT_TRUE(kb.KeyPressed());
}

TEST_F(WriterTest, RemoteWritesSendWhatTheScreenShows) {
  Remote();
  DoorState.AnsiOn = true;
  SetDoorInfoString(di::UserName, "Bob");
  DoorWriteLn("|07Hi @USERNAME@@X1E!");
  // Attribute 0x07 goes out as 0;37. Moving on to 0x1E needs no reset, so only bold, yellow 33 and
  // blue 44 follow, after the name that replaced the macro.
  EXPECT_EQ(line_.sent, "\x1b[0;37mHi Bob\x1b[1;33;44m!\r\n");
  EXPECT_EQ(Row(1, 7), "Hi Bob!");

  // DoorGotoXY takes column then row, but the sequence carries row then column. Foreground 143 is
  // 128 for blink plus 15, sent as 5;1;37. Background 4 is red in PC numbering and becomes 41,
  // because ANSI numbers red 1. The last two entries show the 255 limit on the line: no line end
  // after 255 characters, a CR alone after 254.
  const struct {
    void (*call)();
    bool ansi;
    std::string sent;
  } calls[] = {
      {[] { DoorGotoXY(15, 14); }, false, "\x1b[14;15H"},
      {[] { ClearScreen(); }, false, "\x1b[2J\x1b[H"},
      {[] { DoorSaveCursor(); }, false, "\x1b[s"},
      {[] { DoorRestoreCursor(); }, false, "\x1b[u"},
      {[] { DoorNewLine(); }, false, "\r\n"},
      {[] { DoorWriteLn(""); }, false, "\r\n"},
      {[] { SetForeground(14); }, false, ""},
      {[] { SetBackground(4); }, false, ""},
      {[] { SetPipeColour(7, 0); }, false, ""},
      {[] { SetForeground(14); }, true, "\x1b[0;1;33m"},
      {[] { SetForeground(143); }, true, "\x1b[5;1;37m"},
      {[] { SetBackground(4); }, true, "\x1b[41m"},
      {[] { SetBackground(8); }, true, ""},
      {[] { SetPipeColour(7, 0); }, true, "\x1b[0;37m\x1b[40m"},
      {[] { DoorWriteLn(std::string(255, 'x')); }, false, std::string(255, 'x')},
      {[] { DoorWriteLn(std::string(254, 'x')); }, false, std::string(254, 'x') + "\r"},
  };
  for (const auto& c : calls) {
    DoorState.AnsiOn = c.ansi;
    line_.sent.clear();
    c.call();
    EXPECT_EQ(line_.sent, c.sent);
  }

  // Bells reach the caller unless quiet mode removed them from the text.
  line_.sent.clear();
  DoorWrite("a\ab");
  DoorState.QuietMode = true;
  DoorWrite("c\ad");
  DoorWriteChar(7);
  DoorWriteChar('e');
  EXPECT_EQ(line_.sent, "a\abcde");
}

TEST_F(WriterTest, SendByteWaitsForRoomWithTimeSlices) {
  Remote();
  int idles = 0;
  platform::machine().idleHook = [&] { ++idles; };
  line_.busyPolls = 3;
  DoorWrite("ok");
  EXPECT_EQ(line_.sent, "ok");
  EXPECT_EQ(idles, 3);
  // The o takes three refused polls and one that succeeds, the k takes one, which makes five; the
  // idle hook runs once for each refusal.
  EXPECT_EQ(line_.readyPolls, 5);
}

TEST_F(WriterTest, LocalModeNeverTouchesThePort) {
  DoorState.DoorPort = &port_;  // even with a port, local mode sends nothing
  line_.carrier = false;        // and carrier is not tested (DoorStart clears the check)
  DoorWriteLn("local");
  FlushAll();
  EXPECT_EQ(line_.sent, "");
  EXPECT_EQ(line_.readyPolls, 0);
  EXPECT_EQ(line_.inputFlushes + line_.outputFlushes, 0);
  EXPECT_EQ(Row(1, 5), "local");
}

TEST_F(WriterTest, FlushCallsReachThePortWhenRemote) {
  Remote();
  // The counters are not reset between calls, so each check is the total so far; FlushAll adds one
  // to both.
  FlushOutputs();
  EXPECT_EQ(line_.outputFlushes, 1);
  EXPECT_EQ(line_.inputFlushes, 0);
  FlushInputs();
  EXPECT_EQ(line_.inputFlushes, 1);
  FlushAll();
  EXPECT_EQ(line_.outputFlushes, 2);
  EXPECT_EQ(line_.inputFlushes, 2);
  FlushLocalTypeAhead();
  EXPECT_EQ(line_.inputFlushes, 2);
}

TEST_F(WriterTest, LostCarrierEndsTheProgramBeforeSending) {
  Remote();
  line_.carrier = false;
  platform::dos::haltHook = testsupport::ThrowHalt;
  // The hook lets the halt be observed: ExitCodeOf gives back its code, 99, and the test can go on
  // to check that none of the text was sent.
  EXPECT_EQ(testsupport::ExitCodeOf([] { DoorWrite("never"); }), 99);
  EXPECT_EQ(line_.sent, "");
  DoorState.CarrierCheck = false;  // -C: no test, the bytes go out
  DoorWrite("sent");
  EXPECT_EQ(line_.sent, "sent");
}

}  // namespace
