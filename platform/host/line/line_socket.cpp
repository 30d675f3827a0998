// Socket lines: listening for one caller, connecting out, and inherited descriptors.
#include "platform/host/line/line_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bios/clock.h"
#include "platform/host/line/handle_kind.h"
#include "platform/host/line/line_buffer.h"
#include "platform/host/line/line_tty.h"

namespace platform {

namespace {

class SocketLine final : public BufferedLine {
 public:
  SocketLine(int fd, bool owned, std::unique_ptr<TelnetFilter> telnet, std::string description)
      : BufferedLine(fd, fd, true, owned, std::move(telnet), std::move(description)) {}
  // FinishLine is called in the destructor of each line class here, while the object still has its
  // full type; in a base destructor, virtual calls no longer reach a derived class's overrides.
  ~SocketLine() override { FinishLine(); }
};

// Any other two-way descriptor (a FIFO opened for both, a character device).
class PlainFdLine final : public BufferedLine {
 public:
  // Ownership is fixed to false: this descriptor was inherited, so it is not the line's to close.
  PlainFdLine(int fd, std::unique_ptr<TelnetFilter> telnet, std::string description)
      : BufferedLine(fd, fd, false, false, std::move(telnet), std::move(description)) {}
  ~PlainFdLine() override { FinishLine(); }
};

// A line that never came up.
class DownLine final : public BufferedLine {
 public:
  explicit DownLine(std::string description) : BufferedLine(std::move(description)) {}
  ~DownLine() override { FinishLine(); }
};

std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

uint16_t AddressPort(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

std::string HostPortText(const LineConfig& c, const std::string& host) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(c.port);
}

// Frees the getaddrinfo result on every way out of the caller. The entries being walked belong to
// it, so it must outlive the loop over them.
struct AddrList {
  addrinfo* list = nullptr;
  ~AddrList() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

bool Resolve(const std::string& host, uint16_t port, bool passive, AddrList& out,
             std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for stream sockets only keeps an address from being listed again for each other socket
  // type. With AF_UNSPEC the list may mix IPv4 and IPv6, and callers try the entries in turn.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list);
  if (rc != 0) {
    error = "cannot resolve \"" + host + "\": " + gai_strerror(rc);
    return false;
  }
  return true;
}

// Turns off Nagle's algorithm, so a single typed character or echo leaves at once instead of
// waiting for earlier data to be acknowledged.
void SetNoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits for `fd` to be ready for `events`; false on timeout.
bool WaitFor(int fd, short events, int timeoutMs) {
  // A fixed deadline, so a signal that interrupts poll does not start the full wait again. A
  // negative timeout means no deadline.
  const int64_t deadline = timeoutMs < 0 ? -1 : HostMonotonicNs() / 1000000 + timeoutMs;
  while (true) {
    int wait = -1;
    if (deadline >= 0) {
      wait = static_cast<int>(deadline - HostMonotonicNs() / 1000000);
      // The deadline may have passed during an interrupted poll, and a negative wait would make
      // poll block forever.
      if (wait < 0) wait = 0;
    }
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait);
    // Also true when poll reports only an error or hang-up, so the caller must still ask how the
    // operation ended.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string SocketAddressText(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return "";
  return AddressText(reinterpret_cast<const sockaddr*>(&ss));
}

// Does not apply the pace. OpenHostLine and CallerListener::Service pass the result through
// WithLineOptions; doing it here as well would apply it twice.
std::unique_ptr<HostLine> MakeSocketLine(int fd, bool owned, const LineConfig& config,
                                         std::string description) {
  return std::make_unique<SocketLine>(fd, owned, MakeTelnetFilter(config), std::move(description));
}

std::unique_ptr<CallerListener> CallerListener::Open(const LineConfig& config, std::string& error) {
  // Without a host only programs on this machine can call; other interfaces must be named in the
  // setting.
  const std::string host = config.host.empty() ? "127.0.0.1" : config.host;
  AddrList addrs;
  if (!Resolve(host, config.port, true, addrs, error)) return nullptr;
  int lfd = -1;
  int lastErrno = 0;
  for (addrinfo* ai = addrs.list; ai != nullptr && lfd < 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    const int one = 1;
    // Lets the port be bound again while connections from an earlier run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      lfd = fd;
    } else {
      // Saved before close, which may change errno. If no address works, the message gives the
      // last failure.
      lastErrno = errno;
      close(fd);
    }
  }
  if (lfd < 0) {
    error = "cannot listen on " + HostPortText(config, host) + ": " + std::strerror(lastErrno);
    return nullptr;
  }
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  // Port 0 lets the system pick a free port, so the real one is read back from the socket, not
  // taken from the config.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&local), &localLen);
  return std::unique_ptr<CallerListener>(new CallerListener(
      lfd, config, AddressText(reinterpret_cast<const sockaddr*>(&local)), AddressPort(local)));
}

CallerListener::~CallerListener() {
  if (fd_ >= 0) close(fd_);
}

// Meant to be called repeatedly: the listening socket is non-blocking, so with no caller waiting
// it returns at once. After a caller or a fatal error fd_ is -1 and further calls do nothing.
void CallerListener::Service() {
  if (fd_ < 0 || line_ != nullptr) return;
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // These errors mean no caller yet, a signal, or a caller who left before being accepted; the
    // listener stays open for the next call.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      error_ = "accepting a caller on " + where_ + " failed: " + std::strerror(errno);
      close(fd_);
      fd_ = -1;
    }
    return;
  }
  close(fd_);  // one caller only
  fd_ = -1;
  SetNoDelay(fd);
  line_ = WithLineOptions(
      MakeSocketLine(fd, true, config_, "caller " + SocketAddressText(fd, true)), config_);
}

// Never returns null: when no address answers, the result is a DownLine and `error` holds the
// reason. Addresses are tried one after another, each with its own kConnectTimeoutMs, so a host
// with several silent addresses can take several times that long.
std::unique_ptr<HostLine> OpenConnectLine(const LineConfig& config, std::string& error) {
  const std::string target = HostPortText(config, config.host);
  AddrList addrs;
  std::string why;
  if (!Resolve(config.host, config.port, false, addrs, why)) {
    error = "cannot connect to " + target + ": " + why;
    return std::make_unique<DownLine>("no connection to " + target);
  }
  std::string reason = "no address";
  for (addrinfo* ai = addrs.list; ai != nullptr; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
      // A non-blocking connect becomes writable when it has finished, whether it worked or not;
      // SO_ERROR then gives the outcome, 0 for success.
      if (WaitFor(fd, POLLOUT, kConnectTimeoutMs)) {
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      } else {
        err = ETIMEDOUT;
      }
    }
    if (err == 0) {
      SetNoDelay(fd);
      return MakeSocketLine(fd, true, config, "host " + target);
    }
    reason = std::strerror(err);
    close(fd);
    // An interrupted connect ends the whole attempt, while other failures move on to the next
    // address.
    if (err == EINTR) break;
  }
  error = "cannot connect to " + target + ": " + reason;
  return std::make_unique<DownLine>("no connection to " + target);
}

std::unique_ptr<HostLine> OpenFdLine(const LineConfig& config, std::string& error) {
  const int fd = config.fd;
  // A regular file or /dev/zero would be a caller who never ends: only a socket, a
  // terminal or a read-write pipe is a line.
  if (const std::string problem = LineHandleProblem(fd); !problem.empty()) {
    error = "fd:" + std::to_string(fd) + " " + problem;
    return nullptr;
  }
  // Programs the door starts (a DOS shell) must not hold the caller's line.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "fd:" + std::to_string(fd) + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string name = "descriptor " + std::to_string(fd);
  if (S_ISSOCK(st.st_mode)) {
    SetNoDelay(fd);  // fails harmlessly on a local socket
    const std::string peer = SocketAddressText(fd, true);
    // A socket without an IP peer, such as a local one, gives an empty text and is described by
    // its number alone.
    return MakeSocketLine(fd, false, config, peer.empty() ? name : name + " (" + peer + ")");
  }
  // Sockets have returned already, so this separates terminals from the remaining two-way
  // descriptors. The false marks the descriptor as inherited.
  if (isatty(fd)) return MakeTtyLine(fd, false, config, name, error);
  return std::make_unique<PlainFdLine>(fd, MakeTelnetFilter(config), name);
}

}  // namespace platform
