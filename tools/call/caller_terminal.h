// zephyr-call's session: the door's bytes drawn in the user's terminal as a DOS ANSI
// terminal draws them (80x25, code page 437, 16 colours, iCE colours on request, the
// cursor where the door puts it), the user's keys sent as a BBS terminal sends them.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bios/keyboard.h"

namespace zephyr_call {

// Exit codes of zephyr-call.
constexpr int kExitCallEnded = 0;   // the user left (Ctrl-]) or the door closed the line
constexpr int kExitUsage = 1;       // a command line it cannot use
constexpr int kExitNoLine = 2;      // no connection, or the tty cannot be opened
constexpr int kExitNoTerminal = 4;  // no terminal to show the call on

// The key that leaves zephyr-call: Ctrl-] (as in telnet).
constexpr uint8_t kLeaveKey = 0x1D;

// The bytes a BBS terminal sends for a key: characters as they are (Backspace BS, Enter
// CR), arrows ESC [A..D, Home ESC [H, End ESC [K, PgUp ESC [V, PgDn ESC [U, Insert
// ESC [@, Delete DEL, F1..F4 ESC OP..OS, F5..F12 ESC [15~ .. ESC [24~; "" for none.
std::string KeyBytes(const platform::KeyStroke& key);

struct CallOptions {
  bool telnet = false;  // the line speaks the telnet protocol
  bool ice = false;     // blink bit as bright background
  bool devTty = false;  // the user's terminal is /dev/tty (the line is on stdio)
};

// Runs the call on the line's descriptors until the user leaves or the line closes.
int RunCall(int inFd, int outFd, const CallOptions& options, std::string& why);

}  // namespace zephyr_call
