// A paced line under both drivers: the door's bytes reach the caller at the pace of the
// rate (never ahead of it, the whole rate over a kilobyte), each idle point waits for the
// next batch instead of spinning, and carrier loss and hang-up end a paced call as they end
// any other. The line is a real socket pair; its time and the PC's clock are manual.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "platform/bios/clock.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/line/line_host.h"
#include "platform/host/line/line_pacer.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"
#include "tests/support/port_machine.h"

namespace {

constexpr int kUart = 0;
constexpr int kFossil = 3;
constexpr int64_t kStartMs = 1'000'000;

class PacedLineTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    clock_ = testsupport::ResetPortMachine();
    clockBaseMs_ = clock_->NowLocalMs();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lineFd_ = fds[0];
    peer_ = fds[1];
  }
  void TearDown() override {
    if (port_ != nullptr) PortDone(port_);
    platform::machine().idleHook = nullptr;
    platform::machine().shortWaitHook = nullptr;
    platform::FossilAttachLine(0, nullptr);
    platform::StopSerialPorts();
    if (line_) platform::machine().RemoveBridge(line_.get());
    line_.reset();
    PortDriverDefaults();
    UartDriverReset();
    platform::ResetMachine();
    if (peer_ >= 0) close(peer_);
    close(lineFd_);
  }

  // Opens the paced line and the door's port on it through the driver under test.
  void Open(uint32_t paceBaud) {
    platform::LineConfig c;
    c.kind = platform::LineKind::Fd;
    c.fd = lineFd_;
    c.pace = true;
    c.paceBaud = paceBaud;
    std::string error;
    line_ = platform::OpenHostLine(c, error);
    ASSERT_TRUE(line_) << error;
    line_->SetTimeSource([this] { return nowNs_; });
    platform::machine().AddBridge(line_.get());
    if (GetParam() == kUart) {
      PortUseUart();
      platform::Uart16550* chip =
          platform::AddSerialPort(1, line_.get(), platform::UartType::k16550A);
      ASSERT_NE(chip, nullptr);
      chip->SetLineEpoch(&platform::hostLineEpoch);
    } else {
      PortUseFossil();
      platform::FossilAttachLine(0, line_.get());
      ASSERT_TRUE(platform::StartFossilServiceWith("on"));
    }
    PortInitKeep(port_, 0, 5000, 5000);
    ASSERT_EQ(PortResult, 0);
    ASSERT_NE(port_, nullptr);
    // The blocking part of an idle point: time runs on to when the wire is free (a little
    // late, as a woken process is), or by 100 us when the line waits for nothing.
    platform::machine().idleHook = [this] {
      ++idles_;
      platform::machine().SyncDeviceLines();
      line_->Flush();
      ReadPeer();
      const int64_t due = line_->NsUntilDue();
      if (due > 0) ++pacedWaits_;
      Advance(due > 0 ? due + 150'000 : 100'000);
      line_->Service();
      if (GetParam() == kFossil) platform::fossilService().Service();
      ++platform::hostLineEpoch;
    };
  }
  // A short wait of a tick delay: 50 us go by and the line is serviced.
  void ShortWaits() {
    platform::machine().shortWaitHook = [this] {
      Advance(50'000);
      line_->Service();
      ++platform::hostLineEpoch;
    };
  }
  void Advance(int64_t ns) {
    nowNs_ += ns;
    clock_->Set(clockBaseMs_ + (nowNs_ - kStartMs * 1'000'000) / 1'000'000);
  }
  void ReadPeer() {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      if (received_.empty()) firstByteNs_ = nowNs_;
      received_.append(buf, static_cast<size_t>(n));
      // Never ahead of the pace: what the caller has is what the wire had time for, give
      // or take the two batches a free wire hands over at once.
      if (charNs_ > 0) {
        const int64_t allowed =
            (nowNs_ - firstByteNs_) / charNs_ + 2 * (platform::kPaceBatchNs / charNs_) + 2;
        if (static_cast<int64_t>(received_.size()) > allowed) ahead_ = true;
      }
    }
  }
  // Writes as the kit's writer does: wait for room with idle points, then queue the byte.
  void Write(const std::string& data) {
    for (char ch : data) {
      for (int guard = 0; !PortTransmitReady(port_); ++guard) {
        ASSERT_LT(guard, 100000) << "the writer never got room";
        platform::machine().Idle();
      }
      PortPutChar(port_, static_cast<uint8_t>(ch));
    }
  }
  // Idle points until the caller has `count` bytes (or the guard runs out).
  void WaitReceived(size_t count) {
    for (int guard = 0; received_.size() < count && guard < 100000; ++guard)
      platform::machine().Idle();
  }

  platform::ManualClock* clock_ = nullptr;
  int64_t clockBaseMs_ = 0;
  int64_t nowNs_ = kStartMs * 1'000'000;
  int lineFd_ = -1, peer_ = -1;
  std::unique_ptr<platform::HostLine> line_;
  ComPort* port_ = nullptr;
  std::string received_;
  int64_t firstByteNs_ = -1;
  int64_t charNs_ = 0;
  int idles_ = 0, pacedWaits_ = 0;
  bool ahead_ = false;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

TEST_P(PacedLineTest, AKilobyteAt2400TakesItsWireTimeAndIdleWaitsForEachBatch) {
  Open(2400);
  charNs_ = 4'166'667;
  const std::string data = Pattern(1024);
  Write(data);
  WaitReceived(data.size());
  ASSERT_EQ(received_, data);
  EXPECT_FALSE(ahead_) << "the caller got bytes before their time on the wire";
  // 1024 characters of 10 bits at 2400 bps: 4.27 s, less the batch a free wire hands over.
  const double took = static_cast<double>(nowNs_ - firstByteNs_);
  EXPECT_NEAR(took / (1024.0 * charNs_), 1.0, 0.03) << took / 1e9 << " s";
  // Every wait was for the wire (no idle point spun), one per batch of about 16 ms.
  EXPECT_GE(pacedWaits_, 250);
  EXPECT_LE(idles_, 2 * pacedWaits_ + 20);
}

TEST_P(PacedLineTest, PaceFollowsTheSpeedTheLineIsSetTo) {
  Open(0);
  // The door sets 9600 8N1 through its driver: the pace follows the new divisor.
  PortSetLine(port_, 9600, 0, 8, 1);
  ASSERT_EQ(PortResult, 0);
  charNs_ = 1'041'667;
  const std::string data = Pattern(2048);
  Write(data);
  WaitReceived(data.size());
  ASSERT_EQ(received_, data);
  EXPECT_FALSE(ahead_);
  const double took = static_cast<double>(nowNs_ - firstByteNs_);
  EXPECT_NEAR(took / (2048.0 * charNs_), 1.0, 0.03) << took / 1e9 << " s";
}

TEST_P(PacedLineTest, CarrierLossWhilePacedEndsTheWaitAndDiscards) {
  Open(2400);
  charNs_ = 4'166'667;
  // Far more than the port buffers: the writer is held back by the pace when the caller goes.
  const std::string data = Pattern(20000);
  size_t written = 0;
  for (; written < data.size(); ++written) {
    if (received_.size() >= 500 && peer_ >= 0) {
      close(peer_);
      peer_ = -1;
    }
    int guard = 0;
    while (!PortTransmitReady(port_) && guard++ < 100000) platform::machine().Idle();
    ASSERT_LT(guard, 100000);
    PortPutChar(port_, static_cast<uint8_t>(data[written]));
    if (peer_ < 0 && !PortCarrier(port_)) break;
  }
  EXPECT_EQ(peer_, -1) << "the caller never got 500 bytes";
  for (int i = 0; i < 100 && PortCarrier(port_); ++i) platform::machine().Idle();
  EXPECT_FALSE(PortCarrier(port_));
  // The rest goes nowhere at once: a line without a caller is not paced.
  const int before = idles_;
  Write(Pattern(6000));
  EXPECT_LT(idles_ - before, 50);
}

TEST_P(PacedLineTest, HangUpWhilePacedDropsTheCaller) {
  Open(2400);
  charNs_ = 4'166'667;
  Write(Pattern(3000));
  WaitReceived(200);
  ModemObject* modem = nullptr;
  ModemInit(modem, port_);
  ASSERT_NE(modem, nullptr);
  ShortWaits();
  ModemHangUp(modem);
  ModemDone(modem);
  // The caller's end sees the connection close within the drain limit of a hang-up.
  bool eof = false;
  for (int i = 0; i < 20000 && !eof; ++i) {
    platform::machine().Idle();
    char c;
    const ssize_t n = recv(peer_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    eof = n == 0;
    if (n > 0) ReadPeer();
  }
  EXPECT_TRUE(eof) << "the caller was not hung up (" << received_.size() << " bytes received)";
  EXPECT_FALSE(PortCarrier(port_));
  EXPECT_FALSE(ahead_);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PacedLineTest, ::testing::Values(kUart, kFossil),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == kUart ? "Uart" : "Fossil");
                         });

}  // namespace
