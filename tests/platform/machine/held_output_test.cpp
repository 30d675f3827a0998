// Output a host line holds back for a fuller batch leaves at service points alone (a door
// busy-waiting in a delay loop) within kHeldOutputNs once the door stops writing, and
// within kHeldOutputMaxNs while it keeps on writing, whether the door wrote it through the
// FOSSIL service or through a UART that gathers it. Time is the machine's monotonic hook,
// moved by hand.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/chips/uart16550.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/line/line_buffer.h"
#include "platform/host/line/line_host.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"
#include "tests/support/socket_read.h"

namespace platform {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t Port(UartReg r) {
  return static_cast<uint16_t>(kCom1 + +r);
}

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
    fossil_.AttachLine(0, line_.get());
    Regs init;
    init.set_ah(0x04);
    fossil_.Call(init);
    ASSERT_EQ(init.ax, kFossilSignature);
    chip_ = AddSerialPort(1, line_.get());
    ASSERT_NE(chip_, nullptr);
    chip_->SetLineEpoch(&hostLineEpoch);  // as the serial ports set it up: bytes gathered
    // FIFOs on
    outb(Port(UartReg::kFcr),
         static_cast<uint8_t>(+Fcr::kEnable | +Fcr::kRxReset | +Fcr::kTxReset));
    machine().interruptsEnabled = false;
  }
  void TearDown() override {
    StopSerialPorts();
    fossil_.AttachLine(0, nullptr);
    machine().RemoveBridge(line_.get());
    line_.reset();
    close(peer_);
    close(lineFd_);
    ResetMachine();
  }

  // Writes the text through the FOSSIL (transmit without wait) or the chip's transmitter.
  void Write(const std::string& text) {
    if (!GetParam()) {
      for (char c : text) {
        Regs r;
        r.set_ah(0x0B);
        r.set_al(static_cast<uint8_t>(c));
        fossil_.Call(r);
        ASSERT_EQ(r.ax, 1);
      }
      return;
    }
    for (char c : text) {
      while ((inb(Port(UartReg::kLsr)) & +Lsr::kThre) == 0) {
      }
      outb(Port(UartReg::kThr), static_cast<uint8_t>(c));
    }
  }
  std::string PeerRead() { return testsupport::ReadAvailable(peer_); }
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
  FossilService fossil_;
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

TEST_P(HeldOutputTest, AStreamGoesOutInBatchesNoneHeldBeyondTheLimit) {
  // 100 bytes every 0.5 ms for 40 ms: the door keeps on writing, so batches wait for more
  // (not a write per chunk), but no byte waits longer than kHeldOutputMaxNs.
  std::string all, got;
  std::vector<std::pair<int64_t, size_t>> written;  // time, bytes written by then
  for (int step = 0; step < 80; ++step) {
    const std::string chunk(100, static_cast<char>('a' + step % 26));
    Write(chunk);
    all += chunk;
    written.emplace_back(nowNs_, all.size());
    BusyWaitFor(SIZE_MAX, got, 50'000, 450'000);
    // Every byte written more than the limit ago has arrived.
    size_t due = 0;
    for (const auto& [at, total] : written)
      if (nowNs_ - at > kHeldOutputMaxNs + 200'000) due = total;
    ASSERT_GE(got.size(), due) << "step " << step;
  }
  BusyWaitFor(all.size(), got, 50'000, 5'000'000);
  EXPECT_EQ(got, all);
  const uint64_t writes = line_->Stats().writeCalls;
  EXPECT_LE(writes, 40 / 8 + 2u);
  EXPECT_GE(writes, 40 / 8 - 1u);
}

INSTANTIATE_TEST_SUITE_P(FossilOrUart, HeldOutputTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "ThroughTheUart" : "ThroughTheFossil";
});

}  // namespace
}  // namespace platform
