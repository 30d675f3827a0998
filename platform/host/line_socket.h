// Socket lines: `listen` (one caller on a TCP port), `connect` (to a TCP host) and
// `fd` (a socket or tty inherited from the BBS).
#pragma once
#include <memory>
#include <string>

#include "platform/host/line_host.h"

namespace platform {

// Listens (SO_REUSEADDR, loopback unless a host is given), tells options.waiting, waits
// for one caller and closes the listening socket. nullptr and `error` on failure.
std::unique_ptr<HostLine> OpenListenLine(const LineConfig& config, const LineOpenOptions& options,
                                         std::string& error);

// Connects to HOST:PORT. A failed connect returns a line that is down, with the reason
// in `error`.
std::unique_ptr<HostLine> OpenConnectLine(const LineConfig& config, const LineOpenOptions& options,
                                          std::string& error);

// Takes an inherited descriptor: a socket, a tty (as a tty line) or any other
// two-way descriptor. It is never closed by the line.
std::unique_ptr<HostLine> OpenFdLine(const LineConfig& config, std::string& error);

// A line on a connected socket; `offer` sends the telnet server's offers.
std::unique_ptr<HostLine> MakeSocketLine(int fd, bool owned, bool telnet, bool offer,
                                         std::string description);

// "127.0.0.1:2323" or "[::1]:2323" for a socket's local or peer address ("" if none).
std::string SocketAddressText(int fd, bool peer);

}  // namespace platform
