// Pty lines: a new pseudo-terminal for testing with a terminal program. The slave's
// name goes to standard error ("Serial line on /dev/pts/N"). The line holds the slave
// open itself (in raw mode), so the pty stays usable before and between terminal
// programs: the line counts as always up, and output waits in the pty while nobody
// reads it. A hang-up closes the pty.
#pragma once
#include <memory>
#include <string>

#include "platform/host/line_host.h"

namespace platform {

std::unique_ptr<HostLine> OpenPtyLine(const LineConfig& config, std::string& error);

// The slave's path of a pty line ("" for any other line).
std::string PtySlaveName(const HostLine& line);

}  // namespace platform
