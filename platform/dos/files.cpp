// DOS files by handle on host descriptors: a handle table, open-mode bytes with their
// sharing enforced between opens, attributes, and host errors turned into DOS codes.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos/critical_error.h"
#include "platform/dos/directories.h"
#include "platform/dos/paths.h"
#include "platform/dos/program.h"
#include "platform/dos/sharing.h"

namespace platform::dos {
namespace {

constexpr uint16_t kFirstHandle = 5;
constexpr size_t kMaxHandles = 250;

// Host bytes read at once for a handle that reads a file in small pieces (a screen file's
// 128-byte reads): one system call per block, not per piece.
constexpr uint32_t kReadAheadBytes = 64 * 1024;

struct HandleEntry {
  int fd = -1;
  uint8_t mode = 0;      // the DOS open-mode byte
  bool console = false;  // the CON device (standard handles start as it)
  // The descriptor's file position is shared (a duplicate, a child's standard handle):
  // nothing is read ahead on it.
  bool shared = false;
  // Bytes read from the host past the program's position: ahead[aheadPos..] come next.
  std::vector<uint8_t> ahead;
  size_t aheadPos = 0;
  bool Open() const { return fd >= 0 || console; }
};

std::vector<HandleEntry> handleTable;
// Standard input, output and error: CON until redirected.
HandleEntry standardHandles[kStandardHandles] = {
    {-1, kAccessRead, true, false, {}, 0}, {-1, kAccessWrite, true, false, {}, 0}, {-1, kAccessWrite, true, false, {}, 0}};

// The table entry of a handle that may be written (a standard one or one of the table).
HandleEntry* Slot(uint16_t handle) {
  if (handle < kStandardHandles) return &standardHandles[handle];
  if (handle < kFirstHandle) return nullptr;
  const size_t i = handle - kFirstHandle;
  return i < handleTable.size() ? &handleTable[i] : nullptr;
}

// The entry of an open handle, or null.
HandleEntry* Lookup(uint16_t handle) {
  HandleEntry* e = Slot(handle);
  return e != nullptr && e->Open() ? e : nullptr;
}

// A free slot's index, or -1 when the table is full.
int FreeSlot() {
  for (size_t i = 0; i < handleTable.size(); ++i)
    if (!handleTable[i].Open()) return static_cast<int>(i);
  if (handleTable.size() >= kMaxHandles) return -1;
  handleTable.emplace_back();
  return static_cast<int>(handleTable.size() - 1);
}

uint16_t Store(int fd, uint8_t mode, int slot) {
  handleTable[slot] = HandleEntry{fd, mode, false, false, {}, 0};
  return static_cast<uint16_t>(kFirstHandle + slot);
}

bool ParentMissing(const std::string& host) {
  size_t slash = host.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

int FromErrno(int err, const std::string& host) {
  switch (err) {
    case ENOENT:
      return ParentMissing(host) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    default:
      return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the rest
  }
}

// Read-only for this user: no write permission bits, or write access refused.
bool ReadOnly(const struct stat& st, const std::string& host) {
  return (st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0;
}

bool CanRead(uint8_t mode) {
  return (mode & 0x07) == kAccessRead || (mode & 0x07) == kAccessReadWrite;
}
bool CanWrite(uint8_t mode) {
  return (mode & 0x07) == kAccessWrite || (mode & 0x07) == kAccessReadWrite;
}

int OpenHost(const std::string& host, int flags, mode_t perm = 0) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, perm);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// Checks that fd is a regular file and makes it blocking again; 0 or a DOS error.
int CheckRegular(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return kOk;
}

// A write after a seek past the end extends the file with allocated zeros first, as a FAT
// disk does: a file never has holes, so a disk that cannot hold it fails the write.
// Gives back what was read ahead: the host position is the program's again.
void DropReadAhead(HandleEntry& e) {
  const size_t left = e.ahead.size() - e.aheadPos;
  if (left != 0) lseek(e.fd, -static_cast<off_t>(left), SEEK_CUR);
  e.ahead.clear();
  e.ahead.shrink_to_fit();
  e.aheadPos = 0;
}

bool FillGap(int fd) {
  struct stat st;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || at <= st.st_size) return true;
  return posix_fallocate(fd, st.st_size, at - st.st_size) == 0;
}

// A copy of an entry on a descriptor of its own (the same open file description).
bool Duplicate(HandleEntry& from, HandleEntry& to) {
  DropReadAhead(from);
  from.shared = true;
  to = from;
  if (from.fd < 0) return true;
  to.fd = fcntl(from.fd, F_DUPFD_CLOEXEC, 3);
  return to.fd >= 0;
}

constexpr uint32_t kRemoteFilesystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x65735546,  // FUSE (sshfs and the like)
};

}  // namespace

int Open(std::string_view dosPath, uint8_t mode, uint16_t& handle) {
  if (!ValidOpenMode(mode)) return kInvalidAccessCode;
  if (dosPath.empty()) return kFileNotFound;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;

  // Read-write where possible, so the descriptor can take every kind of sharing lock;
  // the DOS access is enforced by Read and Write.
  uint8_t access = mode & 0x07;
  int fd = OpenHost(host, O_RDWR);
  if (fd == -1 && errno != ENOENT && errno != ENOTDIR && access != kAccessReadWrite)
    fd = OpenHost(host, access == kAccessRead ? O_RDONLY : O_WRONLY);
  if (fd == -1) return FromErrno(errno, host);

  struct stat st;
  int err = CheckRegular(fd, st);
  if (err == kOk && CanWrite(mode) && ReadOnly(st, host)) err = kAccessDenied;
  if (err == kOk) err = ShareAcquire(fd, mode, ReadOnly(st, host));
  if (err != kOk) {
    close(fd);
    return err;
  }
  handle = Store(fd, mode, slot);
  return kOk;
}

int Create(std::string_view dosPath, uint16_t& handle) {
  if (dosPath.empty()) return kPathNotFound;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  int fd = OpenHost(host, O_RDWR | O_CREAT, 0666);
  if (fd == -1) return FromErrno(errno, host);
  struct stat st;
  int err = CheckRegular(fd, st);
  if (err == kOk && ReadOnly(st, host)) err = kAccessDenied;
  const uint8_t mode = kAccessReadWrite | kShareCompat;
  if (err == kOk) err = ShareAcquire(fd, mode, false);
  // Truncate only once the sharing check has let this open through.
  if (err == kOk && ftruncate(fd, 0) != 0) err = kAccessDenied;
  if (err != kOk) {
    close(fd);
    return err;
  }
  handle = Store(fd, mode, slot);
  return kOk;
}

int CreateNew(std::string_view dosPath, uint16_t& handle) {
  if (dosPath.empty()) return kPathNotFound;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  // Never an existing name, never through a symbolic link, readable by the owner only.
  int fd = OpenHost(host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd == -1) return errno == EEXIST ? kFileExists : FromErrno(errno, host);
  struct stat st;
  int err = CheckRegular(fd, st);
  if (err == kOk) err = ShareAcquire(fd, kAccessReadWrite | kShareCompat, false);
  if (err != kOk) {
    close(fd);
    unlink(host.c_str());
    return err;
  }
  handle = Store(fd, kAccessReadWrite | kShareCompat, slot);
  return kOk;
}

int CreateUnique(std::string_view dosDirectory, uint16_t& handle, std::string& dosName) {
  std::string dir(dosDirectory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
      bits = static_cast<uint32_t>(getpid()) * 2654435761u + attempt;
    char name[9];
    std::snprintf(name, sizeof name, "%08X", bits);
    const int err = CreateNew(dir + name, handle);
    if (err == kFileExists) continue;
    if (err == kOk) dosName = dir + name;
    return err;
  }
  return kAccessDenied;
}

int DupHandle(uint16_t handle, uint16_t& duplicate) {
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  e = Lookup(handle);  // a new slot may have moved the table
  HandleEntry copy;
  if (!Duplicate(*e, copy)) return kTooManyOpenFiles;
  handleTable[slot] = copy;
  duplicate = static_cast<uint16_t>(kFirstHandle + slot);
  return kOk;
}

int ForceDupHandle(uint16_t handle, uint16_t target) {
  HandleEntry* e = Lookup(handle);
  HandleEntry* t = Slot(target);
  if (e == nullptr || t == nullptr) return kInvalidHandle;
  if (e == t) return kOk;
  HandleEntry copy;
  if (!Duplicate(*e, copy)) return kTooManyOpenFiles;
  if (t->fd >= 0) close(t->fd);
  *t = copy;
  return kOk;
}

int HostDescriptor(uint16_t handle) {
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return -2;
  if (e->console) return -1;
  // Another process uses the descriptor from its position on.
  DropReadAhead(*e);
  e->shared = true;
  return e->fd;
}

int ChildDescriptor(uint16_t handle) {
  const HandleEntry* e = Lookup(handle);
  if (e == nullptr) return -2;
  if (e->console) return -1;
  // Files are opened read-write for the sharing locks; DOS's access is the mode byte's.
  if ((e->mode & 0x07) == kAccessRead) {
    const std::string self = "/proc/self/fd/" + std::to_string(e->fd);
    const int fd = OpenHost(self, O_RDONLY);
    if (fd >= 0) {
      const off_t at = lseek(e->fd, 0, SEEK_CUR);
      const int fl = fcntl(fd, F_GETFL);
      if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
      if (at > 0) lseek(fd, at, SEEK_SET);
      return fd;
    }
  }
  return fcntl(e->fd, F_DUPFD_CLOEXEC, 0);
}

int IoctlIsRemote(uint16_t handle, bool& remote) {
  remote = false;
  const HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (e->console) return kOk;
  struct statfs fs;
  if (fstatfs(e->fd, &fs) != 0) return kAccessDenied;
  for (uint32_t magic : kRemoteFilesystems)
    if (static_cast<uint32_t>(fs.f_type) == magic) remote = true;
  return kOk;
}

namespace {

// Reads up to `count` bytes from the host file (fewer only at its end or on an error).
int ReadHost(int fd, uint8_t* p, uint32_t count, uint32_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = read(fd, p + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? kOk : kAccessDenied;
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return kOk;
}

}  // namespace

int Read(uint16_t handle, void* buf, uint32_t count, uint32_t& got) {
  got = 0;
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (!CanRead(e->mode)) return kAccessDenied;
  if (e->console) return kOk;  // the console gives no input through a handle here
  auto* p = static_cast<uint8_t*>(buf);
  if (e->shared || (e->mode & 0x07) != kAccessRead || count >= kReadAheadBytes / 2) {
    DropReadAhead(*e);
    return ReadHost(e->fd, p, count, got);
  }
  // A read-only handle of its own, read in small pieces: served from blocks read ahead.
  while (got < count) {
    if (e->aheadPos == e->ahead.size()) {
      e->ahead.resize(kReadAheadBytes);
      uint32_t n = 0;
      const int err = ReadHost(e->fd, e->ahead.data(), kReadAheadBytes, n);
      e->ahead.resize(n);
      e->aheadPos = 0;
      if (n == 0) return got > 0 ? kOk : err;
    }
    const size_t take = std::min<size_t>(count - got, e->ahead.size() - e->aheadPos);
    std::memcpy(p + got, e->ahead.data() + e->aheadPos, take);
    e->aheadPos += take;
    got += static_cast<uint32_t>(take);
  }
  return kOk;
}

int Write(uint16_t handle, const void* buf, uint32_t count, uint32_t& written) {
  written = 0;
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (!CanWrite(e->mode)) return kAccessDenied;
  DropReadAhead(*e);
  const auto* p = static_cast<const uint8_t*>(buf);
  if (e->console) {
    StdoutWriter(std::string_view(reinterpret_cast<const char*>(p), count));
    written = count;
    return kOk;
  }
  if (count > 0 && !FillGap(e->fd)) return kOk;  // no room for the file up to here: disk full
  while (written < count) {
    ssize_t n = write(e->fd, p + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;  // disk full
    if (n < 0) return written > 0 ? kOk : kAccessDenied;
    if (n == 0) break;
    written += static_cast<uint32_t>(n);
  }
  return kOk;
}

int Seek(uint16_t handle, int64_t pos, int whence, int64_t& newPos) {
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (e->console) {
    newPos = 0;
    return kOk;
  }
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return kInvalidFunction;
  DropReadAhead(*e);
  off_t r = lseek(e->fd, static_cast<off_t>(pos), kWhence[whence]);
  if (r == -1) return kInvalidFunction;
  newPos = r;
  return kOk;
}

int Close(uint16_t handle) {
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  int fd = e->fd;
  *e = HandleEntry{};
  if (fd < 0) return kOk;  // the console device
  // The descriptor is gone after close whatever it reports (EINTR included).
  return close(fd) == 0 || errno == EINTR ? kOk : kAccessDenied;
}

int Delete(std::string_view dosPath) {
  if (dosPath.empty()) return kFileNotFound;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return FromErrno(errno, host);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (S_ISREG(st.st_mode)) {
    if (ReadOnly(st, host)) return kAccessDenied;
    int fd = OpenHost(host, O_RDONLY);
    if (fd != -1) {
      bool inUse = ShareInUse(fd);
      close(fd);
      if (inUse) return kAccessDenied;
    }
  }
  if (unlink(host.c_str()) != 0) return FromErrno(errno, host);
  return kOk;
}

int DeleteWhileOpen(std::string_view dosPath, uint16_t handle) {
  const HandleEntry* e = Lookup(handle);
  if (e == nullptr || e->fd < 0) return kInvalidHandle;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  struct stat named, held;
  if (lstat(host.c_str(), &named) != 0) return FromErrno(errno, host);
  if (fstat(e->fd, &held) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return kFileNotFound;
  if (unlink(host.c_str()) != 0) return FromErrno(errno, host);
  return kOk;
}

int GetAttributes(std::string_view dosPath, uint8_t& attr) {
  attr = 0;
  if (dosPath.empty()) return kFileNotFound;
  const char drive = DriveOfPath(dosPath.data(), static_cast<unsigned>(dosPath.size()));
  if (drive != 0 && drive == CommandDriveLetter()) {
    if (IsCommandProcessor(dosPath)) {
      attr = kAttrReadOnly | kAttrArchive;
      return kOk;
    }
    if (IsCommandDriveRoot(dosPath.substr(2))) {
      attr = kAttrDirectory;
      return kOk;
    }
    return kFileNotFound;
  }
  switch (CheckDrive(drive, false)) {
    case DriveCheck::Invalid:
      return kPathNotFound;
    case DriveCheck::Failed:
      return kFailOnCriticalError;
    case DriveCheck::Ignored:
      return kFileNotFound;
    case DriveCheck::Ready:
      break;
  }
  std::string host;
  if (!MapDosPathForLookup(dosPath, host)) return kPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return FromErrno(errno, host);
  if (S_ISDIR(st.st_mode)) {
    // A directory nobody may write to shows as read-only (a swap file is no place there).
    attr = kAttrDirectory | ((st.st_mode & 0222) == 0 ? kAttrReadOnly : 0);
  } else {
    if (S_ISREG(st.st_mode)) attr |= kAttrArchive;
    if (ReadOnly(st, host)) attr |= kAttrReadOnly;
  }
  return kOk;
}

}  // namespace platform::dos
