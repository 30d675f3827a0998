// Opens the host line a ZEPHYR_COMn setting names.
#include "platform/host/line/line_host.h"

#include "platform/host/line/line_pty.h"
#include "platform/host/line/line_socket.h"
#include "platform/host/line/line_stdio.h"
#include "platform/host/line/line_telnet.h"
#include "platform/host/line/line_tty.h"

namespace platform {

std::unique_ptr<HostLine> OpenHostLine(const LineConfig& config, std::string& error) {
  error.clear();
  // Tested before anything is opened, so a refusal leaves no descriptor or connection behind. It
  // also applies to a listen setting, ahead of the message below.
  if (config.telnet && !TelnetFilter::Available()) {
    error = "the telnet option is not available in this build";
    return nullptr;
  }
  std::unique_ptr<HostLine> line;
  switch (config.kind) {
    case LineKind::None:
      return nullptr;
    case LineKind::Listen:
      error = "a listen line is made by its CallerListener when the caller comes";
      return nullptr;
    case LineKind::Connect:
      line = OpenConnectLine(config, error);
      break;
    case LineKind::Fd:
      line = OpenFdLine(config, error);
      break;
    case LineKind::Stdio:
      line = OpenStdioLine(config, error);
      break;
    case LineKind::Pty:
      line = OpenPtyLine(config, error);
      break;
    case LineKind::Tty:
      line = OpenTtyLine(config, error);
      break;
  }
  // `line` may be null here after a failed open, which WithLineOptions passes through. A connect
  // that failed comes back as a real, down line with `error` set, so callers must not take a
  // non-empty `error` alone to mean there is no line.
  return WithLineOptions(std::move(line), config);
}

std::unique_ptr<HostLine> WithLineOptions(std::unique_ptr<HostLine> line,
                                          const LineConfig& config) {
  if (line && config.pace) line->Pace(config.paceBaud);
  return line;
}

}  // namespace platform
