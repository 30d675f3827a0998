// Pty lines (a terminal program on the slave) and tty lines (run here on a pty pair):
// bytes both ways, speed and format as divisor and LCR, terminal modes put back.
#include "platform/host/line/line_pacer.h"
#include "platform/host/line/line_pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/host/line/line_tty.h"

namespace platform {
namespace {

std::string ReadFor(int fd, size_t want) {
  std::string s;
  char buf[256];
  while (s.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

std::string LineReadFor(HostLine& line, size_t want) {
  for (int round = 0; round < 200 && line.Pending() < want; ++round) {
    pollfd p{line.PollFd(), line.PollEvents(), 0};
    poll(&p, 1, 10);
    line.Service();
  }
  std::string s(line.Pending(), '\0');
  s.resize(line.Receive(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  return s;
}

void SendText(HostLine& line, const std::string& s) {
  line.Send(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  line.Flush();
}

TEST(LinePty, OpensAPseudoTerminalAndPassesBytesUntranslated) {
  LineConfig c;
  c.kind = LineKind::Pty;
  std::string error;
  testing::internal::CaptureStderr();
  auto line = OpenHostLine(c, error);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(line) << error;
  const std::string name = PtySlaveName(*line);
  ASSERT_EQ(name.rfind("/dev/pts/", 0), 0u) << name;
  EXPECT_EQ(said, "Serial line on " + name + "\n");

  // Written before any terminal program is there: it waits in the pty.
  SendText(*line, "early\n");
  // The line's own hold on the slave does not count as a caller; a terminal program's open does.
  ASSERT_GE(PtyOpenWatchFd(*line), 0);
  EXPECT_FALSE(PtySlaveOpened(*line));
  const int term = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(term, 0);
  pollfd watch{PtyOpenWatchFd(*line), POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 2000), 1) << "the watch wakes an idle point";
  EXPECT_TRUE(PtySlaveOpened(*line));
  EXPECT_TRUE(PtySlaveOpened(*line)) << "and stays true";
  termios t{};
  ASSERT_EQ(tcgetattr(term, &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u) << "the slave is raw: the door's output is not echoed back";
  EXPECT_EQ(ReadFor(term, 6), "early\n");

  const std::string keys("1\r\x1b[A\xff\x00", 7);
  ASSERT_EQ(write(term, keys.data(), keys.size()), 7);
  EXPECT_EQ(LineReadFor(*line, 7), keys);
  EXPECT_EQ(line->Pending(), 0u);
  EXPECT_TRUE(line->Dcd());

  // A hang-up closes the pty: the terminal program sees it.
  line->SetTimeSource([] { return int64_t{0}; });
  line->SetDtr(true);
  line->SetDtr(false);
  line->SetTimeSource([] { return int64_t{60'000'000}; });
  line->Service();
  EXPECT_FALSE(line->Dcd());
  char b;
  EXPECT_LE(read(term, &b, 1), 0);
  close(term);
}

TEST(LineTty, SpeedAndFormatConvertBothWays) {
  struct Row {
    speed_t speed;
    tcflag_t cflag;
    uint16_t divisor;
    uint8_t lcr;
  };
  const Row rows[] = {
      {B38400, CS8, 3, 0x03},
      {B9600, CS7 | PARENB, 12, 0x1A},                      // 7E1
      {B2400, CS7 | PARENB | PARODD | CSTOPB, 48, 0x0E},    // 7O2
      {B115200, CS8 | PARENB | CMSPAR | PARODD, 1, 0x2B},   // 8M1
      {B300, CS5 | PARENB | CMSPAR, 384, 0x38},             // 5S1
      {B19200, CS6, 6, 0x01},
      {B57600, CS8 | CSTOPB, 2, 0x07},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.divisor);
    termios t{};
    cfsetospeed(&t, r.speed);
    cfsetispeed(&t, r.speed);
    t.c_cflag |= r.cflag | CREAD;
    uint16_t div = 0;
    uint8_t lcr = 0;
    TermiosToLineSettings(t, div, lcr);
    EXPECT_EQ(div, r.divisor);
    EXPECT_EQ(lcr, r.lcr);

    termios back{};
    back.c_cflag = CS8 | CREAD | CLOCAL;
    LineSettingsToTermios(r.divisor, r.lcr | 0x40, back);  // the break bit is not format
    EXPECT_EQ(cfgetospeed(&back), r.speed);
    EXPECT_EQ(back.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), r.cflag);
    EXPECT_NE(back.c_cflag & CLOCAL, 0u) << "other flags kept";
  }
  // A divisor between standard speeds takes the nearest one; 230400 reads as divisor 1.
  termios t{};
  LineSettingsToTermios(7, 0x03, t);  // 16457 baud
  EXPECT_EQ(cfgetospeed(&t), B19200);
  cfsetospeed(&t, B230400);
  uint16_t div = 99;
  uint8_t lcr = 0;
  TermiosToLineSettings(t, div, lcr);
  EXPECT_EQ(div, 1);
}

class LineTtyOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    path_ = name;
    // Hold the slave so its modes persist, and set them as a BBS might have: 230400 8N2
    // (a pty keeps speed and stop bits; it forces 8 bits without parity).
    holder_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(tcgetattr(holder_, &bbs_), 0);
    cfsetospeed(&bbs_, B230400);
    cfsetispeed(&bbs_, B230400);
    bbs_.c_cflag |= CSTOPB | HUPCL;
    ASSERT_EQ(tcsetattr(holder_, TCSANOW, &bbs_), 0);
    ASSERT_EQ(tcgetattr(holder_, &bbs_), 0);
  }
  void TearDown() override {
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
  }
  int master_ = -1, holder_ = -1;
  std::string path_;
  termios bbs_{};
};

TEST_F(LineTtyOnPty, ShowsTheLineAsLeftAppliesNewSettingsAndPutsModesBack) {
  LineConfig c;
  std::string error;
  ASSERT_TRUE(ParseLineConfig("tty:" + path_, c, error)) << error;
  auto line = OpenHostLine(c, error);
  ASSERT_TRUE(line) << error;
  uint16_t div = 0;
  uint8_t lcr = 0;
  line->GetLineSettings(div, lcr);
  EXPECT_EQ(div, 1) << "faster than the chip can show: the fastest divisor";
  EXPECT_EQ(lcr, 0x07);

  termios now{};
  ASSERT_EQ(tcgetattr(holder_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(now.c_cflag & HUPCL, 0u);
  EXPECT_NE(now.c_cflag & CLOCAL, 0u);

  // Writing back what was read changes nothing (the speed stays above 115200); new
  // settings are applied.
  line->SetLineSettings(1, 0x07);
  ASSERT_EQ(tcgetattr(holder_, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), B230400);
  line->SetLineSettings(96, 0x03);
  ASSERT_EQ(tcgetattr(holder_, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), B1200);
  EXPECT_EQ(now.c_cflag & CSTOPB, 0u);
  line->GetLineSettings(div, lcr);
  EXPECT_EQ(div, 96);
  EXPECT_EQ(lcr, 0x03);

  // A pty has no modem lines: it counts as up; bytes pass both ways.
  EXPECT_TRUE(line->Dcd());
  EXPECT_TRUE(line->Dsr());
  EXPECT_TRUE(line->Cts());
  ASSERT_EQ(write(master_, "AT\r", 3), 3);
  EXPECT_EQ(LineReadFor(*line, 3), "AT\r");
  SendText(*line, "OK\r\n");
  EXPECT_EQ(ReadFor(master_, 4), "OK\r\n");

  line.reset();
  ASSERT_EQ(tcgetattr(holder_, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), B230400);
  EXPECT_EQ(now.c_lflag, bbs_.c_lflag);
  EXPECT_EQ(now.c_iflag, bbs_.c_iflag);
  EXPECT_EQ(now.c_cflag, bbs_.c_cflag & ~static_cast<tcflag_t>(HUPCL)) << "closing must not hang up";
}

TEST(LineTty, MissingDeviceIsAnError) {
  LineConfig c;
  c.kind = LineKind::Tty;
  c.path = "/nonexistent/ttyS9";
  std::string error;
  EXPECT_FALSE(OpenHostLine(c, error));
  EXPECT_EQ(error, "cannot open /nonexistent/ttyS9: No such file or directory");
  c.path = "/dev/null";
  EXPECT_FALSE(OpenHostLine(c, error));
  EXPECT_EQ(error.rfind("/dev/null is not a terminal", 0), 0u) << error;
}

// A paced tty times its characters at the speed the tty applied, not the one asked for:
// divisor 100 (1152 bps) is not a tty speed, the tty takes 1200 (divisor 96).
TEST_F(LineTtyOnPty, APacedTtyTimesCharactersAtTheSpeedItApplied) {
  LineConfig c;
  std::string error;
  ASSERT_TRUE(ParseLineConfig("tty:" + path_, c, error)) << error;
  auto line = OpenHostLine(c, error);
  ASSERT_TRUE(line) << error;
  int64_t now = 1'000'000'000;
  line->SetTimeSource([&] { return now; });
  line->Pace(0);
  line->SetLineSettings(100, 0x03);
  uint16_t div = 0;
  uint8_t lcr = 0;
  line->GetLineSettings(div, lcr);
  ASSERT_EQ(div, 96) << "the tty applied another speed than the one asked for";
  SendText(*line, "0123456789");
  // Ten characters of 10 bits at 1200 bps: 83.3 ms on the wire (at 1152 bps: 86.8 ms), less
  // the batch an idle wire has saved up.
  EXPECT_EQ(line->NsUntilDue(), 10 * int64_t{8'333'333} - kPaceBatchNs);
  EXPECT_EQ(ReadFor(master_, 10), "0123456789");
}

}  // namespace
}  // namespace platform
