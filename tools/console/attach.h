// zephyr-console attach [--watch] PATH: the door's console on this terminal, drawn by the
// renderer a local run uses, with this terminal's keys (and their shift state) sent to the
// door. A plain attach takes the door's keyboard (over from another console, which is
// told); --watch only watches, its keys going nowhere. The detach key Ctrl-] leaves the
// door running; so do SIGTERM and SIGHUP. While the sysop's shell runs the terminal is
// handed over raw to the shell's pseudo-terminal in the door.
#pragma once
#include <string>

namespace console_tool {

// The detach key: Ctrl-] (as in telnet), never sent to the door.
inline constexpr unsigned char kDetachKey = 0x1D;

// Runs the attach session; the exit code (door_socket.h).
int RunAttach(const std::string& path, bool watch);

}  // namespace console_tool
