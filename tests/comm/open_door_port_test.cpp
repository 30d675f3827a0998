// The door's port opener and the COM port wiring, end to end on the chip models.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "platform/bios/clock.h"
#include "platform/chips/io_bus.h"
#include "platform/dos/program.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/door_call.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "tests/support/fake_serial_line.h"
#include "tests/support/halt_capture.h"
#include "tests/support/port_machine.h"

namespace {

using testsupport::ExitCodeOf;

// The stdout writer is a plain function pointer, so the lambda that collects the text cannot
// capture and appends here instead.
std::string gStdout;

class OpenDoorPortTest : public ::testing::Test {
 protected:
  // The writer in place is saved before it is swapped, and the records are zeroed before a few
  // fields are set. ThrowHalt turns the end of the program into something ExitCodeOf can catch, so
  // a test goes on after a failed open.
  void SetUp() override {
    testsupport::ResetPortMachine();
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    platform::dos::ExitProc = nullptr;
    platform::dos::haltHook = testsupport::ThrowHalt;
    savedWriter_ = platform::dos::StdoutWriter;
    platform::dos::StdoutWriter = [](std::string_view t) { gStdout += t; };
    gStdout.clear();
    SetDoorInfoNumber(DoorInfoField::ComPortNumber, 1);
    SetDoorInfoNumber(DoorInfoField::CommDriver, 0);
    DoorState.DoorInfoLoaded = true;
    DoorState.BbsConfigLoaded = true;
    DoorState.LocalMode = false;
  }
  // The chips stop before line_, which they point at, is destroyed. The environment belongs to the
  // process, so a COM setting left behind would reach the next test that starts serial ports.
  void TearDown() override {
    if (DoorState.DoorPort != nullptr) PortDone(DoorState.DoorPort);
    ModemDone(DoorState.DoorModem);
    DoorState.DoorModem = nullptr;
    platform::dos::haltHook = nullptr;
    platform::dos::StdoutWriter = savedWriter_;
    platform::StopSerialPorts();
    PortDriverDefaults();
    UartDriverReset();
    for (int n = 1; n <= 8; ++n) unsetenv(("ZEPHYR_COM" + std::to_string(n)).c_str());
    platform::ResetMachine();
  }
  // The value read is not used: the port reads are there to let the emulated chip and its
  // interrupt handler move on.
  void Settle(int rounds = 32) {
    for (int i = 0; i < rounds; ++i) platform::inb(0x80);
  }

  testsupport::ScriptedLine line_;
  void (*savedWriter_)(std::string_view) = nullptr;
};

TEST_F(OpenDoorPortTest, OpensThePortAndLeavesTheLineUpAtClose) {
  platform::Uart16550* chip = platform::AddSerialPort(1, &line_);
  OpenDoorPort();
  ComPort* p = DoorState.DoorPort;
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(chip->FifoMode());  // FIFOs switched on before the open
  EXPECT_TRUE(UartFifoEnabled(0x3F8));
  // 0x02 is the RTS bit of the modem control register and 0x10 the CTS bit of the modem status
  // register. Holding the caller at 4000 of 5000 bytes leaves 1000 for what is still on its way.
  EXPECT_EQ(p->HWFlowRxMask, 0x02);
  EXPECT_EQ(p->HWFlowTxMask, 0x10);
  EXPECT_EQ(p->HWFlowFull, 4000);
  EXPECT_EQ(p->HWFlowResume, 500);
  EXPECT_EQ(p->InSize, 5000);
  EXPECT_FALSE(PortHasOptions(p, OptDropOnClose));
  ASSERT_NE(DoorState.DoorModem, nullptr);
  EXPECT_EQ(DoorState.DoorModem->ModemPort, p);
  EXPECT_TRUE(line_.dtr && line_.rts);

  // Bytes go both ways through the interrupt handler.
  for (char c : std::string("menu")) PortPutChar(p, static_cast<uint8_t>(c));
  line_.Feed("3");
  Settle();
  EXPECT_EQ(line_.SentText(), "menu");
  uint8_t key = 0;
  // A lone byte stays below the FIFO's trigger level and waits for the character time-out, so the
  // clock must move. The limit of 200 ends the loop if it never comes.
  for (int i = 0; i < 200 && !PortCharReady(p); ++i) {
    static_cast<platform::ManualClock&>(platform::machine().Clock()).AdvanceMs(1);
    Settle(1);
  }
  PortGetChar(p, key);
  EXPECT_EQ(key, '3');

  // With OptDropOnClose off, the close must not lower DTR or RTS; both are checked on the line and
  // in bits 0 and 1 of the chip's modem control register. p is stale from here on.
  CloseDoorPort();
  EXPECT_EQ(DoorState.DoorPort, nullptr);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_TRUE(line_.dtr && line_.rts) << "the host BBS keeps the line";
  EXPECT_EQ(chip->ModemControl() & 0x03, 0x03);
}

TEST_F(OpenDoorPortTest, ConfiguredAddressAndIrq) {
  SetDoorInfoNumber(DoorInfoField::ComPortNumber, 2);
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortIrq, 5);
  rec::SetNumber(BbsConfig.data(), BbsConfigField::PortBase, 0x2E8);
  platform::AddSerialPort(2, &line_, platform::UartType::k16550A, 0x2E8, 5);
  OpenDoorPort();
  ASSERT_NE(DoorState.DoorPort, nullptr);
  EXPECT_EQ(DoorState.DoorPort->BaseAddr, 0x2E8);
  EXPECT_EQ(DoorState.DoorPort->Irq, 5);
  // IRQ 5 is vector 0x08 + 5 = 0x0D, and its mask bit is 1 << 5 = 0x20, where 0 lets the interrupt
  // through.
  EXPECT_EQ(platform::GetIntVec(0x0D), UartEntryPointAddress(1));
  EXPECT_EQ(platform::inb(PicMasterMask) & 0x20, 0);
  PortPutChar(DoorState.DoorPort, '!');
  Settle();
  EXPECT_EQ(line_.SentText(), "!");
}

TEST_F(OpenDoorPortTest, FailuresEndTheProgram) {
  // Nothing at the port's address: 8906, exit 202.
  EXPECT_EQ(ExitCodeOf(OpenDoorPort), 202);
  // The exit code is the low byte of the result: 8906 - 34 * 256 = 202.
  EXPECT_EQ(gStdout, "\r\nFailed to open port...\a\r\nError code: 202\r\n");
  EXPECT_EQ(DoorState.DoorPort, nullptr);

  // No carrier right after the open: exit 99; with -C the door goes on.
  gStdout.clear();
  line_.dcd = false;
  platform::AddSerialPort(1, &line_);
  EXPECT_EQ(ExitCodeOf(OpenDoorPort), 99);
  EXPECT_EQ(gStdout, "\r\nNo carrier...\a\r\nError code: 99\r\n");
  // The halt for carrier came after the port was opened and left it so; it is closed here before
  // the second open.
  PortDone(DoorState.DoorPort);
  DoorState.CarrierCheck = false;
  OpenDoorPort();
  EXPECT_NE(DoorState.DoorPort, nullptr);
}

TEST_F(OpenDoorPortTest, SerialPortsFromTheEnvironment) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  setenv("ZEPHYR_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  setenv("ZEPHYR_COM2", "none", 1);
  ASSERT_TRUE(platform::StartSerialPorts());
  ASSERT_NE(platform::SerialPortChip(1), nullptr);
  EXPECT_EQ(platform::SerialPortChip(2), nullptr);
  EXPECT_EQ(DetectUart(0x3F8, true), UartType16550A);
  EXPECT_EQ(DetectUart(0x2F8, true), UartTypeNone);
  EXPECT_FALSE(platform::SerialPortsUseStdio());

  OpenDoorPort();
  ComPort* p = DoorState.DoorPort;
  ASSERT_NE(p, nullptr);
  for (char c : std::string("hello")) PortPutChar(p, static_cast<uint8_t>(c));
  Settle();
  platform::FlushSerialPorts();
  char buf[16] = {};
  ASSERT_EQ(read(fds[1], buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // The caller's byte arrives at the next poll of the host line.
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  auto& clock = static_cast<platform::ManualClock&>(platform::machine().Clock());
  for (int i = 0; i < 100 && !PortCharReady(p); ++i) {
    clock.AdvanceMs(1);  // the FIFO's character time-out hands the lone byte over
    platform::machine().Idle();
  }
  uint8_t key = 0;
  PortGetChar(p, key);
  EXPECT_EQ(key, 'k');

  // The caller hangs up: carrier goes; the inherited descriptor stays open.
  close(fds[1]);
  // The hang-up is noticed when the host line is polled, so idle points run until carrier falls,
  // 100 at most.
  for (int i = 0; i < 100 && PortCarrier(p); ++i) platform::machine().Idle();
  EXPECT_FALSE(PortCarrier(p));
  PortDone(DoorState.DoorPort);
  platform::StopSerialPorts();
  // F_GETFD gives -1 on a closed descriptor, so any other answer shows it outlived both the port
  // and the chips.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  close(fds[0]);
}

TEST_F(OpenDoorPortTest, MalformedSettingStartsNoPort) {
  setenv("ZEPHYR_COM1", "pty", 1);
  // COM1 is well formed, yet the bad COM3 keeps it from starting too. Further down, a uart option
  // after none is refused as well.
  setenv("ZEPHYR_COM3", "listen:notaport", 1);
  EXPECT_FALSE(platform::StartSerialPorts());
  EXPECT_EQ(platform::SerialPortChip(1), nullptr);
  EXPECT_EQ(DetectUart(0x3F8, true), UartTypeNone);
  setenv("ZEPHYR_COM3", "none", 1);
  setenv("ZEPHYR_COM1", "none,uart=16450", 1);
  EXPECT_FALSE(platform::StartSerialPorts());
}

// A free loopback TCP port (bound once, then let go).
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 from the zeroed address asks the system to choose one, which getsockname then reads
  // back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A connected loopback client of `port`, or -1 (ECONNREFUSED when nothing listens).
int Dial(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // close may overwrite errno, and the callers test it for ECONNREFUSED.
  const int e = errno;
  close(fd);
  errno = e;
  return -1;
}

TEST_F(OpenDoorPortTest, ListenLineWaitsForItsCallerWhenTheDoorOpensThePort) {
  for (const int driver : {0, 3}) {
    SCOPED_TRACE(driver == 3 ? "FOSSIL" : "UART");
    ASSERT_TRUE(platform::StartFossilServiceWith("on"));
    SetDoorInfoNumber(DoorInfoField::CommDriver, driver);
    const uint16_t port = FreePort();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    setenv("ZEPHYR_COM1", ("listen:" + where + ",telnet").c_str(), 1);
    ASSERT_TRUE(platform::StartSerialPorts());
    // Program start listens nowhere: help, a switch error or a local call go on at once.
    errno = 0;
    EXPECT_LT(Dial(port), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    int client = -1;
    int idles = 0;
    // Starts true and can only fall, so one idle point without the waiting state is remembered.
    // That the hook ran at all follows from client, which is set at its third call.
    bool toldWaiting = true;
    platform::machine().idleHook = [&] {
      // The sysop's consoles are told the door waits for its caller, all the wait.
      toldWaiting = toldWaiting && platform::CurrentDoorCall().activity ==
                                       platform::DoorActivity::WaitingForCaller;
      // The caller dials in after a few idle points of the wait.
      if (++idles == 3) client = Dial(port);
    };
    gStdout.clear();
    OpenDoorPort();
    // The hook refers to locals of this pass and must not outlive them.
    platform::machine().idleHook = nullptr;
    ASSERT_GE(client, 0);
    ASSERT_NE(DoorState.DoorPort, nullptr);
    EXPECT_TRUE(PortCarrier(DoorState.DoorPort));
    EXPECT_TRUE(toldWaiting);
    EXPECT_EQ(platform::CurrentDoorCall().activity, platform::DoorActivity::Running)
        << "the caller is there: the wait is over";
    EXPECT_EQ(gStdout, "Waiting for a caller on " + where + "...\r\nCtrl-C ends the door.\r\n");
    // rfind with position 0 tests the start only; the caller's own port number after the colon is
    // picked by the system.
    EXPECT_EQ(platform::SerialPortPeer(1).rfind("caller 127.0.0.1:", 0), 0u)
        << platform::SerialPortPeer(1);
    // Only one caller: the listening socket is gone.
    errno = 0;
    EXPECT_LT(Dial(port), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    PortDone(DoorState.DoorPort);
    ModemDone(DoorState.DoorModem);
    // Nulled so that neither the next pass nor TearDown meets the modem just released.
    DoorState.DoorModem = nullptr;
    close(client);
    platform::StopSerialPorts();
  }
}

TEST_F(OpenDoorPortTest, CtrlCOrAnAddressInUseEndTheWaitThroughTheExitPath) {
  const uint16_t port = FreePort();
  setenv("ZEPHYR_COM1", ("listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
  ASSERT_TRUE(platform::StartSerialPorts());
  platform::machine().idleHook = [] {
    // Ctrl-C as the keyboard gives it: character 3 with scan code 0x2E, the C key. It is pushed at
    // each idle point of the wait.
    platform::machine().keyboard.Push({3, 0x2E, platform::kCtrl});
  };
  EXPECT_EQ(ExitCodeOf(OpenDoorPort), 1);  // as SIGINT ends the door
  platform::machine().idleHook = nullptr;
  EXPECT_EQ(DoorState.DoorPort, nullptr);
  platform::StopSerialPorts();

  // Another program holds the port: the open fails with a message naming the setting.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // This bind also shows that the wait ended above has let go of the port.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  // Starting the ports does not listen yet, so it succeeds with the address taken; the conflict
  // shows when the door opens the port.
  ASSERT_TRUE(platform::StartSerialPorts());
  gStdout.clear();
  EXPECT_EQ(ExitCodeOf(OpenDoorPort), 255);
  EXPECT_NE(gStdout.find("glyphbox: ZEPHYR_COM1=\"listen:127.0.0.1:" + std::to_string(port) +
                         "\": cannot listen on 127.0.0.1:" + std::to_string(port) +
                         ": Address already in use"),
            std::string::npos)
      << gStdout;
  close(holder);
}

}  // namespace
