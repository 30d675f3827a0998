// Telling whether a terminal is also the caller's line.
#include "platform/host/terminal/caller_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// /dev/tty names the controlling terminal, whatever device that is.
bool IsDevTty(const struct stat& st) {
  return major(st.st_rdev) == 5 && minor(st.st_rdev) == 0;
}

// A terminal descriptor that is this process's controlling terminal.
bool IsControllingTerminal(int fd) {
  const pid_t sid = tcgetsid(fd);
  return sid >= 0 && sid == getsid(0);
}

bool SameTerminal(int a, int b) {
  struct stat sa = {};
  struct stat sb = {};
  if (!isatty(a) || !isatty(b) || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (sa.st_rdev == sb.st_rdev) return true;
  if (IsDevTty(sa)) return IsControllingTerminal(b);
  if (IsDevTty(sb)) return IsControllingTerminal(a);
  return false;
}

}  // namespace

std::string CallerLineOnTerminal(int fd, const PlatformSettings& settings) {
  if (!isatty(fd)) return {};
  for (size_t n = 1; n < settings.lines.size(); ++n) {
    const LineConfig& line = settings.lines[n];
    const std::string name = "ZEPHYR_COM" + std::to_string(n) + "=";
    if (line.kind == LineKind::Stdio &&
        (SameTerminal(fd, STDIN_FILENO) || SameTerminal(fd, STDOUT_FILENO)))
      return name + "stdio";
    if (line.kind == LineKind::Fd && SameTerminal(fd, line.fd))
      return name + "fd:" + std::to_string(line.fd);
  }
  return {};
}

std::string KeepStderrOffCallersLine(const PlatformSettings& settings) {
  std::string line = CallerLineOnTerminal(STDERR_FILENO, settings);
  if (line.empty()) return {};
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return {};
  dup2(null, STDERR_FILENO);  // dup2 clears close-on-exec: children get /dev/null too
  close(null);
  return line;
}

}  // namespace platform
