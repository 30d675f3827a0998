// The terminal renderer's output held in memory: a renderer's plain write never blocks on
// a pseudo-terminal nobody reads, the held bytes go in order as the terminal takes them,
// the terminal's own descriptor keeps its flags, and a terminal that has gone drops them.
#include "platform/host/terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

class TerminalOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);  // bytes pass unchanged
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    renderer_ = dup(slave_);  // as the renderer's own descriptor of the terminal
    ASSERT_GE(renderer_, 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    output_.Stop();
    if (renderer_ >= 0) close(renderer_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // What the terminal has received so far.
  std::string ReadTerminal() {
    std::string got;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  int master_ = -1, slave_ = -1, renderer_ = -1;
  TerminalOutput output_;
};

TEST_F(TerminalOutputTest, RendererNeverBlocksAndTheTerminalGetsEverythingInOrder) {
  std::string why;
  ASSERT_TRUE(output_.Start(renderer_, slave_, why)) << why;
  // Far more than a pseudo-terminal holds, in the renderer's plain blocking writes.
  std::string frame;
  for (int i = 0; frame.size() < 1 << 20; ++i)
    frame += "\x1b[" + std::to_string(i % 25 + 1) + ";1H" + std::to_string(i);
  for (size_t at = 0; at < frame.size(); at += 4000) {
    const size_t n = std::min<size_t>(4000, frame.size() - at);
    ASSERT_EQ(write(renderer_, frame.data() + at, n), static_cast<ssize_t>(n));
  }
  output_.Collect();
  EXPECT_EQ(output_.HeldBytes(), frame.size());
  EXPECT_FALSE(output_.Push());
  // The terminal really is full: it took a part of the megabyte and refused the rest (the
  // pty may free room again a moment later, so its poll state is no proof either way).
  EXPECT_GT(output_.HeldBytes(), 0u);
  EXPECT_LT(output_.HeldBytes(), frame.size());
  EXPECT_TRUE(output_.Holding());
  EXPECT_EQ(fcntl(slave_, F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor stays blocking";
  EXPECT_FALSE(output_.Drain(0));

  // The renderer goes on writing into memory meanwhile; it all follows in order.
  ASSERT_EQ(write(renderer_, "\x1b[0mTAIL", 8), 8);
  output_.Collect();
  std::string got;
  for (int round = 0; round < 10000 && (output_.Holding() || got.size() < frame.size() + 8);
       ++round) {
    got += ReadTerminal();
    output_.Push();
  }
  got += ReadTerminal();
  EXPECT_FALSE(output_.Holding());
  EXPECT_EQ(got.size(), frame.size() + 8);
  EXPECT_TRUE(got == frame + "\x1b[0mTAIL");
}

TEST_F(TerminalOutputTest, ATerminalThatHasGoneDropsWhatIsHeld) {
  std::string why;
  ASSERT_TRUE(output_.Start(renderer_, slave_, why)) << why;
  ASSERT_EQ(write(renderer_, "abc", 3), 3);
  close(master_);  // the terminal hangs up: writes fail with EIO
  master_ = -1;
  output_.Collect();
  EXPECT_TRUE(output_.Push());
  EXPECT_TRUE(output_.Broken());
  EXPECT_FALSE(output_.Holding());
  output_.Append("more");
  EXPECT_TRUE(output_.Drain(1000));
}

}  // namespace
}  // namespace platform
