// Opens the host line a ZEPHYR_COMn setting names.
#include "platform/host/line_host.h"

#include "platform/host/line_pty.h"
#include "platform/host/line_socket.h"
#include "platform/host/line_stdio.h"
#include "platform/host/line_telnet.h"
#include "platform/host/line_tty.h"

namespace platform {

// Picks the opener for the configured kind, after refusing telnet when the build lacks it.
// Clearing the error first lets a caller tell the two null results apart: LineKind::None leaves it
// empty, a refused telnet option fills it.
std::unique_ptr<HostLine> OpenHostLine(const LineConfig& config, std::string& error,
                                       const LineOpenOptions& options) {
  error.clear();
  if (config.telnet && !TelnetFilter::Available()) {
    error = "the telnet option is not available in this build";
    return nullptr;
  }
  switch (config.kind) {
    case LineKind::None: return nullptr;
    case LineKind::Listen: return OpenListenLine(config, options, error);
    case LineKind::Connect: return OpenConnectLine(config, options, error);
    case LineKind::Fd: return OpenFdLine(config, error);
    case LineKind::Stdio: return OpenStdioLine(config, error);
    case LineKind::Pty: return OpenPtyLine(config, error);
    case LineKind::Tty: return OpenTtyLine(config, error);
  }
  // Reached just for a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled kind.
  return nullptr;
}

}  // namespace platform
