// TCP and tty lines of the caller's side.
#include "tools/call/call_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zephyr_call {

namespace {

// Opens the two kinds of line and hands the caller a descriptor it then owns, or -1 with a reason.
// ConnectTcp repeats name lookup and a pass over the addresses until one accepts or the deadline
// passes; this monotonic clock times it, so setting the system time does not move the deadline.
int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int ConnectTcp(const std::string& target, long timeoutMs, int window, int mss, std::string& why) {
  // The last colon splits the target, so [::1]:23 gives host [::1] and port 23. The brackets come
  // off below because getaddrinfo takes the bare address.
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
    why = "expected HOST:PORT";
    return -1;
  }
  std::string host = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const int64_t until = NowUs() + timeoutMs * 1000;
  while (true) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) {
      why = gai_strerror(gai);
    } else {
      for (addrinfo* a = res; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Both values shape what the handshake announces, so they are set before connect.
        if (window > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        if (mss > 0) setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
          const int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          freeaddrinfo(res);
          return fd;
        }
        why = std::strerror(errno);
        close(fd);
      }
      freeaddrinfo(res);
    }
    // Tested after a whole pass, so a timeout of 0 still tries each address once. Failed lookups
    // are retried too.
    if (NowUs() >= until) return -1;
    usleep(20000);
  }
}

int OpenRawTty(const std::string& path, std::string& why) {
  // O_NOCTTY keeps the device from becoming this process's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace zephyr_call
