// zephyr-console's side of a door's console socket: connecting, checking that a door it may
// trust serves it (trust.h), and its Hello.
#pragma once
#include <string>

#include "platform/host/console/console_protocol.h"

namespace console_tool {

// Exit codes of zephyr-console (docs/exit-codes.md).
inline constexpr int kExitDetached = 0;     // the sysop detached; also a listing made
inline constexpr int kExitUsage = 1;        // a command line it cannot use
inline constexpr int kExitUnreachable = 2;  // no door's console at PATH (or DIR unreadable)
inline constexpr int kExitRefused = 3;      // the door refused: another sysop is attached
inline constexpr int kExitNoTerminal = 4;   // no terminal to show the console on
inline constexpr int kExitDoorGone = 5;     // the door ended, or the connection was lost
inline constexpr int kExitUntrusted = 6;    // the socket fails the trust rule (trust.h)

// Why a door could not be reached.
enum class Reach : uint8_t {
  Ok,
  Missing,    // nothing at the path
  NoAccess,   // permission denied
  Stale,      // a socket nothing serves (a door that has gone)
  NotADoor,   // something that does not speak the console protocol
  OtherUser,  // served by a process of another user
  Untrusted,  // the superuser's rule refuses it (trust.h)
  Silent,     // the door did not answer in time
};

// A connection to a door's console with its Hello read.
struct DoorSocket {
  int fd = -1;
  platform::console_protocol::Hello hello;
  platform::console_protocol::FrameReader reader{platform::console_protocol::Reader::Console};
};

// Connects to `path` and reads the door's Hello within `timeoutMs`; Ok with `door` filled,
// else why not (with a sentence in `why`).
Reach ConnectDoor(const std::string& path, int timeoutMs, DoorSocket& door, std::string& why);

// Waits up to `timeoutMs` for the next frame; false on a time-out, the end of the
// connection or a bad frame (with `why`).
bool ReadFrame(DoorSocket& door, int timeoutMs, platform::console_protocol::Frame& frame,
               std::string& why);

}  // namespace console_tool
