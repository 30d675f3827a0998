/*
 * Checks how a door program ends: by fatal error, lost carrier, trapped run-time error, plain halt
 * or hang-up. The line is watched in two ways. BindLine replaces driver slots with recorders that
 * work on a bare ComPort, while StartRemote runs DoorStart against a scripted chip and then lays
 * spies over the driver that was bound. Both write to the LineLog behind gLine, which must be set
 * before a slot runs. Halt goes through haltHook, so ExitCodeOf gets the exit code and the test
 * can go on to look at the state left behind.
 */
#include "kit/core/termination.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "platform/bios/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"
#include "tests/support/console_text.h"
#include "tests/support/fake_serial_line.h"
#include "tests/support/halt_capture.h"
#include "tests/support/port_machine.h"

namespace {

using testsupport::CaptureStdout;
using testsupport::ExitCodeOf;
using testsupport::gStdout;
using testsupport::ScreenText;
using testsupport::Halted;
using testsupport::ThrowHalt;

// The caller's line behind the driver table, as the exit handler sees it.
struct LineLog {
  std::string tx;
  bool carrier = true;
  uint8_t lineStatus = 0x60;  // transmitter empty
  std::vector<std::pair<bool, bool>> modem;
  std::vector<int32_t> modemTicks;
  int inputFlushes = 0;
  int dones = 0;
  uint16_t optionsAtDone = 0;
  // Starts at a value other than 0, so a check for an empty queue at the close fails if no close
  // was recorded.
  uint16_t outCountAtDone = 0xFFFF;
  // Keeps "flush" and "done" in the order the slots ran, which the separate counters can't show.
  std::vector<std::string> order;
};
LineLog* gLine = nullptr;

// Puts recorders over a freshly reset driver table. Slots that carry out an action set PortResult
// to 0, so a result left by an earlier call isn't taken for theirs.
void BindLine() {
  PortDriverDefaults();
  PortDriver.PortInitKeep = [](ComPort*& p, uint8_t, uint16_t, uint16_t) {
    PortResult = 0;
    p = new ComPort;
    p->Options = DefaultPortOptions;
  };
  PortDriver.PortDone = [](ComPort*& p) {
    PortResult = 0;
    ++gLine->dones;
    // The record is deleted a few lines down, so the values the tests look at are copied out
    // first.
    gLine->optionsAtDone = p->Options;
    gLine->outCountAtDone = p->OutCount;
    gLine->order.push_back("done");
    delete p;
    p = nullptr;
  };
  // Bit 7 of a UART's modem status is carrier detect; the other bits stay 0.
  PortDriver.PortModemStatus = [](ComPort*) -> uint8_t { return gLine->carrier ? 0x80 : 0x00; };
  PortDriver.PortLineStatus = [](ComPort*) -> uint8_t { return gLine->lineStatus; };
  PortDriver.PortSetModem = [](ComPort* p, bool dtr, bool rts) {
    PortResult = 0;
    // Bit 0 is DTR and bit 1 is RTS, as in a UART's modem control register: DTR down with RTS up
    // gives 2.
    p->ModemControl = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    gLine->modem.push_back({dtr, rts});
    gLine->modemTicks.push_back(platform::machine().BiosTicks());
  };
  PortDriver.PortHWFlowSet = [](ComPort*, bool, uint16_t, uint16_t, uint16_t) { PortResult = 0; };
  PortDriver.PortTransmitReady = [](ComPort*) { return true; };
  PortDriver.PortPutChar = [](ComPort*, uint8_t c) {
    PortResult = 0;
    gLine->tx += static_cast<char>(c);
  };
  // A flush of output alone leaves no trace in the log.
  PortDriver.PortFlushBuffers = [](ComPort*, bool in, bool) {
    PortResult = 0;
    if (in) {
      ++gLine->inputFlushes;
      gLine->order.push_back("flush");
    }
  };
}

// The real driver's slots, and spies on its input flush and close put over them once the
// door has opened its port (the opener binds the driver itself).
PortDriverTable gRealDriver{};
void SpyOnTheRealDriver() {
  // The copy must be taken before a slot is replaced. The spies call on through it, and a copy
  // taken later would hold the spies themselves and make them call themselves without end.
  gRealDriver = PortDriver;
  PortDriver.PortFlushBuffers = [](ComPort* p, bool in, bool out) {
    if (in) {
      ++gLine->inputFlushes;
      gLine->order.push_back("flush");
    }
    gRealDriver.PortFlushBuffers(p, in, out);
  };
  PortDriver.PortDone = [](ComPort*& p) {
    // A close without a port is passed on but not counted, so dones is the number of real ports
    // closed and the null pointer is not read.
    if (p != nullptr) {
      ++gLine->dones;
      gLine->optionsAtDone = p->Options;
      // Read before the real close runs, so it shows what was still queued at the moment the close
      // was asked for.
      gLine->outCountAtDone = p->OutCount;
      gLine->order.push_back("done");
    }
    gRealDriver.PortDone(p);
  };
}

// Looks through the whole port table, so it also finds a port that stayed open after
// DoorState.DoorPort was cleared.
bool AnyPortOpen() {
  for (ComPort* p : PortTable)
    if (p != nullptr) return true;
  return false;
}

int gEarlierHandlerRuns = 0;
bool gPortClosedBeforeEarlierHandler = false;
// Stands for a handler installed before the door's own. It looks at DoorPort while it runs, so the
// flag tells whether the port was already gone when its turn in the chain came.
void EarlierHandler() {
  ++gEarlierHandlerRuns;
  gPortClosedBeforeEarlierHandler = DoorState.DoorPort == nullptr;
}

// Puts the machine, the door state, the records and the DOS variables into a known state. Nearly
// all of these are globals, so hooks and error fields are reset again in TearDown to keep one test
// from leaking into the next.
class TerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = testsupport::ResetPortMachine();
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    AnsiPowerOn();
    platform::dos::ExitProc = nullptr;
    platform::dos::ExitCode = 0;
    platform::dos::ErrorPending = false;
    platform::dos::ErrorNumber = 0;
    platform::dos::haltHook = ThrowHalt;
    savedWriter_ = platform::dos::StdoutWriter;
    platform::dos::StdoutWriter = CaptureStdout;
    platform::dos::SetCommandLine({"GLYPHBOX.EXE"});
    gStdout.clear();
    // The driver slots have no link to the fixture and reach its log through this pointer.
    gLine = &line_;
    gEarlierHandlerRuns = 0;
    gPortClosedBeforeEarlierHandler = false;
  }
  void TearDown() override {
    platform::dos::haltHook = nullptr;
    platform::dos::StdoutWriter = savedWriter_;
    platform::dos::ExitProc = nullptr;
    platform::dos::OnHangupSignal = nullptr;
    platform::dos::ErrorPending = false;
    platform::dos::ErrorNumber = 0;
    platform::dos::FileMode = platform::dos::kAccessReadWrite;
    platform::machine().shortWaitHook = nullptr;
    platform::machine().idleHook = nullptr;
    ComPort* p = DoorState.DoorPort;
    // The port table tells the two kinds of port apart: a port the real driver opened is listed
    // under its own index, a record made with new in a test is not. If the exit handler has
    // already closed the port, p is null and the delete in the other branch does nothing.
    if (p != nullptr && PortTable[p->TableIndex] == p) {
      // A port the real driver opened and the test left open: its own driver closes it.
      PortDriver = gRealDriver;
      PortDone(DoorState.DoorPort);
    } else {
      delete p;  // a record the test made for the recording driver
    }
    DoorState.DoorPort = nullptr;
    ModemDone(DoorState.DoorModem);
    DoorState.DoorModem = nullptr;
    gLine = nullptr;
    PortDriverDefaults();
    platform::StopSerialPorts();
    UartDriverReset();
    platform::ResetMachine();
  }

  // A remote call on a chip at COM1 wired to the scripted line, started through
  // DoorStart as the door does, with the spies over the driver it bound.
  void StartRemote() {
    chip_ = platform::AddSerialPort(1, &wire_);
    SetDoorInfoNumber(DoorInfoField::ComPortNumber, 1);
    DoorState.DoorInfoLoaded = true;
    DoorState.BbsConfigLoaded = true;
    DoorState.LocalMode = false;
    // Must be in place before DoorStart installs the kit's handler, which runs first and then
    // hands on to the one it found.
    platform::dos::ExitProc = EarlierHandler;
    DoorStart();
    ASSERT_NE(DoorState.DoorPort, nullptr);
    SpyOnTheRealDriver();
    // Drops what the start of the call logged, so the tests see only what the ending does to the
    // line.
    wire_.modemLog.clear();
    wire_.sent.clear();
  }

  static void Args() { platform::dos::SetCommandLine({"GLYPHBOX.EXE"}); }



  platform::ManualClock* clock_ = nullptr;
  LineLog line_;
  testsupport::ScriptedLine wire_;
  platform::Uart16550* chip_ = nullptr;
  void (*savedWriter_)(std::string_view) = nullptr;
};

// The call is remote and has a port, so an empty tx means the message was kept from the caller,
// not that it had nowhere to go.
TEST_F(TerminationTest, FatalErrorReportsOnTheConsoleOnly) {
  BindLine();
  DoorState.LocalMode = false;
  DoorState.DoorPort = new ComPort;
  EXPECT_EQ(ExitCodeOf([] { FatalError(202, "Failed to open port..."); }), 202);
  EXPECT_EQ(gStdout, "\r\nFailed to open port...\a\r\nError code: 202\r\n");
  EXPECT_EQ(line_.tx, "");  // the caller sees nothing
}

// The message gets a line break in front only when the cursor is not at the start of a row: none
// right after power-on, one when it stands in column 60.
TEST_F(TerminationTest, CarrierLostExit) {
  EXPECT_EQ(ExitCodeOf(CarrierLostExit), 99);
  EXPECT_EQ(gStdout, "No carrier..., Exiting with error level 99.\r\n");
  // Carrier lost in the middle of a line of art: the message starts a row of its own.
  gStdout.clear();
  platform::machine().console.GotoXY(60, 5);
  EXPECT_EQ(ExitCodeOf(CarrierLostExit), 99);
  EXPECT_EQ(gStdout, "\r\nNo carrier..., Exiting with error level 99.\r\n");
}

// Tries both sides of each category limit: 1 to 99, 100 to 149, 150 to 199 and 200 to 249, with 0
// and 250 just outside. The category follows from the range alone, so 99 is still a DOS ERROR
// although it has no text of its own.
TEST_F(TerminationTest, RunErrorTextsAndCategories) {
  struct Case {
    int number;
    const char* category;
    const char* text;
  };
  const Case cases[] = {
      {0, "UNKNOWN ERROR", "Unkown."},
      {1, "DOS ERROR", "Unkown."},
      {2, "DOS ERROR", "File not found"},
      {17, "DOS ERROR", "Can't rename across drives"},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {106, "I/O ERROR", "Bad numeric format"},
      {149, "I/O ERROR", "Unkown."},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {199, "CRITICAL ERROR", "Unkown."},
      {200, "FATAL ERROR", "Division by zero"},
      {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {249, "FATAL ERROR", "Unkown."},
      {250, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(RunErrorCategory(static_cast<uint8_t>(c.number)), c.category) << c.number;
    EXPECT_STREQ(RunErrorText(static_cast<uint8_t>(c.number)), c.text) << c.number;
  }
}

// The error number is the argument, while the address comes from ErrorSegment and ErrorOffset.
// Each half is printed as four capital hex digits with leading zeros, so offset 0x000A appears as
// 000A.
TEST_F(TerminationTest, ErrorInfoLineFormat) {
  BindLine();
  DoorState.LocalMode = false;
  DoorState.DoorPort = new ComPort;
  platform::dos::ErrorSegment = 0x0000;
  platform::dos::ErrorOffset = 0x1A2F;
  ErrorInfoLine(200);
  platform::dos::ErrorSegment = 0xBEEF;
  platform::dos::ErrorOffset = 0x000A;
  ErrorInfoLine(1);
  EXPECT_EQ(line_.tx,
            "  FATAL ERROR: Division by zero at 0000:1A2F\r\n"
            "  DOS ERROR: Unkown. at BEEF:000A\r\n");
}

// Follows a trapped error in a remote call from Halt to the closed port: the report goes out, the
// queue drains, the port closes with the modem lines up, and the screen and file mode are put
// back.
TEST_F(TerminationTest, ExitHandlerReportsRunErrorAndClosesTheLineUp) {
  StartRemote();
  DoorState.AnsiOn = true;
  platform::Console& con = platform::machine().console;
  // Video mode, colour and file mode are all moved away from what the end of the test expects, so
  // those checks pass only if the handler restores them.
  con.SetMode(7);
  con.textAttr = 0x4E;
  platform::dos::FileMode = 0x40;
  // The caller has typed ahead, and the line takes nothing until the handler has waited
  // three times: the report stays queued and only a drain before the close sends it all.
  wire_.Feed("xyz");
  wire_.room = 0;
  int drainWaits = 0;
  // The manual clock moves only when told, so each idle call gives it 1 ms. The third call opens
  // room for 65536 bytes, far more than the report needs.
  platform::machine().idleHook = [&] {
    clock_->AdvanceMs(1);
    if (++drainWaits == 3) wire_.room = 1 << 16;
  };
  // The error is set up by hand instead of through RunError, so the address in the report is known
  // beforehand: 0000:1A2F.
  platform::dos::ErrorPending = true;
  platform::dos::ErrorNumber = 200;
  platform::dos::ErrorSegment = 0;
  platform::dos::ErrorOffset = 0x1A2F;
  platform::dos::ExitCode = 200;

  // The chain as it runs at the end: the kit's handler, then the one before it.
  // The report clears the failure, so the program ends with exit code 0.
  EXPECT_EQ(ExitCodeOf([] { platform::dos::Halt(200); }), 0);
  // Removed while drainWaits, which the hook holds by reference, still exists.
  platform::machine().idleHook = nullptr;

  // 0xC4 is the horizontal line of code page 437. The heading row is 7 lines, 21 characters of
  // title and 37 more lines, 65 in all, the same width as the rule that closes the box.
  const std::string rule7 = std::string(7, '\xC4');
  const std::string report =
      "\x1b[2J\x1b[H\r\n\r\n\r\n"
      "  * ZEPHYR has trapped a runtime error.\r\n\r\n"
      "  This is NOT a ZEPHYR error, ZEPHYR is just reporting the error so\r\n"
      "  you may inform the author of the error or take precautions not to\r\n"
      "  let an error in a door ruine your bbs.\r\n\r\n"
      "  " + rule7 + "[ ERROR INFORMATION ]" + std::string(37, '\xC4') + "\r\n"
      "  FATAL ERROR: Division by zero at 0000:1A2F\r\n"
      "  " + std::string(65, '\xC4') + "\r\n\r\n\r\n";
  const std::string sent = wire_.SentText();
  const size_t cls = sent.find("\x1b[2J");
  ASSERT_NE(cls, std::string::npos) << sent;
  EXPECT_GT(cls, 0u);  // the light grey colour came first
  // The substring runs to the end of all that was sent, so this also shows that nothing followed
  // the report.
  EXPECT_EQ(sent.substr(cls), report);
  EXPECT_FALSE(platform::dos::ErrorPending);

  EXPECT_GE(drainWaits, 3);
  EXPECT_EQ(line_.outCountAtDone, 0);
  // Exactly one input flush, which drops the typed-ahead "xyz", and then exactly one close.
  EXPECT_EQ(line_.order, (std::vector<std::string>{"flush", "done"}));
  // With this option still set, the close itself could drop the line, and the caller has to stay
  // connected after the door ends.
  EXPECT_EQ((line_.optionsAtDone & OptDropOnClose), 0);
  for (const auto& change : wire_.modemLog)  // no hang-up: DTR and RTS stay up
    EXPECT_TRUE(change.on) << change.line << " dropped at tick " << change.tick;
  EXPECT_TRUE(wire_.dtr && wire_.rts);
  EXPECT_FALSE(AnyPortOpen());
  EXPECT_EQ(DoorState.DoorPort, nullptr);
  EXPECT_EQ(DoorState.DoorModem, nullptr);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_EQ(platform::dos::FileMode, platform::dos::kAccessReadWrite);
  EXPECT_EQ(con.VideoMode(), 3);
  EXPECT_EQ(con.textAttr, DoorState.SavedTextAttr);
  EXPECT_EQ(gEarlierHandlerRuns, 1);
  EXPECT_TRUE(gPortClosedBeforeEarlierHandler);
  EXPECT_EQ(platform::dos::ExitProc, nullptr);
}

// The same report in a local call, raised by RunError itself. The address now depends on where the
// error was raised, so the pattern accepts any hex digits.
TEST_F(TerminationTest, ReportedRunErrorEndsWithExitCodeZero) {
  Args();
  platform::dos::ExitProc = EarlierHandler;
  DoorStart();
  const int code = ExitCodeOf([] { platform::dos::RunError(200); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(gStdout, "");  // no run-time error line after the report
  const std::string screen = ScreenText();
  EXPECT_NE(screen.find("* ZEPHYR has trapped a runtime error."), std::string::npos) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("FATAL ERROR: Division by zero at [0-9A-F]{4}:[0-9A-F]{4}")))
      << screen;
  EXPECT_EQ(gEarlierHandlerRuns, 1);
}

// A plain Halt keeps its code, 5 here, where a reported run-time error ends with 0. Running the
// chain also empties it, so the second Halt passes its code through and the count stays at 1.
TEST_F(TerminationTest, ExitHandlerRunsOnce) {
  Args();
  platform::dos::ExitProc = EarlierHandler;
  DoorStart();
  EXPECT_EQ(ExitCodeOf([] { platform::dos::Halt(5); }), 5);
  EXPECT_EQ(gEarlierHandlerRuns, 1);
  EXPECT_EQ(platform::dos::ExitProc, nullptr);
  EXPECT_EQ(ExitCodeOf([] { platform::dos::Halt(6); }), 6);  // nothing left to run
  EXPECT_EQ(gEarlierHandlerRuns, 1);
}

// The recorders are bound although no port is opened, so a modem change or a close would show up
// in the log.
TEST_F(TerminationTest, HangUpExitLocalTouchesNoLine) {
  BindLine();
  Args();
  DoorStart();
  EXPECT_EQ(ExitCodeOf(HangUpExit), 0);
  EXPECT_TRUE(line_.modem.empty());
  EXPECT_EQ(line_.dones, 0);
}

TEST_F(TerminationTest, HangUpExitDropsDtrForEightTicks) {
  StartRemote();
  // Time has to pass inside the short waits of the hang-up, one tick for each, because nothing
  // else moves the clock.
  platform::machine().shortWaitHook = [this] { clock_->AdvanceTicks(1); };
  EXPECT_EQ(ExitCodeOf(HangUpExit), 0);
  // DTR on the line: down once, up again 8 ticks later; RTS never drops.
  std::vector<testsupport::ScriptedLine::ModemChange> dtr;
  for (const auto& change : wire_.modemLog) {
    if (change.line == 'D') dtr.push_back(change);
    if (change.line == 'R') {
      EXPECT_TRUE(change.on) << "RTS dropped at tick " << change.tick;
    }
  }
  ASSERT_GE(dtr.size(), 2u);
  EXPECT_FALSE(dtr[0].on);
  EXPECT_TRUE(dtr[1].on);
  // Later entries may repeat the raised state but must not lower it again.
  for (size_t i = 2; i < dtr.size(); ++i) EXPECT_TRUE(dtr[i].on) << "a second drop";
  // The drop must last at least 8 ticks; one tick more is accepted.
  EXPECT_GE(dtr[1].tick - dtr[0].tick, 8);
  EXPECT_LE(dtr[1].tick - dtr[0].tick, 9);
  EXPECT_TRUE(wire_.dtr && wire_.rts);
  EXPECT_EQ(line_.dones, 1);  // the exit handler closed the port after the hang-up
  EXPECT_EQ(line_.order.back(), "done");
  EXPECT_FALSE(AnyPortOpen());
  EXPECT_EQ(DoorState.DoorPort, nullptr);
}

}  // namespace
