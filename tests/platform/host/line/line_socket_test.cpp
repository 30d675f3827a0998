// Listening and connecting lines on loopback TCP with ephemeral ports.
#include "platform/host/line/line_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/host/line/line_host.h"

namespace platform {
namespace {

// With doConnect the result is a connected socket, or -1 with errno telling why. Without it the
// socket is bound but does not listen yet; port 0 lets the system choose a free one, which
// LocalPort then reads. The test closes the descriptor.
int LoopbackSocket(uint16_t port, bool doConnect) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (doConnect && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (!doConnect) {
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return fd;
}

// Works for a bound socket and for a connected client, whose own port the system picked.
uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Reads what the peer socket gets within a bounded wait, until `want` bytes.
std::string ReadFor(int fd, size_t want, int ms = 2000) {
  std::string s;
  char buf[4096];
  // TCP may deliver the bytes in pieces, so one read is not enough. The time limit applies to each
  // wait, not to the whole call, and the result can be longer than want if more has arrived.
  while (s.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Services the line until it holds `want` bytes or a bounded wait ends.
std::string LineReadFor(HostLine& line, size_t want) {
  for (int round = 0; round < 200 && line.Pending() < want; ++round) {
    // Once the line has no descriptor PollFd is -1; poll skips such an entry and just waits out
    // its 10 ms, so the loop stays bounded at about two seconds.
    pollfd p{line.PollFd(), line.PollEvents(), 0};
    poll(&p, 1, 10);
    line.Service();
  }
  std::string s(line.Pending(), '\0');
  // Takes all that is pending, even beyond want, so an exact comparison in a test also catches
  // surplus bytes.
  s.resize(line.Receive(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  return s;
}

// A listener for a `listen` setting, and the line it makes for the caller `client` connects.
std::unique_ptr<HostLine> AcceptCaller(const char* setting,
                                       std::unique_ptr<CallerListener>& listener, int& client) {
  LineConfig c;
  std::string error;
  EXPECT_TRUE(ParseLineConfig(setting, c, error)) << error;
  listener = CallerListener::Open(c, error);
  EXPECT_TRUE(listener) << error;
  // A failed EXPECT does not leave the function, so the null listener has to be caught here before
  // it is used.
  if (!listener) return nullptr;
  // The kernel completes the connection on the listening socket before the listener is serviced,
  // so one thread can play both sides.
  client = LoopbackSocket(listener->Port(), true);
  EXPECT_GE(client, 0);
  // Failed() ends the loop early, and the expectation below then prints the listener's own error.
  for (int round = 0; round < 200 && !listener->Arrived() && !listener->Failed(); ++round) {
    pollfd p{listener->PollFd(), listener->PollEvents(), 0};
    poll(&p, 1, 10);
    listener->Service();
  }
  EXPECT_TRUE(listener->Arrived()) << listener->Error();
  return listener->TakeLine();
}

TEST(LineSocket, ListenServesExactlyOneCallerOnLoopback) {
  std::unique_ptr<CallerListener> listener;
  int client = -1;
  // Port 0 lets the system choose, so test runs do not collide on a fixed port; the real number
  // comes from Port().
  auto line = AcceptCaller("listen:0,telnet", listener, client);
  ASSERT_TRUE(line);
  const uint16_t port = listener->Port();
  EXPECT_EQ(listener->Where(), "127.0.0.1:" + std::to_string(port));
  // The caller's address as the line sees it is the client socket's own end, hence
  // LocalPort(client).
  EXPECT_EQ(line->Describe(), "caller 127.0.0.1:" + std::to_string(LocalPort(client)));

  // The server's offers, then data with 0xFF escaped.
  const uint8_t art[] = {0xDB, 0xFF, 0xB0};
  line->Send(art, sizeof art);
  line->Flush();
  // Three offers of three bytes (IAC WILL with options 0, 3 and 1) make 9, and the three data
  // bytes become 4 because 0xFF is doubled: 13 in all. The explicit length is needed since the
  // text holds a zero byte.
  EXPECT_EQ(ReadFor(client, 13),
            std::string("\xff\xfb\x00\xff\xfb\x03\xff\xfb\x01\xdb\xff\xff\xb0", 13));

  ASSERT_EQ(write(client, "7\r\n", 3), 3);
  // Three bytes were written but two are expected: the line feed after a carriage return is not
  // passed on.
  EXPECT_EQ(LineReadFor(*line, 2), "7\r");

  // The listening socket is gone: nobody else can call in.
  errno = 0;
  // The listener object still exists here, so the refusal shows that taking a caller ends the
  // listening, not the object's destruction. errno comes from connect inside LoopbackSocket.
  EXPECT_LT(LoopbackSocket(port, true), 0);
  EXPECT_EQ(errno, ECONNREFUSED);

  // The caller hangs up: seen at the next service rounds.
  close(client);
  // Carrier falls only when a service round reads the end of the stream, so closing the client is
  // not enough by itself.
  for (int round = 0; round < 200 && line->Dcd(); ++round) {
    pollfd p{line->PollFd(), line->PollEvents(), 0};
    poll(&p, 1, 10);
    line->Service();
  }
  EXPECT_FALSE(line->Dcd());
}

// The line a listener accepts when the door opens its port is paced as its setting asks,
// as a line of any other kind is: at 2400 bps the wire takes a few characters at a time.
TEST(LineSocket, TheListenersLineIsPacedAsItsSettingAsks) {
  std::unique_ptr<CallerListener> listener;
  int client = -1;
  auto line = AcceptCaller("listen:0,telnet,pace=2400", listener, client);
  ASSERT_TRUE(line);
  const size_t room = line->Room();
  // At 2400 bps with 10 bits a character takes about 4.17 ms, which gives an idle wire a room of 7
  // in the pacer's test. An unpaced line would offer its whole buffer, far above 16.
  EXPECT_GT(room, 0u);
  EXPECT_LT(room, 16u);
  const std::string batch(room, 'x');
  line->Send(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
  EXPECT_EQ(line->Room(), 0u);
  EXPECT_GT(line->NsUntilDue(), 0);
  close(client);
}

TEST(LineSocket, ListenReportsAnAddressInUse) {
  const int holder = LoopbackSocket(0, false);
  // The port must stay held by a listening socket while Open tries it, so holder is closed only at
  // the end.
  ASSERT_EQ(listen(holder, 1), 0);
  LineConfig c;
  c.kind = LineKind::Listen;
  c.port = LocalPort(holder);
  std::string error;
  EXPECT_FALSE(CallerListener::Open(c, error));
  EXPECT_EQ(error,
            "cannot listen on 127.0.0.1:" + std::to_string(c.port) + ": Address already in use");
  close(holder);
}

TEST(LineSocket, ConnectReachesTheHostWithNoDelay) {
  const int server = LoopbackSocket(0, false);
  // The backlog lets the line's connect finish before accept is called, so no second thread is
  // needed.
  ASSERT_EQ(listen(server, 1), 0);
  LineConfig c;
  c.kind = LineKind::Connect;
  c.host = "127.0.0.1";
  c.port = LocalPort(server);
  std::string error;
  auto line = OpenHostLine(c, error);
  ASSERT_TRUE(line) << error;
  // A line alone does not prove success, since a refused connection also yields one; only the
  // empty error tells them apart.
  EXPECT_TRUE(error.empty()) << error;
  const int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  // PollFd gives access to the line's socket. Without TCP_NODELAY small writes could be held back
  // until earlier data is acknowledged.
  ASSERT_EQ(getsockopt(line->PollFd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_TRUE(line->Dcd());
  const uint8_t hi[] = {'h', 'i'};
  line->Send(hi, 2);
  line->Flush();
  EXPECT_EQ(ReadFor(peer, 2), "hi");
  close(peer);
  close(server);
}

TEST(LineSocket, FailedConnectGivesALineWithoutCarrier) {
  // Holding the port without listening makes the system refuse the connection and keeps another
  // program from taking the number, so it is closed only after the attempt.
  const int unused = LoopbackSocket(0, false);  // bound, never listening
  LineConfig c;
  c.kind = LineKind::Connect;
  c.host = "127.0.0.1";
  c.port = LocalPort(unused);
  std::string error;
  auto line = OpenHostLine(c, error);
  close(unused);
  // The error is reported next to a usable line that has no carrier, not instead of one.
  ASSERT_TRUE(line);
  EXPECT_EQ(error,
            "cannot connect to 127.0.0.1:" + std::to_string(c.port) + ": Connection refused");
  EXPECT_FALSE(line->Dcd());
  EXPECT_EQ(line->PollFd(), -1);
  const uint8_t b = 'x';
  // Output to a dead line is dropped, so room never runs out and a writer cannot get stuck waiting
  // for it.
  for (int i = 0; i < 50000; ++i) line->Send(&b, 1);
  EXPECT_GT(line->Room(), 0u);
  EXPECT_TRUE(line->Drained());
  line->Service();
  line->Flush();
}

// An fd: line is made only on a socket, a terminal or a read-write pipe; every other kind
// of descriptor is refused with what it is.
TEST(LineSocket, FdLineOnlyOnASocketATerminalOrAPipe) {
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char folder[] = "/tmp/fdkind.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  const std::string file = std::string(folder) + "/file";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int sv[2], p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(p), 0);
  const int pty = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const int ptySide = open(ptsname(pty), O_RDWR | O_NOCTTY);
  struct Case {
    const char* kind;
    int fd;
    std::string error;  // empty: a line is made
  };
  // The FIFO is opened read-write because opening one end alone would wait for the other. The
  // descriptor 987 stands for a number that is not open, so it is left out of the closing loop.
  const Case cases[] = {
      {"socket", sv[0], ""},
      {"pty", ptySide, ""},
      {"read-write FIFO", open(fifo.c_str(), O_RDWR), ""},
      {"one-way pipe", p[0], "is a pipe open in one direction only"},
      {"regular file", open(file.c_str(), O_RDWR | O_CREAT, 0600),
       " is " + file + ", a regular file, not a socket, a terminal or a pipe"},
      {"/dev/zero", open("/dev/zero", O_RDWR),
       "is /dev/zero, a character device, not a socket, a terminal or a pipe"},
      {"/dev/null", open("/dev/null", O_RDWR), "is /dev/null, a character device"},
      {"folder", open(folder, O_RDONLY | O_DIRECTORY), ", a folder, not a socket"},
      {"closed", 987, "is not an open descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.fd >= 0);
    LineConfig config;
    config.kind = LineKind::Fd;
    config.fd = c.fd;
    std::string error;
    // The line ends with each round, before its descriptor is closed below; an fd: line leaves the
    // inherited descriptor open, so closing it is up to the test.
    const std::unique_ptr<HostLine> line = OpenHostLine(config, error);
    if (c.error.empty()) {
      EXPECT_TRUE(line) << error;
    } else {
      EXPECT_FALSE(line);
      EXPECT_EQ(error.rfind("fd:" + std::to_string(c.fd) + " ", 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  for (const Case& c : cases)
    if (c.fd != 987) close(c.fd);
  // The other ends were closed through the table; only those not listed there remain.
  close(sv[1]);
  close(p[1]);
  close(pty);
  unlink(fifo.c_str());
  unlink(file.c_str());
  // rmdir works only on an empty folder, so both files go first.
  rmdir(folder);

  LineConfig none;
  std::string error;
  // Kind None gives no line and no error, so a null result counts as a failure only when the error
  // text is set.
  EXPECT_FALSE(OpenHostLine(none, error));
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace platform
