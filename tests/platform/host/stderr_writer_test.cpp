// The non-blocking writer on real descriptors that nobody reads (a pipe, a socket pair):
// it never waits, never touches the shared description's flags, drops and counts what
// does not fit, keeps lines whole, and reports the count once there is room again.
#include "platform/host/stderr_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

// One end a writer writes to (blocking, as a BBS hands it over) and one nobody reads yet.
struct Channel {
  int write = -1, read = -1;
  ~Channel() {
    close(write);
    close(read);
  }
};

Channel MakeChannel(bool socket) {
  Channel c;
  int fds[2];
  if (socket) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.read = fds[0];
    c.write = fds[1];
  } else {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);  // one page: full after a few lines
    c.read = fds[0];
    c.write = fds[1];
  }
  fcntl(c.read, F_SETFL, fcntl(c.read, F_GETFL) | O_NONBLOCK);  // the test's own end
  return c;
}

// Fills the channel until the kernel takes nothing more; the description is left blocking.
void Fill(const Channel& c) {
  const int flags = fcntl(c.write, F_GETFL);
  fcntl(c.write, F_SETFL, flags | O_NONBLOCK);
  const std::string block(512, 'f');
  while (write(c.write, block.data(), block.size()) > 0) {
  }
  for (char b = 'f'; write(c.write, &b, 1) > 0;) {
  }
  fcntl(c.write, F_SETFL, flags);
}

bool Writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// Everything the reader can take now.
std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

class StderrWriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(StderrWriterTest, AFullChannelDropsAndCountsWithoutWaitingAndTheCountFollows) {
  Channel c = MakeChannel(GetParam());
  Fill(c);
  ASSERT_FALSE(Writable(c.write));
  ASSERT_EQ(fcntl(c.write, F_GETFL) & O_NONBLOCK, 0);  // a blocking write would stop here

  NonBlockingWriter w(c.write);
  const std::string line = "No carrier..., Exiting with error level 99.\n";
  EXPECT_FALSE(w.Write(line));
  EXPECT_FALSE(w.Write(line));
  EXPECT_EQ(w.DroppedBytes(), 2 * line.size());
  EXPECT_FALSE(w.WriteWhole("a log line\n"));
  EXPECT_EQ(w.DroppedBytes(), 2 * line.size());        // whole pieces are counted by their caller
  EXPECT_EQ(fcntl(c.write, F_GETFL) & O_NONBLOCK, 0);  // the shared description is untouched

  // Once there is room the count goes first, then the text.
  const std::string filled = Drain(c.read);
  ASSERT_FALSE(filled.empty());
  EXPECT_EQ(filled.find_first_not_of('f'), std::string::npos);
  EXPECT_TRUE(w.Write("back again\n"));
  EXPECT_EQ(Drain(c.read), "glyphbox: " + std::to_string(2 * line.size()) +
                               " bytes for standard error could not be written\nback again\n");
  EXPECT_EQ(w.UnreportedBytes(), 0u);
}

TEST_P(StderrWriterTest, TextBeyondTheRoomIsCutAtALineEnd) {
  Channel c = MakeChannel(GetParam());
  NonBlockingWriter w(c.write);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::string(199, static_cast<char>('a' + i % 26)) + "\n";
  EXPECT_FALSE(w.Write(text));
  const std::string got = Drain(c.read);
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), text.size());
  EXPECT_EQ(got.size() % 200, 0u) << got.size();  // whole lines only
  EXPECT_EQ(got, text.substr(0, got.size()));
  EXPECT_EQ(w.DroppedBytes(), text.size() - got.size());
}

TEST_P(StderrWriterTest, TheEndWaitsForRoomButOnlySoLong) {
  Channel c = MakeChannel(GetParam());
  NonBlockingWriter w(c.write);
  EXPECT_TRUE(w.WriteWaiting("kept note\n", 1000));
  EXPECT_EQ(Drain(c.read), "kept note\n");
  Fill(c);
  EXPECT_FALSE(w.WriteWaiting("kept note\n", 20));  // nobody reads: given up
  EXPECT_EQ(w.DroppedBytes(), 10u);
}

INSTANTIATE_TEST_SUITE_P(PipeOrSocket, StderrWriterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Socket" : "Pipe"; });

}  // namespace
}  // namespace platform
