// Opening the caller's line: a TCP connection to the door, or a serial device in raw mode.
#pragma once
#include <string>

namespace zephyr_call {

// Connects to HOST:PORT, retrying refused connections until timeoutMs has passed (0: one
// try). A receive window and a segment size above 0 are set before connecting. -1 when
// no connection was made, with the reason in `why`.
int ConnectTcp(const std::string& target, long timeoutMs, int window, int mss, std::string& why);

// Opens a tty read-write in raw mode (its speed kept); -1 with the reason in `why`.
int OpenRawTty(const std::string& path, std::string& why);

}  // namespace zephyr_call
