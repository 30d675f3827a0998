// Stdio lines on two pipes standing in for fd 0 and fd 1: separate read and write
// descriptors, polling the right one, end of input, descriptors left open.
#include "platform/host/line/line_stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

// The test holds the far ends and plays the caller: what it writes to in[1] reaches the line, and
// what the line sends comes out of out[0].
TEST(LineStdio, ReadsOneDescriptorWritesTheOtherAndLeavesBothOpen) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::string error;
  auto line = MakeStdioLine(in[0], out[1], LineConfig{}, error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->UsesStdio());

  EXPECT_EQ(line->PollFd(), in[0]);
  EXPECT_EQ(line->PollEvents(), POLLIN);
  // 0xFF has to arrive as one byte here, because a default LineConfig has no telnet filter to
  // double it.
  const uint8_t menu[] = {'M', 0xFF};
  line->Send(menu, 2);
  EXPECT_EQ(line->PollFd(), out[1]) << "queued output: wait until the output side can take it";
  EXPECT_EQ(line->PollEvents(), POLLOUT);
  line->Flush();
  char buf[8];
  ASSERT_EQ(read(out[0], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "M\xff");

  ASSERT_EQ(write(in[1], "3", 1), 1);
  close(in[1]);  // the caller's side ends
  // A pipe hands over its buffered byte before it reports end of file, so the second call lets the
  // line meet the end while '3' is still unread.
  line->Service();
  line->Service();
  uint8_t key = 0;
  // Carrier stays up while a received byte is waiting and drops once Receive has taken it, so the
  // caller's last key is not lost.
  EXPECT_TRUE(line->Dcd());
  ASSERT_EQ(line->Receive(&key, 1), 1u);
  EXPECT_EQ(key, '3');
  EXPECT_FALSE(line->Dcd());

  line.reset();
  // F_GETFD fails with -1 on a closed descriptor, so a result of 0 or more shows that it is still
  // open.
  EXPECT_GE(fcntl(in[0], F_GETFD), 0);
  EXPECT_GE(fcntl(out[1], F_GETFD), 0);
  // O_NONBLOCK belongs to the open file description, which other processes may share, so leaving
  // it set would change their reads and writes too.
  EXPECT_EQ(fcntl(out[1], F_GETFL) & O_NONBLOCK, 0) << "flags put back";
  close(in[0]);
  close(out[0]);
  close(out[1]);
}

TEST(LineStdio, TelnetOnStdioMakesTheServerOffers) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::string error;
  LineConfig telnet;
  telnet.telnet = true;
  auto line = MakeStdioLine(in[0], out[1], telnet, error);
  ASSERT_TRUE(line) << error;
  line->Flush();
  char buf[16];
  ASSERT_EQ(read(out[0], buf, sizeof buf), 9);
  // The length is given because the third byte is 0. Without it the string would end after two
  // bytes.
  EXPECT_EQ(std::string(buf, 9), std::string("\xff\xfb\x00\xff\xfb\x03\xff\xfb\x01", 9));
  line.reset();
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace
}  // namespace platform
