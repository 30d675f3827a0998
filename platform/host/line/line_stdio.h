// Stdio lines: standard input and output carry the caller (a BBS or inetd that hands
// the door a socket or pipes on fd 0 and 1). A terminal on standard input is put in
// raw mode for the call and given back as it was. The descriptors are never closed.
// With the telnet option the door acts as the server and makes its offers.
#pragma once
#include <memory>
#include <string>

#include "platform/host/line/line_host.h"

namespace platform {

std::unique_ptr<HostLine> OpenStdioLine(const LineConfig& config, std::string& error);

// Same on any two descriptors (tests); `inFd` is read, `outFd` written.
std::unique_ptr<HostLine> MakeStdioLine(int inFd, int outFd, const LineConfig& config,
                                        std::string& error);

}  // namespace platform
