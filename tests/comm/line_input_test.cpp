// Caller input through a real host line's buffer, for the UART driver and the FOSSIL
// driver: a caller that types far more than the receive ring holds while the door is busy
// loses nothing, whatever the host line had already read when receive flow control held it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "platform/bios/clock.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/line/line_host.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"
#include "tests/support/port_machine.h"

namespace {

enum class Driver { Uart, Fossil };

class LineInputTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    clock_ = testsupport::ResetPortMachine();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lineFd_ = fds[0];
    peer_ = fds[1];
    platform::LineConfig c;
    c.kind = platform::LineKind::Fd;
    c.fd = lineFd_;
    std::string error;
    line_ = platform::OpenHostLine(c, error);
    ASSERT_TRUE(line_) << error;
    if (GetParam() == Driver::Uart) {
      platform::Uart16550* chip = platform::AddSerialPort(1, line_.get());
      chip->SetLineEpoch(&platform::hostLineEpoch);
      PortUseUart();
      UartFifoControl(0x3F8, true, 8);
    } else {
      platform::FossilAttachLine(0, line_.get());
      ASSERT_TRUE(platform::StartFossilServiceWith("on"));
      PortUseFossil();
    }
    // As the door opens its port.
    PortInitKeep(port_, 0, 5000, 5000);
    ASSERT_EQ(PortResult, 0);
    if (GetParam() == Driver::Fossil) PortSetOptions(port_, OptFossilWaitSend | OptFossilRingSlack);
    PortSetDTR(port_, true);
    PortSetRTS(port_, true);
    PortEnableHWFlow(port_, 4000, 500, 0x0A);
  }
  void TearDown() override {
    if (port_ != nullptr) PortDone(port_);
    platform::FossilAttachLine(0, nullptr);
    platform::StopSerialPorts();
    line_.reset();
    close(peer_);
    close(lineFd_);
    PortDriverDefaults();
    UartDriverReset();
    platform::ResetMachine();
  }

  // One round of a door that reads nothing: the host line reads what has arrived and the
  // devices take it (chip, interrupt handler, FOSSIL buffer), a millisecond at a time.
  void BusyRound() {
    line_->Service();
    platform::machine().SyncDeviceLines();
    if (GetParam() == Driver::Fossil) platform::fossilService().Pump();
    for (int i = 0; i < 4; ++i) {
      clock_->AdvanceMs(1);
      platform::inb(0x80);
    }
  }

  platform::ManualClock* clock_ = nullptr;
  int lineFd_ = -1, peer_ = -1;
  std::unique_ptr<platform::HostLine> line_;
  ComPort* port_ = nullptr;
};

TEST_P(LineInputTest, TypeAheadBeyondTheRingArrivesWholeAndInOrder) {
  // Far more than the ring (5000) and the host line's buffer hold; every byte a key.
  std::string typed;
  for (int i = 0; i < 30000; ++i) typed += static_cast<char>('0' + (i * 7 + i / 97) % 75);
  ASSERT_EQ(write(peer_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  for (int round = 0; round < 3000; ++round) BusyRound();
  // The door really fell behind: receive flow control held the caller back.
  if (GetParam() == Driver::Uart) {
    EXPECT_TRUE(port_->HWFlowRxDropped);
    EXPECT_LT(port_->InCount, port_->InSize);
  } else {
    EXPECT_GE(platform::fossilService().InputPending(0), platform::kFossilFlowFull);
  }
  EXPECT_GT(line_->Stats().bytesRead, 0u);

  std::string got;
  int quiet = 0;
  while (got.size() < typed.size() && quiet < 1000) {
    if (!PortCharReady(port_)) {
      BusyRound();
      ++quiet;
      continue;
    }
    quiet = 0;
    uint8_t c = 0;
    PortGetChar(port_, c);
    ASSERT_EQ(PortResult, 0) << "after " << got.size() << " bytes";
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got.size(), typed.size());
  EXPECT_TRUE(got == typed) << "first difference at "
                            << std::mismatch(got.begin(), got.end(), typed.begin()).first -
                                   got.begin();
}

INSTANTIATE_TEST_SUITE_P(Drivers, LineInputTest, ::testing::Values(Driver::Uart, Driver::Fossil),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return info.param == Driver::Uart ? std::string("Uart")
                                                             : std::string("Fossil");
                         });

}  // namespace
