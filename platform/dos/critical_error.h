// DOS critical errors: a drive that is mapped but cannot be reached (its host directory
// is missing or unreadable, as a drive without its disk) makes the DOS call ask the
// handler at INT 24h what to do. The platform's own handler, standing for the command
// processor's, answers Fail without a prompt.
#pragma once
#include <cstdint>

namespace platform::dos {

constexpr uint8_t kCriticalErrorVector = 0x24;
// Answers in AL.
constexpr uint8_t kCriticalIgnore = 0;
constexpr uint8_t kCriticalRetry = 1;
constexpr uint8_t kCriticalAbort = 2;
constexpr uint8_t kCriticalFail = 3;
// DOS errors of a drive.
constexpr int kInvalidDrive = 15;
constexpr int kFailOnCriticalError = 83;

enum class DriveCheck { Ready, Invalid, Ignored, Failed };

// The drive a DOS path names ("X:..."), else the current drive; 0 for a host path ("/...").
char DriveOfPath(const char* path, unsigned length);
// Looks at a drive before a call uses it: not mapped gives Invalid; mapped but not
// reachable raises the critical error (AH bit 0 = write, AL = drive, DI = 2 "not ready")
// and gives Ignored or Failed by the answer (Retry looks again, up to three times; Abort
// counts as Fail). The platform's own command drive is always ready.
DriveCheck CheckDrive(char letter, bool write);

}  // namespace platform::dos
