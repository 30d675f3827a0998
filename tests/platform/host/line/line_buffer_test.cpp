// The buffered line core on a socket pair (an inherited fd:N line): data both ways,
// batching, back-pressure, carrier after a peer's close, DTR hang-up timing and RTS.
#include "platform/host/line/line_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/line/line_host.h"
#include "tests/support/socket_read.h"

namespace platform {
namespace {

class LineBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lineFd_ = fds[0];
    peer_ = fds[1];
    line_ = Open(false);
    ASSERT_TRUE(line_);
    line_->SetTimeSource([this] { return nowNs_; });
  }
  void TearDown() override {
    line_.reset();
    if (peer_ >= 0) close(peer_);
    close(lineFd_);
  }

  std::unique_ptr<HostLine> Open(bool telnet) {
    LineConfig c;
    c.kind = LineKind::Fd;
    c.fd = lineFd_;
    c.telnet = telnet;
    std::string error;
    auto line = OpenHostLine(c, error);
    EXPECT_TRUE(line) << error;
    return line;
  }

  // Everything the peer can read now (the pair delivers at once).
  std::string PeerRead() { return testsupport::ReadAvailable(peer_); }
  bool PeerSawEof() {
    char c;
    return recv(peer_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  void PeerWrite(const std::string& s) { ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void Send(const std::string& s) { line_->Send(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  std::string Take() {
    std::string s(line_->Pending(), '\0');
    s.resize(line_->Receive(reinterpret_cast<uint8_t*>(s.data()), s.size()));
    return s;
  }
  void AdvanceMs(int64_t ms) { nowNs_ += ms * 1000000; }

  int lineFd_ = -1, peer_ = -1;
  int64_t nowNs_ = 1'000'000'000;
  std::unique_ptr<HostLine> line_;
};

TEST_F(LineBufferTest, MovesBytesBothWaysIncludingNulAndFF) {
  const std::string in("k\0\xff\r", 4);
  PeerWrite(in);
  line_->Service();
  EXPECT_EQ(line_->Pending(), 4u);
  EXPECT_EQ(Take(), in);
  EXPECT_EQ(line_->Pending(), 0u);

  const std::string out("menu\0\xff\x1b[0m", 10);
  Send(out);
  EXPECT_FALSE(line_->Drained());
  line_->Flush();
  EXPECT_TRUE(line_->Drained());
  EXPECT_EQ(PeerRead(), out);
  EXPECT_TRUE(line_->Dcd());
  EXPECT_TRUE(line_->Dsr());
  EXPECT_TRUE(line_->Cts());
  EXPECT_FALSE(line_->UsesStdio());
}

TEST_F(LineBufferTest, BatchesWritesInsteadOfOneCallPerByte) {
  // Byte-at-a-time sends reach the host only at the idle point, in one write.
  for (int i = 0; i < 1000; ++i) {
    const uint8_t b = static_cast<uint8_t>('a' + i % 26);
    line_->Send(&b, 1);
  }
  line_->Service();  // less than half full: service points leave it queued
  EXPECT_EQ(line_->Stats().writeCalls, 0u);
  line_->Flush();
  EXPECT_EQ(line_->Stats().writeCalls, 1u);
  const std::string got = PeerRead();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], 'a' + i % 26) << i;

  // A send that fills half the buffer writes at once; a service point then has nothing.
  Send(std::string(kLineOutCapacity / 2 + 1, 'x'));
  EXPECT_EQ(line_->Stats().writeCalls, 2u);
  line_->Service();
  EXPECT_EQ(line_->Stats().writeCalls, 2u);
  // Byte-at-a-time sends: one write per half buffer.
  for (size_t i = 0; i < 3 * kLineOutCapacity; ++i) {
    const uint8_t b = 'y';
    line_->Send(&b, 1);
  }
  line_->Flush();
  EXPECT_LE(line_->Stats().writeCalls, 2u + 7u);
  EXPECT_EQ(PeerRead().size(), kLineOutCapacity / 2 + 1 + 3 * kLineOutCapacity);
}

TEST_F(LineBufferTest, FullHostStopsTheWriterAndLosesNothing) {
  // The peer reads nothing: the kernel fills, then the line's buffer.
  uint32_t sent = 0;
  while (line_->Room() > 0 && sent < 64u * 1024 * 1024) {
    const size_t n = std::min<size_t>(line_->Room(), 1000);
    std::vector<uint8_t> chunk(n);
    for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
    line_->Send(chunk.data(), n);
    sent += static_cast<uint32_t>(n);
    line_->Service();
  }
  ASSERT_EQ(line_->Room(), 0u);
  EXPECT_FALSE(line_->Cts());
  EXPECT_EQ(line_->PollEvents() & POLLOUT, POLLOUT);
  EXPECT_EQ(line_->PollFd(), lineFd_);

  // The caller reads again: service points move the rest and every byte arrives in order.
  std::string got;
  for (int round = 0; round < 1000 && got.size() < sent; ++round) {
    got += PeerRead();
    line_->Service();
    line_->Flush();
  }
  got += PeerRead();
  ASSERT_EQ(got.size(), sent);
  for (uint32_t i = 0; i < sent; ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(i * 7)) << i;
  EXPECT_TRUE(line_->Cts());
}

TEST_F(LineBufferTest, PeerCloseDropsCarrierOnceReceivedBytesAreTaken) {
  PeerWrite("ab");
  close(peer_);
  peer_ = -1;
  line_->Service();  // reads the bytes
  line_->Service();  // the next round reads the end of the stream
  EXPECT_EQ(line_->Pending(), 2u);
  EXPECT_TRUE(line_->Dcd()) << "bytes still to deliver";
  uint8_t b;
  ASSERT_EQ(line_->Receive(&b, 1), 1u);
  EXPECT_TRUE(line_->Dcd());
  ASSERT_EQ(line_->Receive(&b, 1), 1u);
  EXPECT_EQ(b, 'b');
  EXPECT_FALSE(line_->Dcd());

  // A dead line swallows output so the writer reaches its next carrier check.
  const LineStats before = line_->Stats();
  for (int i = 0; i < 100000; ++i) {
    ASSERT_GT(line_->Room(), 0u);
    line_->Send(&b, 1);
  }
  EXPECT_TRUE(line_->Drained());
  EXPECT_TRUE(line_->Cts());
  line_->Flush();
  EXPECT_EQ(line_->Stats().writeCalls, before.writeCalls);
  EXPECT_EQ(line_->Stats().bytesDiscarded, 100000u);
  EXPECT_EQ(line_->PollFd(), -1) << "no descriptor to poll: no busy loop on a hung-up socket";
}

TEST_F(LineBufferTest, WriteToAClosedPeerDropsTheLine) {
  close(peer_);
  peer_ = -1;
  Send("lost");
  line_->Flush();
  EXPECT_FALSE(line_->Dcd());
  EXPECT_GT(line_->Room(), 0u);
}

TEST_F(LineBufferTest, DtrLowForTheDetectTimeHangsUpAfterTheQueuedBytes) {
  // The line starts with DTR up, as the BBS left it.
  Send("Goodbye");
  line_->SetDtr(false);
  EXPECT_EQ(line_->PollFd(), -1) << "serviced every round while DTR is timed";
  AdvanceMs(49);
  line_->Service();
  EXPECT_TRUE(line_->Dcd());
  EXPECT_EQ(PeerRead(), "");
  AdvanceMs(1);
  line_->Service();
  EXPECT_EQ(PeerRead(), "Goodbye") << "what was sent before the drop is delivered first";
  EXPECT_TRUE(PeerSawEof());
  EXPECT_FALSE(line_->Dcd());
  // Raising DTR again does not bring a socket back.
  line_->SetDtr(true);
  line_->Service();
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(LineBufferTest, ShortDtrPulseKeepsTheLine) {
  line_->SetDtr(true);
  line_->SetDtr(false);
  AdvanceMs(30);
  line_->Service();
  line_->SetDtr(true);
  AdvanceMs(100);
  line_->Service();
  EXPECT_TRUE(line_->Dcd());
  EXPECT_EQ(line_->PollFd(), lineFd_);
  PeerWrite("x");
  line_->Service();
  EXPECT_EQ(Take(), "x");
}

TEST_F(LineBufferTest, LongDtrDropSeenOnlyWhenRaisedStillHangsUp) {
  line_->SetDtr(true);
  line_->SetDtr(false);
  AdvanceMs(440);  // no service point while the door waited
  line_->SetDtr(true);
  line_->Flush();
  EXPECT_TRUE(PeerSawEof());
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(LineBufferTest, DropLongOnlyOnTheEmulatedClockHangsUp) {
  // A door whose clock runs 60 times faster holds DTR down for 8 ticks of its own time:
  // a few real milliseconds, but as long as a modem needs on the emulated clock.
  int64_t emulatedNs = 0;
  line_->SetEmulatedTimeSource([&emulatedNs] { return emulatedNs; });
  line_->SetDtr(true);
  line_->SetDtr(false);
  AdvanceMs(7);
  emulatedNs += 440'000'000;
  line_->SetDtr(true);
  line_->Flush();
  EXPECT_TRUE(PeerSawEof());
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(LineBufferTest, HangUpWaitsForTheHostToTakeWhatWasQueued) {
  // Fill the kernel and the line, then drop DTR.
  uint32_t sent = 0;
  while (line_->Room() > 0) {
    std::vector<uint8_t> chunk(std::min<size_t>(line_->Room(), 4096), 'q');
    line_->Send(chunk.data(), chunk.size());
    sent += static_cast<uint32_t>(chunk.size());
    line_->Service();
  }
  line_->SetDtr(true);
  line_->SetDtr(false);
  AdvanceMs(60);
  line_->Service();
  EXPECT_TRUE(static_cast<BufferedLine&>(*line_).HangupPending());
  EXPECT_TRUE(line_->Dcd());
  std::string got;
  for (int round = 0; round < 1000 && !PeerSawEof(); ++round) {
    got += PeerRead();
    AdvanceMs(1);
    line_->Service();
  }
  got += PeerRead();
  EXPECT_EQ(got.size(), sent);
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(LineBufferTest, RtsLowStopsReadingAndTheInBufferIsBounded) {
  line_->SetRts(false);
  PeerWrite("xyz");
  EXPECT_EQ(line_->PollEvents() & POLLIN, 0);
  line_->Service();
  EXPECT_EQ(line_->Pending(), 0u);
  EXPECT_EQ(line_->Stats().readCalls, 0u);

  line_->SetRts(true);
  EXPECT_EQ(line_->PollEvents() & POLLIN, POLLIN);
  line_->Service();
  EXPECT_EQ(Take(), "xyz");

  // A flood fills the in-buffer and no more: the rest stays with the host.
  std::string flood(3 * kLineInCapacity, '\0');
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>(i % 251);
  PeerWrite(flood);
  line_->Service();
  EXPECT_EQ(line_->Pending(), kLineInCapacity);
  EXPECT_EQ(line_->PollEvents() & POLLIN, 0);
  std::string got;
  for (int round = 0; round < 10 && got.size() < flood.size(); ++round) {
    got += Take();
    line_->Service();
  }
  EXPECT_EQ(got, flood);
}

// A chip that dropped RTS is handed only the few bytes in flight: the rest of what the
// bridge had already read waits there (carrier too, after the caller has gone) and comes
// in order once RTS is up again.
TEST_F(LineBufferTest, RtsLowHoldsWhatWasAlreadyReadUntilItRises) {
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed += static_cast<char>('!' + i % 90);
  PeerWrite(typed);
  line_->Service();
  ASSERT_EQ(line_->Pending(), typed.size());
  line_->SetRts(false);
  EXPECT_EQ(line_->Pending(), kRtsInFlight);
  std::string got = Take();
  EXPECT_EQ(got.size(), kRtsInFlight);
  EXPECT_EQ(line_->Pending(), 0u);
  // A drop while the flight is spent offers nothing new.
  line_->SetRts(false);
  EXPECT_EQ(line_->Pending(), 0u);
  close(peer_);
  peer_ = -1;
  line_->Service();
  EXPECT_TRUE(line_->Dcd()) << "held bytes keep the line up";
  line_->SetRts(true);
  got += Take();
  EXPECT_EQ(got, typed);
  line_->Service();
  EXPECT_FALSE(line_->Dcd());
}

TEST_F(LineBufferTest, AsksForOutputReadinessOnlyWithBytesQueued) {
  EXPECT_EQ(line_->PollFd(), lineFd_);
  EXPECT_EQ(line_->PollEvents(), POLLIN);
  Send("a");
  EXPECT_EQ(line_->PollEvents(), POLLIN | POLLOUT);
  line_->Flush();
  EXPECT_EQ(line_->PollEvents(), POLLIN);
}

TEST_F(LineBufferTest, InheritedDescriptorStaysOpenAndQueuedBytesGoOutAtTheEnd) {
  line_.reset();
  const int flagsBefore = fcntl(lineFd_, F_GETFL);
  ASSERT_EQ(flagsBefore & O_NONBLOCK, 0);
  line_ = Open(false);
  ASSERT_NE(fcntl(lineFd_, F_GETFL) & O_NONBLOCK, 0);
  Send("farewell");
  line_.reset();  // no Flush: destruction pushes it out
  EXPECT_EQ(PeerRead(), "farewell");
  ASSERT_GE(fcntl(lineFd_, F_GETFD), 0) << "the BBS keeps the line";
  EXPECT_EQ(fcntl(lineFd_, F_GETFL), flagsBefore);
  ASSERT_EQ(write(lineFd_, "!", 1), 1);
  EXPECT_EQ(PeerRead(), "!");
}

TEST_F(LineBufferTest, LineSettingsKeepWhatWasSet) {
  uint16_t div = 0;
  uint8_t lcr = 0;
  line_->GetLineSettings(div, lcr);
  EXPECT_EQ(div, 1);  // 115200: a socket has no speed of its own
  EXPECT_EQ(lcr, 0x03);
  line_->SetLineSettings(12, 0x1A);
  line_->GetLineSettings(div, lcr);
  EXPECT_EQ(div, 12);
  EXPECT_EQ(lcr, 0x1A);
}

}  // namespace
}  // namespace platform
