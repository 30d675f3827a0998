// Pty lines: a new pseudo-terminal for testing with a terminal program. The slave's
// name goes to standard error ("Serial line on /dev/pts/N"). The line holds the slave
// open itself (in raw mode), so the pty stays usable before and between terminal
// programs: the line counts as always up, and output waits in the pty while nobody
// reads it. A pty has no modem lines: a terminal program that closes is not a hang-up,
// and the next one to open the slave gets the same session. A hang-up closes the pty.
#pragma once
#include <memory>
#include <string>

#include "platform/host/line/line_host.h"

namespace platform {

std::unique_ptr<HostLine> OpenPtyLine(const LineConfig& config, std::string& error);

// The slave's path of a pty line ("" for any other line).
std::string PtySlaveName(const HostLine& line);

// A descriptor that becomes readable when another program opens the pty's slave (-1
// when that cannot be watched, or once it has happened).
int PtyOpenWatchFd(const HostLine& line);
// True once another program (the caller's terminal program) has opened the slave since
// the line was made; also true when that cannot be told, and for other lines.
bool PtySlaveOpened(HostLine& line);

}  // namespace platform
