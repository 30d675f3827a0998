// DOS files by handle on host descriptors: a handle table, open-mode bytes with their
// sharing enforced between opens, attributes, and host errors turned into DOS codes.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos/paths.h"
#include "platform/dos/sharing.h"

namespace platform::dos {
namespace {

constexpr uint16_t kFirstHandle = 5;
constexpr size_t kMaxHandles = 250;

struct HandleEntry {
  int fd = -1;
  uint8_t mode = 0;  // the DOS open-mode byte
};

std::vector<HandleEntry> handleTable;

HandleEntry* Lookup(uint16_t handle) {
  if (handle < kFirstHandle) return nullptr;
  size_t i = handle - kFirstHandle;
  if (i >= handleTable.size() || handleTable[i].fd < 0) return nullptr;
  return &handleTable[i];
}

// A free slot's index, or -1 when the table is full.
int FreeSlot() {
  for (size_t i = 0; i < handleTable.size(); ++i)
    if (handleTable[i].fd < 0) return static_cast<int>(i);
  if (handleTable.size() >= kMaxHandles) return -1;
  handleTable.emplace_back();
  return static_cast<int>(handleTable.size() - 1);
}

uint16_t Store(int fd, uint8_t mode, int slot) {
  handleTable[slot] = HandleEntry{fd, mode};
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
    case ENOENT: return ParentMissing(host) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    default: return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the rest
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

int Read(uint16_t handle, void* buf, uint32_t count, uint32_t& got) {
  got = 0;
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (!CanRead(e->mode)) return kAccessDenied;
  auto* p = static_cast<uint8_t*>(buf);
  while (got < count) {
    ssize_t n = read(e->fd, p + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? kOk : kAccessDenied;
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return kOk;
}

int Write(uint16_t handle, const void* buf, uint32_t count, uint32_t& written) {
  written = 0;
  HandleEntry* e = Lookup(handle);
  if (e == nullptr) return kInvalidHandle;
  if (!CanWrite(e->mode)) return kAccessDenied;
  const auto* p = static_cast<const uint8_t*>(buf);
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
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return kInvalidFunction;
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

int GetAttributes(std::string_view dosPath, uint8_t& attr) {
  attr = 0;
  if (dosPath.empty()) return kFileNotFound;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return FromErrno(errno, host);
  if (S_ISDIR(st.st_mode)) {
    attr = kAttrDirectory;
  } else {
    if (S_ISREG(st.st_mode)) attr |= kAttrArchive;
    if (ReadOnly(st, host)) attr |= kAttrReadOnly;
  }
  return kOk;
}

}  // namespace platform::dos
