// The caller's line on a terminal: a BBS that runs doors on a pseudo-terminal gives the
// door that one terminal as standard input, output, error and controlling terminal, and
// relays it to the caller. The sysop's screen must never be drawn there, nor anything of
// the door's own written there that the caller was not meant to see.
#pragma once
#include <string>

#include "platform/host/settings.h"

namespace platform {

// The line (as "ZEPHYR_COM1=stdio" or "ZEPHYR_COM1=fd:N") whose terminal is the same device as
// `fd`; empty when `fd` is no terminal or no line runs on that terminal.
std::string CallerLineOnTerminal(int fd, const PlatformSettings& settings);

// When standard error is the caller's terminal, points it at /dev/null (the log keeps
// what the sysop should read) and returns the line's name; empty otherwise. Call before
// anything is written to standard error.
std::string KeepStderrOffCallersLine(const PlatformSettings& settings);

}  // namespace platform
