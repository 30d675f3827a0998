// Telnet filter: what reaches the door and what is answered, fed whole and split at
// every byte; escaping of output; the filter inside a socket line.
#include "platform/host/line/line_telnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/line/line_host.h"

namespace platform {
namespace {

constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               SE = '\xf0', NOP = '\xf1', AYT = '\xf6';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// Takes a list rather than a literal so that zero bytes count: S({'a', 0, 'b'}) has three bytes,
// while the literal "a\0b" turned into a string would stop after one.
std::string S(std::initializer_list<char> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One row of the table: the bytes in, and the two separate streams the filter must make of them.
struct Case {
  const char* name;
  std::string in;
  std::string data;   // delivered to the door
  std::string reply;  // sent back to the peer
};

// The rows are independent, since each is run on a new filter. An expected reply therefore holds
// for an option that has not been negotiated yet; the same request later in a session may rightly
// get no answer.
std::vector<Case> Cases() {
  return {
      {"plain text", "hello", "hello", ""},
      {"NUL and high bytes pass", S({'a', 0, '\x80', '\xfe'}), S({'a', 0, '\x80', '\xfe'}), ""},
      {"IAC IAC is one 0xFF", S({'x', IAC, IAC, 'y'}), S({'x', '\xff', 'y'}), ""},
      {"commands are dropped", S({'a', IAC, NOP, 'b', IAC, AYT, 'c'}), "abc", ""},
      {"CR NUL is CR", S({'1', '\r', 0, '2'}), "1\r2", ""},
      {"CR LF is CR", "1\r\n2", "1\r2", ""},
      {"CR CR LF", "\r\r\n", "\r\r", ""},
      {"lone LF and CR stay", "\n\rx", "\n\rx", ""},
      {"unknown WILL refused", S({IAC, WILL, '\x63'}), "", S({IAC, DONT, '\x63'})},
      {"unknown DO refused", S({IAC, DO, '\x63'}), "", S({IAC, WONT, '\x63'})},
      {"WONT and DONT of an off option: no answer", S({IAC, WONT, '\x63', IAC, DONT, '\x63'}), "", ""},
      {"DO BINARY, DO SGA, DO ECHO accepted", S({IAC, DO, BINARY, IAC, DO, SGA, IAC, DO, ECHO_}), "",
       S({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, ECHO_})},
      {"client echo refused", S({IAC, WILL, ECHO_}), "", S({IAC, DONT, ECHO_})},
      {"client NAWS and TTYPE accepted", S({IAC, WILL, NAWS, IAC, WILL, TTYPE}), "",
       S({IAC, DO, NAWS, IAC, DO, TTYPE})},
      {"we never do NAWS", S({IAC, DO, NAWS}), "", S({IAC, WONT, NAWS})},
      {"NAWS subnegotiation swallowed", S({'a', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, 'b'}), "ab", ""},
      {"NAWS with IAC IAC inside", S({IAC, SB, NAWS, 0, IAC, IAC, 0, 25, IAC, SE, 'z'}), "z", ""},
      {"TTYPE IS swallowed", S({IAC, SB, TTYPE, 0, 'x', 't', 'e', 'r', 'm', IAC, SE, '!'}), "!", ""},
      {"a command inside a subnegotiation ends it", S({IAC, SB, NAWS, 0, IAC, NOP, 'a'}), "a", ""},
      {"nested subnegotiation", S({IAC, SB, '\x63', 'A', IAC, SB, '\x63', 'B', IAC, SE, 'C'}), "C", ""},
      {"compression is never switched on by the peer", S({IAC, SB, '\x56', IAC, SE, 'x', 'y'}), "xy", ""},
      {"unterminated subnegotiation keeps its bytes", S({IAC, SB, '\x63', 'k', 'e', 'y'}), "", ""},
  };
}

// Replaces data and reply with what this call produced; nothing is added to their old contents.
// The parse state lives in the filter, so several calls on the same filter continue one stream.
// With split set, the bytes go in one at a time, which cuts each sequence at every possible point.
void Feed(TelnetFilter& f, const std::string& in, bool split, std::string& data, std::string& reply) {
  std::vector<uint8_t> d, r;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  if (split) {
    for (size_t i = 0; i < in.size(); ++i) f.FromPeer(p + i, 1, d, r);
  } else {
    f.FromPeer(p, in.size(), d, r);
  }
  data = Str(d);
  reply = Str(r);
}

TEST(LineTelnet, FiltersInputAndAnswersNegotiations) {
  for (const Case& c : Cases()) {
    // Both ways must give the same result, so the filter has to remember a half-read command,
    // subnegotiation or CR between calls.
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (split ? " (byte by byte)" : ""));
      // Built with false, the filter has offered nothing, so DO BINARY is a new request and is
      // answered with WILL BINARY. A filter built with true has already offered it and stays
      // silent.
      TelnetFilter f(false);
      std::string data, reply;
      Feed(f, c.in, split, data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

// The two outputs are joined before the check, so the test leaves open which read delivers the CR.
// What it fixes is that the NUL opening the second read is dropped although its CR came in the
// first.
TEST(LineTelnet, CrAndItsNulMaySpanTwoReads) {
  TelnetFilter f(false);
  std::string d1, d2, r;
  Feed(f, "ok\r", false, d1, r);
  // The NUL needs the count constructor, because a literal starting with \0 would convert to an
  // empty string.
  Feed(f, std::string(1, '\0') + "x", false, d2, r);
  EXPECT_EQ(d1 + d2, "ok\rx");
}

TEST(LineTelnet, RemembersTheWindowSize) {
  TelnetFilter f(false);
  std::string d, r;
  // Columns and rows are two bytes each, high byte first: 0 and 0x84 give 0 * 256 + 132 = 132
  // columns, 0 and 50 give 50 rows. 0x84 is negative where char is signed, so it also shows that
  // the size is computed from unsigned bytes.
  Feed(f, S({IAC, WILL, NAWS, IAC, SB, NAWS, 0, '\x84', 0, 50, IAC, SE}), false, d, r);
  EXPECT_EQ(f.PeerColumns(), 132);
  EXPECT_EQ(f.PeerRows(), 50);
}

TEST(LineTelnet, EscapesIacOnOutputAndOffersAsServer) {
  TelnetFilter f(true);
  std::vector<uint8_t> out;
  // The offers wait inside the filter until they are fetched, since at this point nothing has come
  // from the peer that could carry them as a reply.
  f.TakePending(out);
  EXPECT_EQ(Str(out), S({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, ECHO_}));
  // The client agreeing to our offers needs no further answer.
  std::string d, r;
  // The same filter goes on, so each DO here meets an option it has already offered. Answering it
  // again could set two peers confirming each other without end.
  Feed(f, S({IAC, DO, BINARY, IAC, DO, SGA, IAC, DO, ECHO_}), false, d, r);
  EXPECT_EQ(r, "");
  EXPECT_TRUE(f.BinaryOut());

  out.clear();
  // Three of the six bytes are 0xFF and each is doubled, which makes nine. The zero and the other
  // high bytes go through unchanged.
  const std::string art = S({'\xdb', IAC, '\xb0', IAC, IAC, 0});
  f.ToPeer(reinterpret_cast<const uint8_t*>(art.data()), art.size(), out);
  EXPECT_EQ(Str(out), S({'\xdb', IAC, IAC, '\xb0', IAC, IAC, IAC, IAC, 0}));
}

// The filter inside a line on an inherited socket.
TEST(LineTelnet, SocketLineFiltersBothWays) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  LineConfig c;
  c.kind = LineKind::Fd;
  c.fd = fds[0];
  c.telnet = true;
  std::string error;
  auto line = OpenHostLine(c, error);
  ASSERT_TRUE(line) << error;

  // Of these 18 bytes four reach the door: h, i, the CR without its NUL, and one 0xFF for the
  // doubled IAC. The request for option 0x63 and the window size are consumed on the way.
  const std::string in = S({IAC, DO, '\x63', 'h', 'i', '\r', 0, IAC, IAC, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE});
  ASSERT_EQ(write(fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  line->Service();
  // Pending gives the size to ask for, and the count Receive returns then trims the string to what
  // was really delivered.
  std::string got(line->Pending(), '\0');
  got.resize(line->Receive(reinterpret_cast<uint8_t*>(got.data()), got.size()));
  EXPECT_EQ(got, S({'h', 'i', '\r', '\xff'}));

  // Room leaves space for every byte doubling.
  EXPECT_LE(line->Room(), 16384u / 2);
  // The refusal of option 0x63 was produced by Service, before this Send, so the peer must see the
  // offers first, then the refusal, then the data. The three bytes become five on the wire: 9 + 3
  // + 5 = 17 in all.
  const std::string out = S({'\xff', 'A', '\xff'});
  line->Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  line->Flush();
  char buf[64];
  const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // An inherited telnet line offers its options first, as a listening one does.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            S({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, ECHO_, IAC, WONT, '\x63', IAC, IAC,
               'A', IAC, IAC}));
  // The line goes before its descriptor is closed, so it cannot still be using that number.
  line.reset();
  close(fds[0]);
  close(fds[1]);
}

// Bytes the peer end of a socket has received so far (nothing waited for).
std::string Received(int fd) {
  char buf[256];
  const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  // A closed peer, an error and an empty queue all come back as an empty string, so callers cannot
  // tell them apart.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Goes through the setting text and ParseLineConfig rather than a hand-filled LineConfig, so the
// parsing of telnet and passive is covered together with their effect.
TEST(LineTelnet, EveryTelnetLineOffersItsOptionsUnlessPassive) {
  const std::string offers = S({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, ECHO_});
  struct Row {
    const char* setting;  // after the line kind
    std::string offered;
  };
  // Offers need telnet without passive. On a line without telnet, passive makes no difference.
  const Row rows[] = {{",telnet", offers}, {",telnet,passive", ""}, {",passive", ""}, {"", ""}};
  for (const Row& row : rows) {
    for (const bool connect : {false, true}) {
      SCOPED_TRACE(std::string(connect ? "connect" : "fd") + row.setting);
      // near and server stay -1 when their kind of line does not use them, and the cleanup below
      // skips them. A connecting line makes its own socket, so near is set for the fd kind alone.
      int near = -1, far = -1, server = -1;
      std::string text;
      if (connect) {
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Once the socket listens, the kernel completes a connection by itself. That is what lets
        // OpenHostLine connect and accept4 follow later in the same thread.
        ASSERT_EQ(listen(server, 1), 0);
        // The address was bound with port 0, so the kernel chose a free one; it has to be read
        // back before the setting text can name it.
        ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        text = "connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + row.setting;
      } else {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = fds[0];
        far = fds[1];
        text = "fd:" + std::to_string(near) + row.setting;
      }
      LineConfig c;
      std::string error;
      ASSERT_TRUE(ParseLineConfig(text, c, error)) << error;
      auto line = OpenHostLine(c, error);
      ASSERT_TRUE(line) << error;
      if (connect) far = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(far, 0);
      line->Flush();
      EXPECT_EQ(Received(far), row.offered);

      // A peer that agrees (or had agreed with the BBS already) gets no further answer:
      // agreeing twice does not start a negotiation loop.
      const std::string agree = S({IAC, DO, BINARY, IAC, DO, SGA, IAC, DO, ECHO_});
      // Round 0 agrees to the pending offers, and round 1 repeats the agreement when the options
      // are already on. Rows without offers are left out: there a DO would be a fresh request that
      // deserves an answer, or plain data on a line without telnet.
      for (int round = 0; round < 2 && !row.offered.empty(); ++round) {
        ASSERT_EQ(write(far, agree.data(), agree.size()), static_cast<ssize_t>(agree.size()));
        line->Service();
        line->Flush();
        EXPECT_EQ(Received(far), "") << "round " << round;
      }
      line.reset();
      close(far);
      if (near >= 0) close(near);
      if (server >= 0) close(server);
    }
  }
}

}  // namespace
}  // namespace platform
