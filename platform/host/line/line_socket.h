// Socket lines: `listen` (one caller on a TCP port), `connect` (to a TCP host) and
// `fd` (a socket or tty inherited from the BBS).
#pragma once
#include <poll.h>

#include <memory>
#include <string>

#include "platform/host/line/line_host.h"

namespace platform {

// A `listen` line before its caller is there: the listening socket (SO_REUSEADDR,
// loopback unless a host is given), polled by the machine while the door waits. The
// first caller accepted becomes the line; the listening socket is closed then, so
// nobody else can call in.
class CallerListener final : public HostBridge {
 public:
  // Binds and listens; nullptr with a message in `error` when it cannot.
  static std::unique_ptr<CallerListener> Open(const LineConfig& config, std::string& error);
  ~CallerListener() override;
  CallerListener(const CallerListener&) = delete;
  CallerListener& operator=(const CallerListener&) = delete;

  // The bound address ("127.0.0.1:2323") and port.
  const std::string& Where() const { return where_; }
  uint16_t Port() const { return port_; }
  // Accepts a waiting caller without blocking.
  void Service() override;
  void Flush() override {}
  int PollFd() const override { return fd_; }
  short PollEvents() const override { return POLLIN; }
  // A caller is there (TakeLine gives the line), or waiting failed (Error says why).
  bool Arrived() const { return line_ != nullptr; }
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  std::unique_ptr<HostLine> TakeLine() { return std::move(line_); }

 private:
  CallerListener(int fd, LineConfig config, std::string where, uint16_t port)
      : fd_(fd), config_(std::move(config)), where_(std::move(where)), port_(port) {}
  int fd_;
  LineConfig config_;
  std::string where_;
  uint16_t port_;
  std::unique_ptr<HostLine> line_;
  std::string error_;
};

// Connects to HOST:PORT, waiting up to kConnectTimeoutMs. A failed connect returns a line
// that is down, with the reason in `error`.
constexpr int kConnectTimeoutMs = 10000;
std::unique_ptr<HostLine> OpenConnectLine(const LineConfig& config, std::string& error);

// Takes an inherited descriptor: a socket, a tty (as a tty line) or any other
// two-way descriptor. It is never closed by the line.
std::unique_ptr<HostLine> OpenFdLine(const LineConfig& config, std::string& error);

// A line on a connected socket; a telnet line offers its options unless `passive`.
std::unique_ptr<HostLine> MakeSocketLine(int fd, bool owned, const LineConfig& config,
                                         std::string description);

// "127.0.0.1:2323" or "[::1]:2323" for a socket's local or peer address ("" if none).
std::string SocketAddressText(int fd, bool peer);

}  // namespace platform
