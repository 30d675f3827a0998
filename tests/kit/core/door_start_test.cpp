/*
 * Runs DoorStart, and KitUnitsStart in the last test, against an emulated DOS machine and checks
 * the door state, console text, exit codes and serial hardware they leave behind. A test first
 * sets up the command line, host records and any chip or FOSSIL line, then starts the door. When a
 * start ends the program, the halt hook hands control back and ExitCodeOf yields the code, while
 * the text collects in gStdout. Much of the state is global, so the fixture resets it around each
 * test, and loops over cases reset what they need between passes.
 */
#include "kit/core/door_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "platform/bios/clock.h"
#include "platform/chips/io_bus.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/door_call.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "tests/support/fake_serial_line.h"
#include "tests/support/halt_capture.h"
#include "tests/support/port_machine.h"

namespace {

using testsupport::CaptureStdout;
using testsupport::ExitCodeOf;
using testsupport::gStdout;
using testsupport::Halted;
using testsupport::ThrowHalt;

// SetUp installs this handler as ExitProc before the door starts, so it stands for whatever was on
// the exit chain earlier. A count of 1 after a halt shows that the door's own handler passed
// control on.
int gPreviousHandlerRuns = 0;
void PreviousHandler() { ++gPreviousHandlerRuns; }

// What the opener asked of the driver table.
struct OpenLog {
  int opens = 0;
  // Starts at 0xFF because 0 is a valid value here: the table counts COM1 as 0.
  uint8_t comNum = 0xFF;
  uint16_t inSize = 0, outSize = 0;
  // One row per call, holding comNum, base, irq and vector in that order.
  std::vector<std::vector<int>> setAddress;
  // An input rather than a record: it decides whether PortModemStatus reports carrier.
  bool carrier = true;
  std::vector<std::pair<bool, bool>> modem;
  std::vector<int> hwFlow;  // enable, full, resume, options
  ComPort* port = nullptr;
};
// The driver lambdas capture nothing, so they reach the running test's log through this pointer.
// SetUp aims it at log_ and TearDown clears it, so an entry that logs must not be called outside a
// test.
OpenLog* gLog = nullptr;

// Starts from the default table and replaces the entries listed here with ones that succeed
// without hardware. The tests that bind it expect opens to stay 0, so it acts as a tripwire: an
// unwanted open would succeed quietly and be counted.
void BindRecordingDriver() {
  PortDriverDefaults();
  PortDriver.PortInitKeep = [](ComPort*& p, uint8_t comNum, uint16_t in, uint16_t out) {
    ++gLog->opens;
    gLog->comNum = comNum;
    gLog->inSize = in;
    gLog->outSize = out;
    PortResult = 0;
    // The caller owns the new port until PortDone deletes it and nulls the caller's pointer.
    p = new ComPort;
    p->Options = DefaultPortOptions;
    gLog->port = p;
  };
  PortDriver.PortDone = [](ComPort*& p) {
    PortResult = 0;
    delete p;
    p = nullptr;
  };
  PortDriver.PortSetAddress = [](uint8_t comNum, uint16_t base, uint8_t irq, uint8_t vector) {
    PortResult = 0;
    gLog->setAddress.push_back({comNum, base, irq, vector});
  };
  PortDriver.PortModemStatus = [](ComPort* p) -> uint8_t {
    if (p == nullptr) ADD_FAILURE() << "modem status of no port";
    PortResult = 0;
    // Bit 7 is carrier detect in the 16550 modem status layout, so 0x80 means carrier present and
    // 0x00 means none.
    return gLog->carrier ? 0x80 : 0x00;
  };
  PortDriver.PortSetModem = [](ComPort* p, bool dtr, bool rts) {
    PortResult = 0;
    // Same bit order as the UART's modem control register: DTR in bit 0, RTS in bit 1, so both
    // raised gives 3.
    p->ModemControl = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    gLog->modem.push_back({dtr, rts});
  };
  PortDriver.PortHWFlowSet = [](ComPort*, bool enable, uint16_t full, uint16_t resume, uint16_t options) {
    PortResult = 0;
    gLog->hwFlow = {enable, full, resume, options};
  };
  PortDriver.PortLineStatus = [](ComPort*) -> uint8_t { return 0x60; };
  PortDriver.PortFlushBuffers = [](ComPort* p, bool, bool) {
    if (p == nullptr) ADD_FAILURE() << "flush of no port";
    PortResult = 0;
  };
}

// The FOSSIL driver's own open already sets the two FOSSIL options. This INT 14h entry
// passes every call to the resident service and takes those options off the door's port
// at its first status call after the open (the opener's carrier check), so what is left
// at the end is what the opener set itself.
bool gStripFossilOptions = false;
void StrippingFossilEntry(platform::Regs& r) {
  // Read before the service runs, because the call may put its answer in the same register.
  const bool status = r.ah() == 0x03;
  platform::fossilService().Call(r);
  // A status call made while DoorPort is still null leaves the flag armed, since there is no port
  // yet to take the options from.
  if (status && gStripFossilOptions && DoorState.DoorPort != nullptr) {
    DoorState.DoorPort->Options =
        static_cast<uint16_t>(DoorState.DoorPort->Options & ~(OptFossilWaitSend | OptFossilRingSlack));
    // Works once per arming. Options the opener sets later stay in place, and the cleared flag
    // tells the test that a status call really came.
    gStripFossilOptions = false;
  }
}

// Looks past DoorState.DoorPort: a failed open could null that pointer and still leave its port
// registered in the table.
ComPort* OpenInTable() {
  for (ComPort* p : PortTable)
    if (p != nullptr) return p;
  return nullptr;
}

class DoorStartTest : public ::testing::Test {
 protected:
  // Puts machine, door state, records and exit chain into a known state. PreviousHandler must be
  // in ExitProc before DoorStart runs, because the start saves whatever it finds there as the next
  // handler in the chain.
  void SetUp() override {
    platform::StopSerialPorts();
    for (int port = 0; port < platform::kFossilPorts; ++port) platform::FossilAttachLine(port, nullptr);
    testsupport::ResetPortMachine();
    // Waits move the emulated clock on instead of sleeping.
    platform::machine().shortWaitHook = [] {
      // The cast relies on the machine's clock being a ManualClock, so a test that swaps the clock
      // has to install another one of that type.
      static_cast<platform::ManualClock&>(platform::machine().Clock()).AdvanceMs(1);
    };
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    gStripFossilOptions = false;
    AnsiPowerOn();
    platform::dos::ExitProc = PreviousHandler;
    gPreviousHandlerRuns = 0;
    platform::dos::ExitCode = 0;
    platform::dos::ErrorPending = false;
    platform::dos::haltHook = ThrowHalt;
    savedWriter_ = platform::dos::StdoutWriter;
    platform::dos::StdoutWriter = CaptureStdout;
    gStdout.clear();
    // A HARBOR value inherited from the developer's shell would otherwise end up in BbsDir and
    // break the tests that expect it empty.
    unsetenv("HARBOR");
    gLog = &log_;
  }
  // Serial ports and FOSSIL lines may still point at line_, a member of this fixture, so they are
  // stopped and detached here before it is destroyed. An open port is closed before
  // PortDriverDefaults, which would unbind the driver needed to close it.
  void TearDown() override {
    platform::dos::haltHook = nullptr;
    platform::dos::StdoutWriter = savedWriter_;
    platform::dos::ExitProc = nullptr;
    platform::dos::OnHangupSignal = nullptr;
    unsetenv("HARBOR");
    // A port still open is closed by the driver that opened it (still bound).
    if (DoorState.DoorPort != nullptr) PortDone(DoorState.DoorPort);
    DoorState.DoorPort = nullptr;
    ModemDone(DoorState.DoorModem);
    DoorState.DoorModem = nullptr;
    gLog = nullptr;
    gStripFossilOptions = false;
    PortDriverDefaults();
    platform::StopSerialPorts();
    for (int port = 0; port < platform::kFossilPorts; ++port) platform::FossilAttachLine(port, nullptr);
    UartDriverReset();
    platform::ResetMachine();
  }

  static void Args(std::vector<std::string> args) {
    // Element 0 is the program name, as in argv, so the switches start at element 1.
    args.insert(args.begin(), "GLYPHBOX.EXE");
    platform::dos::SetCommandLine(std::move(args));
  }

  // Both host records "read" and a door-info record that does not mark a local logon.
  static void HostRecordsSayRemote(int comPortNumber, int commDriver) {
    // The record counts ports from 1, while the port layer counts from 0: a 2 here opens as ComNum
    // 1. In these tests commDriver 0 selects the UART driver and 3 the FOSSIL driver.
    SetDoorInfoNumber(DoorInfoField::ComPortNumber, comPortNumber);
    SetDoorInfoNumber(DoorInfoField::CommDriver, commDriver);
    DoorState.DoorInfoLoaded = true;
    DoorState.BbsConfigLoaded = true;
    DoorState.LocalMode = false;
  }


  OpenLog log_;
  testsupport::ScriptedLine line_;
  void (*savedWriter_)(std::string_view) = nullptr;
};

// With neither host record loaded the door falls back to local mode, so it needs no port and has
// no carrier to check.
TEST_F(DoorStartTest, PlainStartRunsLocalWithDefaults) {
  Args({});
  DoorStart();
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_FALSE(DoorState.AnsiOn);
  EXPECT_TRUE(DoorState.TimeLimitOn);
  EXPECT_EQ(DoorState.TimeLimitMinutes, 0);
  EXPECT_EQ(DoorState.StartHour, 0);
  EXPECT_EQ(DoorState.DoorPort, nullptr);
  EXPECT_EQ(DoorState.BbsDir, "");
  EXPECT_EQ(DoorState.BarTextColour, 0);
  EXPECT_EQ(DoorState.BarHighlightColour, 4);
  EXPECT_EQ(DoorState.BarBackColour, 15);

  // All the colour strings begin with the ANSI reset code 0, so bold or colour from earlier text
  // cannot carry over. For example, 0;1;34 is reset, bold, blue.
  EXPECT_EQ(ColourString(1), "\x1b[0;37m");
  EXPECT_EQ(ColourString(2), "\x1b[0;1;34m");
  EXPECT_EQ(ColourString(3), "\x1b[0;1;37m");
  EXPECT_EQ(ColourString(4), "\x1b[0;34m");
  // The chat colours live in the BbsConfig record, which SetUp zeroed, so the start has to fill
  // them even when no record was loaded.
  EXPECT_EQ(BbsConfigString(BbsConfigField::ChatSysopColour), "\x1b[0;1;33m");
  EXPECT_EQ(BbsConfigString(BbsConfigField::ChatUserColour), "\x1b[0;1;36m");

  EXPECT_EQ(platform::dos::ExitProc, &DoorExitHandler);
  EXPECT_EQ(DoorState.SavedExitHandler, &PreviousHandler);
  EXPECT_EQ(platform::dos::OnHangupSignal, &CarrierLostExit);
  EXPECT_EQ(gStdout, "");
}

TEST_F(DoorStartTest, SwitchHelpText) {
  Args({"-L", "-?"});
  EXPECT_EQ(ExitCodeOf(DoorStart), 0);
  // Byte 0xC4 is the horizontal line character of code page 437. The rule is 65 columns wide: 1
  // space, 25 lines, 15 for the bracketed name and 24 lines.
  const std::string rule = " " + std::string(25, '\xC4') + "[ ZEPHYR 2.67 ]" + std::string(24, '\xC4');
  EXPECT_EQ(gStdout,
            "\r\n"
            " Valid command line switches for all doors written with ZEPHYR Version 2.67\r\n"
            "\r\n"
            " -A  Force no ANSI color switch\r\n"
            " -C  Force no carrier checking switch\r\n"
            " -D  Force no direct screen writes switch\r\n"
            " -L  Force local mode switch\r\n"
            " -I  Force internal ansi emulation switch\r\n"
            " -N  Node number switch\r\n"
            " -T  Time limit override switch\r\n"
            " -Q  Local quiet mode switch\r\n"
            " -?  This help screen switch\r\n"
            "\r\n" +
                rule + "\r\n");
  EXPECT_EQ(gPreviousHandlerRuns, 1);  // the program ended through the chain
}

TEST_F(DoorStartTest, SwitchErrorTexts) {
  Args({"X"});
  EXPECT_EQ(ExitCodeOf(DoorStart), 1);
  EXPECT_EQ(gStdout,
            "\r\nZEPHYR 2.67: Abnormal termination.\r\n"
            "ERROR #1 Unknown or incorrect argument on command line.\r\n"
            "\r\nUse /? or -? for help with command line switches...\r\n\r\n");
  // Emptied so that the next comparison sees the second run's text alone.
  gStdout.clear();
  ResetDoorState();
  Args({"-N12"});
  EXPECT_EQ(ExitCodeOf(DoorStart), 2);
  EXPECT_EQ(gStdout,
            "\r\nZEPHYR 2.67: Abnormal termination.\r\n"
            "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\r\n"
            "\r\nUse /? or -? for help with command line switches...\r\n\r\n");
}

TEST_F(DoorStartTest, SwitchesThatEndTheProgram) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Arguments are taken left to right and the first one that ends the program decides the code:
  // "/?" before "X" gives 0, "X" before "-?" gives 1. For -N the length matters: "-N3x" leaves two
  // characters after the switch and fails with 2, while "-Nx" in the next test leaves one and is
  // accepted as node 0.
  const Case cases[] = {
      {{"-?"}, 0},          {{"/?", "X"}, 0},      {{"X", "-?"}, 1},    {{"-"}, 1},
      {{"/"}, 1},           {{"A"}, 1},            {{"-A", "+L"}, 1},   {{"-N12"}, 2},
      {{"-N:12"}, 2},       {{"-N3x"}, 2},         {{"-n:3:"}, 2},      {{"-N12", "X"}, 2},
      {{"-Q", "X", "-?"}, 1},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    Args(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(ExitCodeOf(DoorStart), c.code) << shown;
  }
}

TEST_F(DoorStartTest, SwitchEffects) {
  struct Case {
    std::vector<std::string> args;
    // Evaluated after DoorStart returns, so it sees the finished state.
    std::function<bool()> holds;
    const char* what;
  };
  const Case cases[] = {
      {{"/a"}, [] { return !DoorState.AnsiOn; }, "/a clears AnsiOn"},
      {{"-A"}, [] { return !DoorState.AnsiOn; }, "-A clears AnsiOn"},
      {{"-Z"}, [] { return DoorState.AnsiOn && !DoorState.QuietMode; }, "-Z is ignored"},
      {{"-Zzz"}, [] { return DoorState.AnsiOn; }, "-Zzz is ignored"},
      {{"-Q"}, [] { return DoorState.QuietMode; }, "-Q sets QuietMode"},
      {{"-t"}, [] { return !DoorState.TimeLimitOn; }, "-t clears TimeLimitOn"},
      {{"-I"}, [] { return DoorState.AnsiOn; }, "-I changes nothing"},
      {{"-D"},
       [] { return !DoorState.DirectVideo && !platform::machine().console.directVideo; },
       "-D turns direct video off"},
      {{"-N3"}, [] { return DoorState.NodeNumber == 3; }, "-N3"},
      {{"-N:7"}, [] { return DoorState.NodeNumber == 7; }, "-N:7"},
      {{"/n9"}, [] { return DoorState.NodeNumber == 9; }, "/n9"},
      {{"-N"}, [] { return DoorState.NodeNumber == 0; }, "-N alone"},
      {{"-Nx"}, [] { return DoorState.NodeNumber == 0; }, "-Nx"},
      {{"-N:"}, [] { return DoorState.NodeNumber == 0; }, "-N:"},
      {{"-N5", "-N2"}, [] { return DoorState.NodeNumber == 2; }, "the last -N counts"},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    // This flag belongs to the console, not to DoorState, so it is raised by hand; otherwise the
    // result of the -D case could carry over into later ones.
    platform::machine().console.directVideo = true;
    DoorState.AnsiOn = true;  // as a door-info record with ANSI would leave it
    Args(c.args);
    DoorStart();
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(DoorStartTest, BbsDirFromHarbor) {
  struct Case {
    const char* harbor;
    std::string dir;
  };
  // Declared before the table because a case keeps its c_str() pointer. It has 103 characters, of
  // which the first 79 are expected in BbsDir, so that result ends in "D" and not in a backslash.
  const std::string longDir = "C:\\" + std::string(100, 'D');
  // A backslash is added when the value lacks one and is not doubled when it has one. Empty and
  // unset both give an empty directory, not a lone backslash.
  const Case cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"", ""},
      {nullptr, ""},
      {longDir.c_str(), longDir.substr(0, 79)},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    if (c.harbor != nullptr)
      setenv("HARBOR", c.harbor, 1);
    else
      unsetenv("HARBOR");
    Args({});
    DoorStart();
    EXPECT_EQ(DoorState.BbsDir, c.dir) << (c.harbor ? c.harbor : "(unset)");
  }
}

TEST_F(DoorStartTest, MonochromeScreenGivesMonochromeBar) {
  // Mode 7 is the PC's monochrome text mode. Mode and attribute are set before the start because
  // DoorStart saves both, and the highlight colour then becomes 0 instead of the 4 used on a
  // colour screen.
  platform::machine().console.SetMode(7);
  platform::machine().console.textAttr = 0x0F;
  Args({});
  DoorStart();
  EXPECT_TRUE(DoorState.Monochrome);
  EXPECT_EQ(DoorState.SavedVideoMode, 7);
  EXPECT_EQ(DoorState.SavedTextAttr, 0x0F);
  EXPECT_EQ(DoorState.BarTextColour, 0);
  EXPECT_EQ(DoorState.BarHighlightColour, 0);
  EXPECT_EQ(DoorState.BarBackColour, 15);
}

TEST_F(DoorStartTest, OneRecordMissingMeansLocal) {
  HostRecordsSayRemote(1, 0);
  // The remaining record still describes a remote caller on COM1, so the missing one alone must
  // turn the door local.
  DoorState.BbsConfigLoaded = false;
  BindRecordingDriver();
  Args({});
  DoorStart();
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_EQ(log_.opens, 0);
}

TEST_F(DoorStartTest, RemoteWithoutDriverFailsToOpen) {
  // Nothing behind the chosen driver: no chip at COM1's address (8906) or no FOSSIL
  // resident at INT 14h (2950). The low byte of the open's result is the exit code.
  struct Case {
    int commDriver;
    uint16_t result;
  };
  for (const Case c : {Case{0, PortNoUart}, Case{3, PortNoFossil}}) {
    ResetDoorState();
    gStdout.clear();
    HostRecordsSayRemote(1, c.commDriver);
    Args({});
    // 8906 is 34 * 256 + 202 and 2950 is 11 * 256 + 134, so the two cases exit with 202 and 134.
    const int code = c.result % 256;
    EXPECT_EQ(ExitCodeOf(DoorStart), code) << "driver " << c.commDriver;
    EXPECT_EQ(gStdout, "\r\nFailed to open port...\a\r\nError code: " + std::to_string(code) + "\r\n")
        << "driver " << c.commDriver;
    EXPECT_EQ(DoorState.DoorPort, nullptr);
    EXPECT_EQ(OpenInTable(), nullptr);
  }
}

TEST_F(DoorStartTest, PortNumberOutsideOneToEightFailsTheOpen) {
  // A chip at every COM port: a port guessed for the number would open (or fail on
  // carrier with 99) instead of failing with 202.
  for (int n = 1; n <= 8; ++n) platform::AddSerialPort(n, &line_);
  // 0 and 9 are the nearest values on either side of the valid range, and 255 is the largest a
  // byte holds. The expected 202 is the low byte of 8906, the same code as for a missing chip.
  for (int number : {0, 9, 255}) {
    ResetDoorState();
    gStdout.clear();
    HostRecordsSayRemote(number, 0);
    Args({});
    EXPECT_EQ(ExitCodeOf(DoorStart), 202) << "port " << number;
    EXPECT_EQ(gStdout, "\r\nFailed to open port...\a\r\nError code: 202\r\n");
    EXPECT_EQ(DoorState.DoorPort, nullptr);
    EXPECT_EQ(OpenInTable(), nullptr);
  }
}

TEST_F(DoorStartTest, LocalSwitchKeepsThePortClosed) {
  BindRecordingDriver();
  // The records ask for a remote call on COM1, so only the -L switch can account for the closed
  // port.
  HostRecordsSayRemote(1, 0);
  Args({"-L"});
  DoorStart();
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_EQ(log_.opens, 0);
  EXPECT_EQ(DoorState.DoorPort, nullptr);
}

TEST_F(DoorStartTest, TheConsolesAreToldTheMinutesLeftFromTheStart) {
  // The pass with a limit runs first because -T clears TimeLimitOn and the loop does not reset
  // DoorState between passes.
  for (const bool noLimit : {false, true}) {
    SCOPED_TRACE(noLimit ? "-T" : "a time limit");
    // Clears the 45 left by the first pass, so that the -1 expected with -T cannot be mistaken for
    // a stale value.
    platform::SetDoorMinutesLeft(-1);
    HostRecordsSayRemote(1, 0);
    DoorState.TimeLimitMinutes = 45;
    // Marks the call as starting now, with no minutes used yet, so the full 45 are still left when
    // DoorStart reports them.
    MarkCallStart();
    Args(noLimit ? std::vector<std::string>{"-L", "-T"} : std::vector<std::string>{"-L"});
    DoorStart();
    EXPECT_EQ(platform::CurrentDoorCall().minutesLeft, noLimit ? -1 : 45);
  }
  platform::SetDoorMinutesLeft(-1);
}

TEST_F(DoorStartTest, RemoteOpenPreparesTheLine) {
  HostRecordsSayRemote(2, 0);
  // IRQ 5 belongs to interrupt vector 0x0D, since the PC maps IRQ 0 to 7 onto vectors 8 to 15: 8 +
  // 5 = 13.
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortIrq, 5);
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortBase, 0x2E8);
  // COM2's chip sits only at the configured address and IRQ, with DTR and RTS down, so
  // the open works only through the address override and raising them is the opener's.
  platform::Uart16550* chip = platform::AddSerialPort(2, &line_, platform::UartType::k16550A, 0x2E8, 5);
  platform::outb(0x2E8 + UartReg::Mcr, 0x00);
  ASSERT_FALSE(line_.dtr || line_.rts);
  Args({});
  DoorStart();
  EXPECT_FALSE(DoorState.LocalMode);
  EXPECT_TRUE(DoorState.CarrierCheck);
  ComPort* p = DoorState.DoorPort;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ComNum, 1);
  EXPECT_EQ(p->InSize, 5000);
  EXPECT_EQ(p->OutSize, 5000);
  EXPECT_EQ(UartBase[1], 0x2E8);
  EXPECT_EQ(UartIrq[1], 5);
  EXPECT_EQ(UartVector[1], 0x0D);
  EXPECT_EQ(p->BaseAddr, 0x2E8);
  EXPECT_EQ(p->Irq, 5);
  // The vector must lead to the entry of this port's own slot, or the chip's interrupts would not
  // reach the port.
  EXPECT_EQ(platform::GetIntVec(0x0D), UartEntryPointAddress(p->IsrSlot));
  EXPECT_TRUE(line_.dtr && line_.rts);
  EXPECT_EQ(chip->ModemControl() & 0x03, 0x03);
  EXPECT_EQ(p->HWFlowFull, 4000);
  EXPECT_EQ(p->HWFlowResume, 500);
  EXPECT_EQ(p->HWFlowRxMask, 0x02);  // options 0x0A: RTS for input, CTS for output
  EXPECT_EQ(p->HWFlowTxMask, 0x10);
  ASSERT_NE(DoorState.DoorModem, nullptr);
  EXPECT_EQ(DoorState.DoorModem->ModemPort, p);
  EXPECT_FALSE(PortHasOptions(p, OptDropOnClose));
  // Compares the whole option word, so the opener may clear that one option and must leave the
  // other defaults as they were.
  EXPECT_EQ(p->Options, DefaultPortOptions & ~OptDropOnClose);
  // The exit handler closes the port again.
  EXPECT_EQ(ExitCodeOf([] { platform::dos::Halt(0); }), 0);
  EXPECT_EQ(DoorState.DoorPort, nullptr);
  EXPECT_EQ(OpenInTable(), nullptr);
}

TEST_F(DoorStartTest, IrqOverrideWithoutVectorKeepsOnlyTheBase) {
  HostRecordsSayRemote(1, 0);
  // IRQ 1 would mean vector 8 + 1 = 9, the keyboard interrupt. The opener must drop this IRQ, keep
  // COM1's own IRQ 4 with vector 0x0C, and still use the configured base.
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortIrq, 1);
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortBase, 0x2E8);
  // COM1's chip at the configured base on COM1's own IRQ 4.
  platform::AddSerialPort(1, &line_, platform::UartType::k16550A, 0x2E8, 4);
  // Read before the start, so the last check can show that the keyboard vector was left alone.
  const uint32_t irq1Vector = platform::GetIntVec(0x09);
  Args({});
  DoorStart();
  ASSERT_NE(DoorState.DoorPort, nullptr);
  EXPECT_EQ(UartBase[0], 0x2E8);
  EXPECT_EQ(UartIrq[0], 4);
  EXPECT_EQ(UartVector[0], 0x0C);
  EXPECT_EQ(DoorState.DoorPort->BaseAddr, 0x2E8);
  EXPECT_EQ(DoorState.DoorPort->Irq, 4);
  EXPECT_EQ(platform::GetIntVec(0x0C), UartEntryPointAddress(DoorState.DoorPort->IsrSlot));
  EXPECT_EQ(platform::GetIntVec(0x09), irq1Vector);
}

TEST_F(DoorStartTest, FossilOpenSetsItsOptionsAndSkipsTheAddress) {
  HostRecordsSayRemote(1, 3);
  // The IRQ and base differ from COM1's usual 4 and 0x3F8, so an override wrongly applied on the
  // FOSSIL path would show up in the UART tables checked below.
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortIrq, 5);
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortBase, 0x2E8);
  platform::FossilAttachLine(0, &line_);
  ASSERT_TRUE(platform::StartFossilServiceWith("on"));
  static const uint32_t entry = platform::RegisterSoftInt(StrippingFossilEntry);
  // Set after the service has started, so that INT 14h calls reach the wrapper first and it passes
  // them on.
  platform::SetIntVec(platform::kFossilVector, entry);
  gStripFossilOptions = true;
  // A chip at COM1 with its FIFOs off: the UART steps of the opener would switch them on.
  platform::Uart16550* chip = platform::AddSerialPort(1, nullptr);
  ASSERT_FALSE(chip->FifoMode());
  Args({});
  DoorStart();
  ASSERT_NE(DoorState.DoorPort, nullptr);
  EXPECT_TRUE(platform::fossilService().Active(0));
  // This has to hold for the next check to mean anything: had the options never been stripped, the
  // driver's own open could account for them.
  EXPECT_FALSE(gStripFossilOptions) << "the opener checked carrier";
  EXPECT_TRUE(PortHasOptions(DoorState.DoorPort, OptFossilWaitSend | OptFossilRingSlack));
  EXPECT_EQ(UartBase[0], 0x3F8);
  EXPECT_EQ(UartIrq[0], 4);
  EXPECT_EQ(UartVector[0], 0x0C);
  EXPECT_FALSE(chip->FifoMode());
  EXPECT_TRUE(line_.dtr && line_.rts);
}

TEST_F(DoorStartTest, NoCarrierAfterOpen) {
  line_.dcd = false;
  platform::AddSerialPort(1, &line_);
  HostRecordsSayRemote(1, 0);
  Args({});
  // The open itself succeeds here. The carrier check that follows ends the program with 99, which
  // sets this case apart from a failed open and its 202.
  EXPECT_EQ(ExitCodeOf(DoorStart), 99);
  EXPECT_EQ(gStdout, "\r\nNo carrier...\a\r\nError code: 99\r\n");
  EXPECT_EQ(DoorState.DoorPort, nullptr);  // closed again by the exit handler
  EXPECT_EQ(OpenInTable(), nullptr);

  // -C: the port opens without carrier and carrier is never checked.
  ResetDoorState();
  HostRecordsSayRemote(1, 0);
  Args({"-C"});
  DoorStart();
  EXPECT_NE(DoorState.DoorPort, nullptr);
  EXPECT_FALSE(DoorState.CarrierCheck);
}

TEST_F(DoorStartTest, UnitStartFillsDefaultsAndClearsTheWarning) {
  BindRecordingDriver();
  // Set to true first, so that finding it false later proves KitUnitsStart cleared it.
  DoorState.TwoMinuteWarned = true;
  // Every BIOS read moves the clock on, so the delay calibration sees ticks go by.
  auto* clock = new platform::ManualClock(platform::LocalMsFromDate(2024, 3, 5, 10, 0, 0));
  platform::machine().SetClock(std::unique_ptr<platform::ClockSource>(clock));
  platform::machine().pendingWork = [clock] { clock->AdvanceMs(1); };
  KitUnitsStart();
  platform::machine().pendingWork = nullptr;
  EXPECT_FALSE(DoorState.TwoMinuteWarned);
  EXPECT_EQ(platform::dos::ExitProc, &PortExitProc);
  // The recording driver was replaced and the UART driver, bound last, stays bound: with
  // nothing at COM1 the open finds no chip, with a chip there it opens it.
  ComPort* p = nullptr;
  // Cleared so that the code checked next must come from this open.
  PortResult = 0;
  PortInitKeep(p, 0, 5000, 5000);
  EXPECT_EQ(PortResult, PortNoUart);
  EXPECT_EQ(p, nullptr);
  platform::AddSerialPort(1, &line_);
  PortInitKeep(p, 0, 5000, 5000);
  EXPECT_EQ(PortResult, 0);
  ASSERT_NE(p, nullptr);
  // The close procedure shows which driver opened the port: UartDone belongs to the UART driver.
  EXPECT_EQ(p->CloseProc, &UartDone);
  EXPECT_EQ(p->BaseAddr, 0x3F8);
  // Closed while the UART driver is still bound, because the default table takes its place just
  // below.
  PortDone(p);
  EXPECT_EQ(log_.opens, 0);
  // With no driver bound at all (the default table) the open answers 8905.
  PortDriverDefaults();
  PortInitKeep(p, 0, 5000, 5000);
  EXPECT_EQ(PortResult, PortNoDriver);
  EXPECT_EQ(p, nullptr);
  // Calls the installed procedure directly instead of halting. It must put back the handler that
  // was in ExitProc before KitUnitsStart, which is the one from SetUp.
  platform::dos::ExitProc();  // the layer's exit procedure takes itself off again
  EXPECT_EQ(platform::dos::ExitProc, &PreviousHandler);
}

}  // namespace
