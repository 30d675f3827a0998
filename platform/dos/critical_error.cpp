// Drive checks and the INT 24h critical-error call.
#include "platform/dos/critical_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos/directories.h"
#include "platform/dos/paths.h"
#include "platform/machine/ascii.h"
#include "platform/machine/interrupts.h"

namespace platform::dos {

namespace {

// Following links, this wants a directory that the process may also enter.
bool Reachable(const std::string& root) {
  struct stat st;
  return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(root.c_str(), X_OK) == 0;
}

}  // namespace

char DriveOfPath(const char* path, unsigned length) {
  // The length is tested before the bytes are read, so the path needs no terminating NUL.
  if (length >= 2 && path[1] == ':') return AsciiUpper(path[0]);
  if (length >= 1 && path[0] == '/') return 0;
  return CurrentDrive();
}

DriveCheck CheckDrive(char letter, bool write) {
  if (letter == 0) return DriveCheck::Ready;
  if (letter == CommandDriveLetter()) return DriveCheck::Ready;
  const std::string root = DriveRoot(letter);
  if (root.empty()) return DriveCheck::Invalid;
  // The drive is looked at three times at most; a Retry answered after the third look ends as
  // Failed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Reachable(root)) return DriveCheck::Ready;
    // No handler installed: the platform's own, which answers Fail.
    if (GetIntVec(kCriticalErrorVector) == 0) return DriveCheck::Failed;
    Regs r;
    // A write to C: gives AX = 0102h, a read gives 0002h. The registers are set afresh for each
    // call, since the handler's answer comes back in AL.
    r.ax = static_cast<uint16_t>((write ? 0x0100 : 0) | static_cast<uint8_t>(letter - 'A'));
    r.di = 0x0002;  // drive not ready
    Intr(kCriticalErrorVector, r);
    if (r.al() == kCriticalIgnore) return DriveCheck::Ignored;
    if (r.al() != kCriticalRetry) return DriveCheck::Failed;
  }
  return DriveCheck::Failed;
}

}  // namespace platform::dos
