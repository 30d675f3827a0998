// DOS sharing modes enforced between opens of a file, in this process or any other on
// the machine, through open-file-description locks on bytes far past any real data.
#pragma once
#include <cstdint>
#include <sys/types.h>

namespace platform::dos {

// First of the lock bytes; byte kShareLockBase + k is the k-th LockByteIndex.
inline constexpr off_t kShareLockBase = 0x7FFF0000;

enum LockByteIndex : int {
  kLockGuard = 0,        // held exclusively for the moment of a test-and-set
  kLockHasRead = 1,      // an open with read access
  kLockHasWrite = 2,     // an open with write access
  kLockDeniesRead = 3,
  kLockDeniesWrite = 4,
  kLockCompat = 5,       // an open in compatibility mode
  kLockSharing = 6,      // an open in one of the sharing modes
};

// True when the open-mode byte has a valid access (0..2) and sharing (0x00..0x40) field.
bool ValidOpenMode(uint8_t mode);

// Registers an open of the file behind fd (a fresh open file description) with the DOS
// open-mode byte; readOnlyFile tells whether the file carries the read-only attribute.
// Returns 0, or 5 (access denied) when an earlier open conflicts. The locks go away
// when fd is closed, or when its process ends.
int ShareAcquire(int fd, uint8_t mode, bool readOnlyFile);

// True when another open file description holds any open of the file behind fd.
bool ShareInUse(int fd);

}  // namespace platform::dos
