// DOS sharing modes on top of open-file-description (OFD) locks.
//
// Every open of a file takes shared locks on the bytes that describe it: whether it has
// read and write access, which access it denies, and whether it is a compatibility or a
// sharing-mode open. It then tests, with an exclusive-lock probe, whether any other open
// file description holds a byte that forbids it, and if so drops its locks and fails. Two opens in the same
// process are two open file descriptions, so they are judged exactly as two processes.
//
// Rules, for a new open N against every earlier open E of the same file:
//
//   E \ N                    | compat      | sharing mode (deny all/write/read/none)
//   -------------------------+-------------+-----------------------------------------
//   compat                   | allowed     | refused
//   sharing mode             | refused     | refused when E denies an access N asks for,
//                            |             | or N denies an access E has; else allowed
//
//   - deny all denies read and write; deny write denies write; deny read denies read;
//     deny none denies nothing.
//   - A compatibility-mode open for read of a read-only file counts as deny write with
//     read access (so it can sit beside read-only sharing opens).
//   - Access and sharing fields outside 0..2 and 0x00..0x40 are invalid (error 12) and
//     are rejected before this point.
//
// Setting before testing means that of two conflicting opens the later one always sees
// the earlier. The set-and-test runs under an exclusive lock on a guard byte, waited
// for, so concurrent opens are serialised and never refuse each other both. A
// descriptor that cannot hold an exclusive lock (the file was opened read-only) skips
// the guard; the set-then-test order still never lets two conflicting opens both
// succeed (at worst both are refused and the callers retry). A descriptor without read
// access cannot hold shared locks at all; such an open (of a file this user may not
// read) is not registered.
#include "platform/dos/sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/files.h"

namespace platform::dos {
namespace {

struct Intent {
  bool read = false, write = false, denyRead = false, denyWrite = false, compat = false;
};

Intent IntentOf(uint8_t mode, bool readOnlyFile) {
  Intent in;
  uint8_t access = mode & 0x07;
  uint8_t share = mode & 0x70;
  in.read = access == kAccessRead || access == kAccessReadWrite;
  in.write = access == kAccessWrite || access == kAccessReadWrite;
  if (share == kShareCompat && access == kAccessRead && readOnlyFile) share = kDenyWrite;
  in.compat = share == kShareCompat;
  in.denyRead = share == kDenyAll || share == kDenyRead;
  in.denyWrite = share == kDenyAll || share == kDenyWrite;
  return in;
}

// The lock description of byte k of the sharing area.
struct flock ShareByte(short type, int k) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareLockBase + k;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fl;
}

int LockByte(int fd, int cmd, short type, int k) {
  struct flock fl = ShareByte(type, k);
  int r;
  do {
    r = fcntl(fd, cmd, &fl);
  } while (r == -1 && errno == EINTR);
  return r;
}

// True when another open file description holds a lock on byte k.
bool HeldByOther(int fd, int k) {
  struct flock fl = ShareByte(F_WRLCK, k);
  if (fcntl(fd, F_OFD_GETLK, &fl) == -1) return false;
  return fl.l_type != F_UNLCK;
}

bool Conflicts(int fd, const Intent& in) {
  if (in.compat) return HeldByOther(fd, kLockSharing);
  if (HeldByOther(fd, kLockCompat)) return true;
  if (in.read && HeldByOther(fd, kLockDeniesRead)) return true;
  if (in.write && HeldByOther(fd, kLockDeniesWrite)) return true;
  if (in.denyRead && HeldByOther(fd, kLockHasRead)) return true;
  if (in.denyWrite && HeldByOther(fd, kLockHasWrite)) return true;
  return false;
}

void Release(int fd) {
  for (int k = kLockHasRead; k <= kLockSharing; ++k) LockByte(fd, F_OFD_SETLK, F_UNLCK, k);
}

bool Set(int fd, const Intent& in) {
  auto take = [&](bool want, int k) {
    return !want || LockByte(fd, F_OFD_SETLK, F_RDLCK, k) == 0;
  };
  return take(in.read, kLockHasRead) && take(in.write, kLockHasWrite) &&
         take(in.denyRead, kLockDeniesRead) && take(in.denyWrite, kLockDeniesWrite) &&
         take(in.compat, kLockCompat) && take(!in.compat, kLockSharing);
}

}  // namespace

bool ValidOpenMode(uint8_t mode) {
  return (mode & 0x07) <= kAccessReadWrite && (mode & 0x70) <= kDenyNone;
}

int ShareAcquire(int fd, uint8_t mode, bool readOnlyFile) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return kAccessDenied;
  int acc = flags & O_ACCMODE;
  if (acc == O_WRONLY) return kOk;  // cannot hold shared locks; see the header comment

  Intent in = IntentOf(mode, readOnlyFile);
  bool guarded = acc == O_RDWR && LockByte(fd, F_OFD_SETLKW, F_WRLCK, kLockGuard) == 0;
  int result = kOk;
  if (!Set(fd, in) || Conflicts(fd, in)) result = kAccessDenied;
  if (result != kOk) Release(fd);
  if (guarded) LockByte(fd, F_OFD_SETLK, F_UNLCK, kLockGuard);
  return result;
}

bool ShareInUse(int fd) {
  return HeldByOther(fd, kLockCompat) || HeldByOther(fd, kLockSharing);
}

}  // namespace platform::dos
