// Output a host line holds back for a fuller batch leaves within kHeldOutputNs at service
// points alone (a door busy-waiting in a delay loop), whether the door wrote it to the
// line itself (as the FOSSIL service does) or through a UART that gathers it; batching
// stays as it was until then. Time is the machine's monotonic hook, moved by hand.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/host/line_buffer.h"
#include "platform/host/line_host.h"
#include "platform/machine.h"
#include "platform/serial_ports.h"
#include "platform/uart16550.h"

namespace platform {
namespace {

constexpr uint16_t kThr = 0x3F8;
constexpr uint16_t kFcr = 0x3FA;
constexpr uint16_t kLsr = 0x3FD;
constexpr uint8_t kLsrThre = 0x20;

class HeldOutputTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ResetMachine();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lineFd_ = fds[0];
    peer_ = fds[1];
    LineConfig c;
    c.kind = LineKind::Fd;
    c.fd = lineFd_;
    std::string error;
    line_ = OpenHostLine(c, error);
    ASSERT_TRUE(line_) << error;
    machine().monotonicHook = [this] { return nowNs_; };
    machine().AddBridge(line_.get());
    chip_ = AddSerialPort(1, line_.get());
    ASSERT_NE(chip_, nullptr);
    chip_->SetLineEpoch(&hostLineEpoch);  // as the serial ports set it up: bytes gathered
    outb(kFcr, 0x07);                     // FIFOs on
    machine().interruptsEnabled = false;
  }
  void TearDown() override {
    StopSerialPorts();
    machine().RemoveBridge(line_.get());
    line_.reset();
    close(peer_);
    close(lineFd_);
    ResetMachine();
  }

  // Writes the text to the line directly or through the chip's transmitter.
  void Write(const std::string& text) {
    if (!GetParam()) {
      line_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      return;
    }
    for (char c : text) {
      while ((inb(kLsr) & kLsrThre) == 0) {
      }
      outb(kThr, static_cast<uint8_t>(c));
    }
  }
  std::string PeerRead() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // Service points only, as a calibrated delay loop makes them, with the clock moving by
  // `stepNs` every 64 of them, until the peer has `want` bytes or `limitNs` has passed;
  // returns the time taken.
  int64_t BusyWaitFor(size_t want, std::string& got, int64_t stepNs, int64_t limitNs) {
    const int64_t start = nowNs_;
    while (got.size() < want && nowNs_ - start <= limitNs) {
      for (int i = 0; i < 64; ++i) machine().ReadBiosByte(0x6F);
      nowNs_ += stepNs;
      got += PeerRead();
    }
    return nowNs_ - start;
  }

  int lineFd_ = -1, peer_ = -1;
  int64_t nowNs_ = 5'000'000'000;
  std::unique_ptr<HostLine> line_;
  Uart16550* chip_ = nullptr;
};

TEST_P(HeldOutputTest, TextWrittenBeforeABusyWaitReachesTheHostWithinTheBound) {
  ASSERT_EQ(line_->Stats().writeCalls, 0u);
  for (const std::string text : {"5 ", "4 ", "Poff!"}) {
    Write(text);
    std::string got;
    const int64_t took = BusyWaitFor(text.size(), got, 20'000, 50'000'000);
    EXPECT_EQ(got, text);
    // The bound, with the granularity of the clock's steps and of the check.
    EXPECT_LE(took, kHeldOutputNs + 200'000) << text;
    // Still a batch: held for a while rather than a write per byte or per point.
    EXPECT_GE(took, kHeldOutputNs / 2) << text;
  }
  EXPECT_EQ(line_->Stats().writeCalls, 3u);
}

TEST_P(HeldOutputTest, ASteadyStreamStillGoesOutInBatches) {
  // 200 bytes per millisecond for 20 ms: about one write per bound, not one per byte.
  std::string all, got;
  for (int ms = 0; ms < 20; ++ms) {
    const std::string chunk(200, static_cast<char>('a' + ms));
    Write(chunk);
    all += chunk;
    BusyWaitFor(SIZE_MAX, got, 100'000, 900'000);
  }
  BusyWaitFor(all.size(), got, 100'000, 5'000'000);
  EXPECT_EQ(got, all);
  EXPECT_LE(line_->Stats().writeCalls, 21u);
  EXPECT_GE(line_->Stats().writeCalls, 5u);
}

INSTANTIATE_TEST_SUITE_P(LineOrChip, HeldOutputTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "ThroughTheUart" : "ToTheLine";
});

}  // namespace
}  // namespace platform
